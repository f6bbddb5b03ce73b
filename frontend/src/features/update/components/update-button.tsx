import type { UpdateControls } from "../hooks/use-update-controls";

/** The label of the title strip's update button; the first matching reading wins. */
export function updateButtonLabel({
  checking,
  updateInfo,
  appInfo,
}: Pick<UpdateControls, "checking" | "updateInfo" | "appInfo">) {
  if (checking) return "正在检查更新…";
  if (updateInfo?.available) return `v${updateInfo.latestVersion} 可更新`;
  return appInfo.version ? `v${appInfo.version} · 检查更新` : "检查更新";
}

/** The small text button at the right end of the title strip (outside its drag area). */
export function UpdateButton({ controls }: { controls: UpdateControls }) {
  if (!controls.enabled) return null;
  const available = !controls.checking && controls.updateInfo?.available === true;
  return (
    <button
      type="button"
      className={available ? "update-button update-button--available" : "update-button"}
      data-no-drag=""
      disabled={controls.checking}
      onClick={controls.pressButton}
    >
      {updateButtonLabel(controls)}
    </button>
  );
}
