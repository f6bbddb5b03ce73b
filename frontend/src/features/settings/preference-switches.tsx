import { useEffect, useId, useState } from "react";

import { useShowToast } from "@/components/ui/toast";
import { callDesktop, errorText } from "@/lib/desktop";
import type { Preferences } from "@/lib/records";

type Switchable = "checkUpdates" | "shareStatistics";

/** The switches, each with what it sends and where. */
const SWITCHES: { name: Switchable; label: string; detail: string }[] = [
  {
    name: "checkUpdates",
    label: "启动时检查更新",
    detail:
      "每次启动时向 GitHub（api.github.com）查询最新版本，只发送应用版本号；关闭后仍可点击标题栏的版本按钮手动检查。",
  },
  {
    name: "shareStatistics",
    label: "匿名分享到货统计（门店、型号和时间，不含个人信息）",
    detail:
      "看到到货提醒后，把门店、型号和发现时间发送到墨川的统计服务（stats.tingchao.app），汇成「库存统计」；关闭后不发送任何到货记录。",
  },
];

/**
 * The user's say over what the application sends out: native switches over
 * the preferences the back end keeps in the settings file. They read the
 * preferences when shown and save each change at once; a failed save shows
 * its error and leaves the switch as it was. Without the release check in
 * the build there is no update switch.
 */
export function PreferenceSwitches() {
  const toast = useShowToast();
  const [prefs, setPrefs] = useState<Preferences | null>(null);
  const [updateCheck, setUpdateCheck] = useState(true);
  const [saving, setSaving] = useState(false);
  const baseId = useId();

  useEffect(() => {
    let live = true;
    callDesktop("GetPreferences").then(
      (p) => live && setPrefs(p),
      (error: unknown) => live && toast(errorText(error), true),
    );
    callDesktop("GetAppInfo").then(
      (app) => live && setUpdateCheck(app.updateCheck !== false),
      () => {
        // Shown as usual.
      },
    );
    return () => {
      live = false;
    };
  }, [toast]);

  const change = (name: Switchable, value: boolean) => {
    setSaving(true);
    callDesktop("SetPreference", name, value)
      .then(setPrefs, (error: unknown) => toast(errorText(error), true))
      .finally(() => setSaving(false));
  };

  return (
    <div className="settings-switches">
      {SWITCHES.filter((s) => updateCheck || s.name !== "checkUpdates").map((s) => {
        const id = `${baseId}-${s.name}`;
        return (
          <div className="settings-switch" key={s.name}>
            <input
              id={id}
              type="checkbox"
              role="switch"
              checked={prefs ? prefs[s.name] : true}
              disabled={!prefs || saving}
              aria-describedby={`${id}-detail`}
              onChange={(e) => change(s.name, e.currentTarget.checked)}
            />
            <label htmlFor={id}>{s.label}</label>
            <p id={`${id}-detail`} className="settings-switch-detail">
              {s.detail}
            </p>
          </div>
        );
      })}
    </div>
  );
}
