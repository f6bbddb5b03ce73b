import { Bell } from "lucide-react";

import { Dialog, DialogClose, DialogLayer } from "@/components/ui/dialog";
import { useShowToast } from "@/components/ui/toast";
import { useActionRunner } from "@/lib/action-runner";
import { callDesktop } from "@/lib/desktop";

import { PreferenceSwitches } from "./preference-switches";

import "./settings.css";

/**
 * Configuration and migration: what the application sends out, and the 1.x
 * import. The back end asks for the
 * file itself (a file chooser in the window; an error in headless mode).
 * Escape does not close it; a click of the overlay does.
 */
export function SettingsDialog({ open, onClose, locked }: { open: boolean; onClose: () => void; locked: boolean }) {
  const { run } = useActionRunner();
  const toast = useShowToast();
  if (!open) return null;
  const importLegacy = () =>
    void run(async () => {
      const n = await callDesktop("ImportLegacy");
      toast("已导入 " + String(n) + " 项监控");
    });
  return (
    <Dialog layer={DialogLayer.settings} label="配置与迁移" onOverlayClick={onClose} returnFocus>
      <DialogClose label="关闭设置" onClick={onClose} />
      <span className="dialog-icon">
        <Bell size={22} aria-hidden="true" />
      </span>
      <h2 className="dialog-title settings-title">配置与迁移</h2>
      <p className="dialog-text">
        请先在默认浏览器的苹果官网把目标型号、容量和颜色加入购物袋。有货时自动打开该地区购物袋并持续响铃，监控随后暂停；取货门店需手动选择。
      </p>
      <hr className="dialog-rule" />
      <h3 className="settings-section">联网与隐私</h3>
      <PreferenceSwitches />
      <hr className="dialog-rule" />
      <h3 className="settings-section">从 1.x 迁移</h3>
      <p className="dialog-text">选择旧应用中的 user_settings.json，导入门店、产品和 Bark 配置。</p>
      <button
        type="button"
        className="dialog-button dialog-button--secondary"
        disabled={locked}
        onClick={importLegacy}
      >
        导入旧版配置
      </button>
    </Dialog>
  );
}
