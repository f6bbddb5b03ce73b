import { Bell } from "lucide-react";

import { Dialog, DialogClose, DialogLayer } from "@/components/ui/dialog";
import { useShowToast } from "@/components/ui/toast";
import { useActionRunner } from "@/lib/action-runner";

import { type BarkChange, importLegacy } from "./api/settings";
import { PreferenceSwitches } from "./preference-switches";

import "./settings.css";

/** What the import's toast adds about the Bark address (never the address itself). */
const BARK_CLAUSE: Record<BarkChange, string> = {
  unchanged: "",
  set: "，已导入 Bark 推送地址",
  replaced: "，Bark 推送地址已替换",
  cleared: "，Bark 推送地址已清除",
};

/**
 * Configuration and migration: what the application sends out, and the 1.x
 * import. The back end asks for the file itself (a file chooser in the
 * window; an error in headless mode).
 * Escape does not close it; a click of the overlay does.
 */
export function SettingsDialog({ open, onClose, locked }: { open: boolean; onClose: () => void; locked: boolean }) {
  const { run } = useActionRunner();
  const toast = useShowToast();
  if (!open) return null;
  const onImport = () =>
    void run(async () => {
      const done = await importLegacy();
      // A closed chooser imported nothing and says nothing.
      if (done) toast("已导入 " + String(done.added) + " 项监控" + BARK_CLAUSE[done.bark]);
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
      <button type="button" className="dialog-button dialog-button--secondary" disabled={locked} onClick={onImport}>
        导入旧版配置
      </button>
    </Dialog>
  );
}
