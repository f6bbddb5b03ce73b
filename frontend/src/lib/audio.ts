// The page's one audio output for the stock alert's chime. Browsers start an
// audio context suspended until the user interacts with the page, so it is
// created and resumed inside a click (the start button) and reused later.

type AudioContextClass = typeof AudioContext;

let output: AudioContext | null = null;

function audioContextClass(): AudioContextClass | undefined {
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext;
}

/**
 * The shared audio output, created on first use. Throws when the page has
 * no audio, or with the audio system's own failure when it cannot be made.
 */
export function audioOutput(): AudioContext {
  if (output) return output;
  const Ctor = audioContextClass();
  if (!Ctor) throw new Error("此环境无法创建音频输出");
  output = new Ctor();
  return output;
}

/** Makes sure the output exists and runs; call from a user's click. Never throws. */
export function prepareAudioOutput(): void {
  let ctx: AudioContext;
  try {
    ctx = audioOutput();
  } catch {
    // The chime says why when it has to play.
    return;
  }
  if (ctx.state === "suspended") void ctx.resume().catch(() => undefined);
}
