import { ArrowUpRight, Settings } from "lucide-react";

import { memo } from "react";

import avatar from "@/assets/avatar.svg";
import { useActionRunner } from "@/lib/action-runner";

import { openFeedback } from "../api/feedback";

export type HeaderDialog = "statistics" | "guide" | "settings";

/** The maker's avatar and the title at the left; feedback and the three dialogs at the right. */
export const AppHeader = memo(function AppHeader({ onOpen }: { onOpen: (dialog: HeaderDialog) => void }) {
  const { run } = useActionRunner();
  return (
    <header className="app-header">
      <div className="app-brand">
        <img className="app-avatar" src={avatar} alt="Corvanto 微博头像" width={52} height={52} />
        <div>
          <h1 className="app-title">
            墨川听潮 <span className="app-year">2026</span>
          </h1>
          <p className="app-subtitle">Apple Store 门店取货监控</p>
        </div>
      </div>
      <nav className="app-header-actions" aria-label="应用">
        <button
          type="button"
          className="text-button"
          title="不能使用或需要更新？到微博联系 Corvanto"
          onClick={() => void run(openFeedback)}
        >
          问题反馈
          <ArrowUpRight size={13} aria-hidden="true" />
        </button>
        <button type="button" className="text-button" onClick={() => onOpen("statistics")}>
          库存统计
        </button>
        <button type="button" className="text-button" onClick={() => onOpen("guide")}>
          使用说明
        </button>
        <button
          type="button"
          className="icon-button"
          aria-label="配置与迁移"
          title="配置与迁移"
          onClick={() => onOpen("settings")}
        >
          <Settings size={16} aria-hidden="true" />
        </button>
      </nav>
    </header>
  );
});
