import { afterEach, describe, expect, it, vi } from "vitest";

import { ensureAudioOutput, playChime, setAudioOutputFactory, soundFailureText } from "./chime";
import { FakeAudioContext } from "./fake-audio";

function install() {
  const made: FakeAudioContext[] = [];
  setAudioOutputFactory(() => {
    const ctx = new FakeAudioContext();
    made.push(ctx);
    return ctx as unknown as AudioContext;
  });
  return made;
}

afterEach(() => setAudioOutputFactory(null));

describe("the chime", () => {
  it("plays three 880 Hz sine tones at 0, 0.22 and 0.44 s with the stated envelope", () => {
    const made = install();
    ensureAudioOutput();
    const ctx = made[0]!;
    ctx.currentTime = 12.5;
    playChime();

    expect(ctx.oscillators).toHaveLength(3);
    ctx.oscillators.forEach((osc, i) => {
      const start = 12.5 + [0, 0.22, 0.44][i]!;
      const gain = ctx.gains[i]!;
      expect(osc.type).toBe("sine");
      expect(osc.frequency.calls).toEqual([{ method: "setValueAtTime", value: 880, time: start }]);
      expect(osc.connections).toEqual([gain]);
      expect(gain.connections).toEqual([ctx.destination]);
      expect(osc.startedAt).toBe(start);
      expect(osc.stoppedAt).toBeCloseTo(start + 0.2, 9);
      const calls = gain.gain.calls.map((c) => [c.method, c.value, Number((c.time - start).toFixed(9))]);
      expect(calls).toEqual([
        ["setValueAtTime", 0, 0],
        ["linearRampToValueAtTime", 0.1, 0.02],
        ["exponentialRampToValueAtTime", 0.001, 0.18],
      ]);
    });
  });

  it("creates the output once, on first need, and resumes it before every chime", () => {
    const made = install();
    playChime();
    playChime();
    ensureAudioOutput();
    expect(made).toHaveLength(1);
    expect(made[0]!.resumes).toBe(3);
  });

  it("ignores a refused resume", async () => {
    const made = install();
    ensureAudioOutput();
    made[0]!.resumeFails = true;
    expect(() => playChime()).not.toThrow();
    expect(made[0]!.oscillators).toHaveLength(3);
    await Promise.resolve();
  });

  it("throws when there is no output", () => {
    setAudioOutputFactory(() => {
      throw new Error("no device");
    });
    let caught: unknown;
    try {
      playChime();
    } catch (error) {
      caught = error;
    }
    expect(soundFailureText(caught)).toBe("提示音不可用：no device");
  });

  it("names the audio system's own failure when the output cannot be made", () => {
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("音频设备被占用");
        }
      },
    );
    setAudioOutputFactory(null);
    try {
      expect(() => playChime()).toThrow("音频设备被占用");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
