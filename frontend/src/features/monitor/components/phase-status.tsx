import type { State } from "@/lib/records";

/** The monitor's phase as the back end states it. */
export function PhaseStatus({ snapshot }: { snapshot: State }) {
  return (
    <p className="phase-status" role="status" aria-label="监控状态">
      <span className={snapshot.running ? "phase-dot phase-dot--running" : "phase-dot"} aria-hidden="true" />
      <span className="phase-text">{snapshot.phase}</span>
    </p>
  );
}
