// Work that should wait until the page has drawn its next frame.

/**
 * Runs `task` once the next frame is drawn: a zero-delay timer posted from
 * the frame's animation callback runs after the frame's rendering. Runs it
 * at once where the page draws no frames. Returns the cancel function.
 */
export function afterNextFrame(task: () => void): () => void {
  if (typeof requestAnimationFrame !== "function") {
    task();
    return () => undefined;
  }
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    timer = setTimeout(task, 0);
  });
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}
