import { Download, ExternalLink, X } from "lucide-react";

import { Dialog, DialogLayer } from "@/components/ui/dialog";

import type { UpdateControls } from "../hooks/use-update-controls";
import { updateSizeMB } from "../update-size";
import { installTexts } from "../update-texts";

/**
 * The update dialog, shown while an available update's dialog is open. Escape
 * is ignored and the focus stays where it was; while the update installs,
 * the overlay, the close button and the install button are inert. A copy
 * that cannot install itself offers the download page instead.
 */
export function UpdateDialog({ controls }: { controls: UpdateControls }) {
  const info = controls.updateInfo;
  if (!controls.enabled || !controls.dialogShown || !info) return null;
  const { installing } = controls;
  const texts = installTexts(controls.appInfo.platform, info.canInstall === true);
  return (
    <Dialog
      layer={DialogLayer.update}
      label={`发现 v${info.latestVersion}`}
      width={500}
      className="update-dialog"
      onOverlayClick={installing ? undefined : controls.closeDialog}
    >
      <button
        type="button"
        className="dialog-close"
        aria-label="稍后更新"
        title="稍后更新"
        disabled={installing}
        onClick={controls.closeDialog}
      >
        <X size={16} aria-hidden="true" />
      </button>
      <span className="update-icon" aria-hidden="true">
        <Download size={22} />
      </span>
      <p className="dialog-eyebrow">GitHub OTA 更新</p>
      <h2 className="dialog-title">发现 v{info.latestVersion}</h2>
      <p className="dialog-text">
        当前版本 v{info.currentVersion}，更新包约 {updateSizeMB(info.downloadSize)} MB。
      </p>
      <div className="update-notes" role="region" aria-label="更新说明" tabIndex={0}>
        {info.notes || info.name}
      </div>
      {texts.canInstall ? (
        <>
          <button
            type="button"
            className="dialog-button dialog-button--primary update-install"
            disabled={installing}
            onClick={controls.install}
          >
            <Download size={16} aria-hidden="true" />
            {installing ? texts.installing : "下载、安装并重启"}
          </button>
          <button
            type="button"
            className="dialog-button dialog-button--text update-downloads"
            disabled={installing}
            onClick={controls.openDownloads}
          >
            无法自动安装？打开下载页面手动安装
            <ExternalLink size={14} aria-hidden="true" />
          </button>
        </>
      ) : (
        <button
          type="button"
          className="dialog-button dialog-button--primary update-install"
          onClick={controls.openDownloads}
        >
          <ExternalLink size={16} aria-hidden="true" />
          打开下载页面
        </button>
      )}
      <p className="update-small-print">{texts.smallPrint}</p>
    </Dialog>
  );
}
