// The page's one audio output for the stock alert's chime. Browsers start an
// audio context suspended until the user interacts with the page, so it is
// created and resumed inside a click (the start button) and reused later.

type AudioContextClass = typeof AudioContext;

let output: AudioContext | null = null;

function audioContextClass(): AudioContextClass | undefined {
  const w = window as unknown as { AudioContext?: AudioContextClass; webkitAudioContext?: AudioContextClass };
  return w.AudioContext ?? w.webkitAudioContext;
}

/** The shared audio output, created on first use; null where the page has no audio. */
export function audioOutput(): AudioContext | null {
  if (output) return output;
  const Ctor = audioContextClass();
  if (!Ctor) return null;
  try {
    output = new Ctor();
  } catch {
    return null;
  }
  return output;
}

/** Makes sure the output exists and runs; call from a user's click. Never throws. */
export function prepareAudioOutput(): void {
  const ctx = audioOutput();
  if (ctx && ctx.state === "suspended") void ctx.resume().catch(() => undefined);
}
