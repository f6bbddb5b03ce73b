import { Pause, Play } from "lucide-react";
import { useId } from "react";

import { useActionRunner } from "@/lib/action-runner";
import { prepareAudioOutput } from "@/lib/audio";
import type { State } from "@/lib/records";

import { pauseMonitoring, startMonitoring } from "../api/targets";
import { useClock } from "../hooks/use-clock";
import { countdownText, hasLastResults, phaseLine, roundProgress } from "../lib/status";

/**
 * Starts or pauses monitoring. The click also prepares the alarm's audio
 * output: it is the user gesture that lets the chime play later. The clock
 * lives here, and runs only while a countdown shows, so that its ticks
 * redraw only this button.
 *
 * The second line has two parts: the phase, which may shrink behind an
 * ellipsis, and the countdown, which never shrinks, so the seconds always
 * show however long the phase. While paused after a run it says that the
 * list shows the last results.
 */
export function StartPauseButton({ snapshot }: { snapshot: State }) {
  const { busy, run } = useActionRunner();
  const { running } = snapshot;
  const lineId = useId();
  const now = useClock(running && snapshot.nextAt > 0);
  const onClick = () => {
    prepareAudioOutput();
    void run(() => (running ? pauseMonitoring() : startMonitoring()));
  };
  if (!running) {
    const last = hasLastResults(snapshot.items);
    const line = `上次结果 · ${snapshot.phase}`;
    return (
      <button
        type="button"
        className={last ? "button button--primary start-button start-button--last" : "button button--primary start-button"}
        disabled={busy || snapshot.items.length === 0}
        onClick={onClick}
        aria-label="开始监控"
        aria-describedby={last ? lineId : undefined}
      >
        <Play size={16} aria-hidden="true" />
        <span className="start-text">
          <span className="start-label">开始监控</span>
          {last && (
            <span className="start-phase" id={lineId} title={line}>
              <span className="start-phase-text">{line}</span>
            </span>
          )}
        </span>
      </button>
    );
  }
  const progress = roundProgress(snapshot);
  const phase = progress ? `${snapshot.phase} · ${progress}` : snapshot.phase;
  const countdown = countdownText(snapshot.nextAt, now);
  return (
    <button type="button" className="button button--pale start-button" disabled={busy} onClick={onClick}>
      <Pause size={16} aria-hidden="true" />
      <span className="start-text">
        <span className="start-label">暂停监控</span>
        <span className="start-phase" title={phaseLine(phase, snapshot.nextAt, now)}>
          <span className="start-phase-text">{phase}</span>
          {countdown !== "" && <span className="start-countdown">{countdown}</span>}
        </span>
      </span>
    </button>
  );
}
