import { RefreshCw } from "lucide-react";

/**
 * Covers the whole window while a catalog request runs. It lies above every
 * dialog, so an open dialog leaves it readable.
 */
export function LoadingCover() {
  return (
    <div className="loading-cover" role="status" aria-live="polite" data-above-dialogs="">
      <RefreshCw size={24} className="spin" aria-hidden="true" />
      <p className="loading-title">正在更新产品和门店信息…</p>
      <p className="loading-note">增量合并，保留已有目录与监控；网络异常时使用本地数据</p>
    </div>
  );
}
