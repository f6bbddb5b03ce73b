// The alarm chime, drawn with Web Audio: three short 880 Hz sine tones,
// played on the page's one audio output (created on first need and kept;
// the start/pause click creates and resumes it, so that a user gesture has
// unlocked sound before an alert arrives).
import { audioOutput } from "@/lib/audio";

/** Start of each tone after the moment the chime is played, in seconds. */
export const TONE_OFFSETS = [0, 0.22, 0.44] as const;
export const TONE_FREQUENCY = 880;
export const TONE_PEAK = 0.1;
export const TONE_RISE = 0.02;
export const TONE_FLOOR = 0.001;
export const TONE_FALL_END = 0.18;
export const TONE_LENGTH = 0.2;

/** The part of AudioContext the chime uses. */
export type AudioOutput = Pick<
  AudioContext,
  "currentTime" | "destination" | "createOscillator" | "createGain" | "resume"
>;

type AudioOutputFactory = () => AudioOutput;

const defaultFactory: AudioOutputFactory = audioOutput;

let factory: AudioOutputFactory = defaultFactory;
let output: AudioOutput | null = null;

/** Replaces the way the audio output is obtained and forgets the current one (tests). */
export function setAudioOutputFactory(make: AudioOutputFactory | null): void {
  factory = make ?? defaultFactory;
  output = null;
}

/**
 * Makes sure the audio output exists and asks it to resume. A failure to
 * resume is ignored; a failure to obtain the output is thrown.
 */
export function ensureAudioOutput(): AudioOutput {
  output ??= factory();
  try {
    void Promise.resolve(output.resume()).catch(() => undefined);
  } catch {
    // Resuming is best effort: a later gesture may succeed.
  }
  return output;
}

/** Plays one chime now. Throws when the audio output cannot be used. */
export function playChime(): void {
  const ctx = ensureAudioOutput();
  const now = ctx.currentTime;
  for (const offset of TONE_OFFSETS) {
    const start = now + offset;
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.type = "sine";
    osc.frequency.setValueAtTime(TONE_FREQUENCY, start);
    gain.gain.setValueAtTime(0, start);
    gain.gain.linearRampToValueAtTime(TONE_PEAK, start + TONE_RISE);
    gain.gain.exponentialRampToValueAtTime(TONE_FLOOR, start + TONE_FALL_END);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(start);
    osc.stop(start + TONE_LENGTH);
  }
}

/** The text of the toast for a sound failure. */
export function soundFailureText(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return "提示音不可用：" + text;
}
