import { memo } from "react";

import type { Entry } from "@/lib/records";

/** The run log, newest first. */
export const LogPanel = memo(function LogPanel({ logs }: { logs: Entry[] }) {
  return (
    <div className="log-panel" role="log" aria-label="运行日志" tabIndex={0}>
      {logs.length === 0 ? (
        <p className="log-empty">开始监控后显示查询记录。</p>
      ) : (
        <ol className="log-lines">
          {logs.map((_, i) => {
            const entry = logs[logs.length - 1 - i] as Entry;
            return (
              <li key={logs.length - 1 - i}>
                <span className="log-time">{entry.time}</span>
                <span className="log-message">{entry.message}</span>
              </li>
            );
          })}
        </ol>
      )}
    </div>
  );
});
