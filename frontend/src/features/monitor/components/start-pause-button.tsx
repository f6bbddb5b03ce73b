import { Pause, Play } from "lucide-react";

import { useActionRunner } from "@/lib/action-runner";
import { prepareAudioOutput } from "@/lib/audio";
import { callDesktop } from "@/lib/desktop";
import type { State } from "@/lib/records";

import { useClock } from "../hooks/use-clock";
import { phaseLine } from "../lib/status";

/**
 * Starts or pauses monitoring. The click also prepares the alarm's audio
 * output: it is the user gesture that lets the chime play later. The clock
 * lives here, and runs only while a countdown shows, so that its ticks
 * redraw only this button.
 */
export function StartPauseButton({ snapshot }: { snapshot: State }) {
  const { busy, run } = useActionRunner();
  const { running } = snapshot;
  const now = useClock(running && snapshot.nextAt > 0);
  const onClick = () => {
    prepareAudioOutput();
    void run(() => callDesktop(running ? "Pause" : "Start"));
  };
  if (!running) {
    return (
      <button
        type="button"
        className="button button--primary start-button"
        disabled={busy || snapshot.items.length === 0}
        onClick={onClick}
      >
        <Play size={16} aria-hidden="true" />
        <span className="start-label">开始监控</span>
      </button>
    );
  }
  const line = phaseLine(snapshot.phase, snapshot.nextAt, now);
  return (
    <button type="button" className="button button--pale start-button" disabled={busy} onClick={onClick}>
      <Pause size={16} aria-hidden="true" />
      <span className="start-text">
        <span className="start-label">暂停监控</span>
        <span className="start-phase" title={line}>
          {line}
        </span>
      </span>
    </button>
  );
}
