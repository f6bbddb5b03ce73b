import { Pause, Play } from "lucide-react";
import { useId, useState } from "react";
import { flushSync } from "react-dom";

import { useActionRunner } from "@/lib/action-runner";
import { prepareAudioOutput } from "@/lib/audio";
import { afterNextFrame } from "@/lib/frames";
import type { State } from "@/lib/records";

import { pauseMonitoring, startMonitoring } from "../api/targets";
import { useClock } from "../hooks/use-clock";
import { countdownText, hasLastResults, phaseLine, roundProgress } from "../lib/status";

/** The phase the back end shows as soon as monitoring starts. */
const STARTING_PHASE = "正在查询";

/**
 * Starts or pauses monitoring. The click draws the new label first and
 * sends the call; only after that frame does it prepare the alarm's audio
 * output (making it takes a while; the click has already counted as the
 * user's interaction with the page, which lets the chime play later, and
 * the window's web view asks for no gesture at all). Until the call and the
 * fresh snapshot are done the button shows the state asked for and is
 * disabled; a failure brings the snapshot's label back. The clock lives here, and runs only while a
 * countdown shows, so that its ticks redraw only this button.
 *
 * The second line has two parts: the phase, which may shrink behind an
 * ellipsis, and the countdown, which never shrinks, so the seconds always
 * show however long the phase. While paused after a run it says that the
 * list shows the last results.
 */
export function StartPauseButton({ snapshot }: { snapshot: State }) {
  const { busy: runnerBusy, run } = useActionRunner();
  // The state a click asked for, shown until its call and snapshot are done.
  const [asked, setAsked] = useState<"start" | "pause" | null>(null);
  const running = asked ? asked === "start" : snapshot.running;
  const busy = runnerBusy || asked !== null;
  const lineId = useId();
  const now = useClock(running && snapshot.nextAt > 0 && asked === null);
  const onClick = () => {
    const starting = !snapshot.running;
    flushSync(() => setAsked(starting ? "start" : "pause"));
    // The call goes out now; the runner (which turns the page busy, a
    // redraw of every row) takes it over after the frame.
    const call = starting ? startMonitoring() : pauseMonitoring();
    call.catch(() => undefined);
    afterNextFrame(() => {
      prepareAudioOutput();
      void run(() => call).finally(() => setAsked(null));
    });
  };
  if (!running) {
    const last = asked === null && hasLastResults(snapshot.items);
    const line = `上次结果 · ${snapshot.phase}`;
    return (
      <button
        type="button"
        className={
          last ? "button button--primary start-button start-button--last" : "button button--primary start-button"
        }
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
  const progress = asked ? "" : roundProgress(snapshot);
  const shownPhase = asked ? STARTING_PHASE : snapshot.phase;
  const phase = progress ? `${shownPhase} · ${progress}` : shownPhase;
  const countdown = asked ? "" : countdownText(snapshot.nextAt, now);
  return (
    <button type="button" className="button button--pale start-button" disabled={busy} onClick={onClick}>
      <Pause size={16} aria-hidden="true" />
      <span className="start-text">
        <span className="start-label">暂停监控</span>
        <span className="start-phase" title={phaseLine(phase, asked ? 0 : snapshot.nextAt, now)}>
          <span className="start-phase-text">{phase}</span>
          {countdown !== "" && <span className="start-countdown">{countdown}</span>}
        </span>
      </span>
    </button>
  );
}
