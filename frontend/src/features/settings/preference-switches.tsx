import { useEffect, useId, useState } from "react";

import { useShowToast } from "@/components/ui/toast";
import { errorText } from "@/lib/desktop";
import type { Preferences } from "@/lib/records";

import { getAppInfo, getPreferences, setPreference } from "./api/settings";

type Switchable = "checkUpdates" | "shareStatistics" | "background" | "autostart" | "resumeOnLaunch" | "inhibitSleep";

/** The switches, each with what it does (and what it sends, and where). */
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
  {
    name: "background",
    label: "关闭窗口后继续在后台监控",
    detail: "监控进行中关闭窗口时不再询问，直接在后台继续监控；关闭此项后，关闭窗口时会再次询问。",
  },
  {
    name: "autostart",
    label: "登录后自动启动并在后台运行",
    detail: "登录桌面后不打开窗口，在后台运行；再次打开应用即可显示窗口。",
  },
  {
    name: "resumeOnLaunch",
    label: "启动后自动继续监控",
    detail: "启动时监控列表不为空就直接开始监控，无需再点「开始监控」。",
  },
  {
    name: "inhibitSleep",
    label: "监控时阻止系统休眠",
    detail: "监控进行中阻止电脑自动休眠；暂停、发现有货或退出后恢复。",
  },
];

/** Whether a switch is on: "background" is on only when chosen as true. */
function isOn(prefs: Preferences | null, name: Switchable): boolean {
  if (!prefs) return name === "checkUpdates" || name === "shareStatistics";
  return prefs[name] === true;
}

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
    getPreferences().then(
      (p) => live && setPrefs(p),
      (error: unknown) => live && toast(errorText(error), true),
    );
    getAppInfo().then(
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
    // Off, the close question is asked again (null: not chosen).
    const saved = name === "background" ? setPreference(name, value ? true : null) : setPreference(name, value);
    saved.then(setPrefs, (error: unknown) => toast(errorText(error), true)).finally(() => setSaving(false));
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
              checked={isOn(prefs, s.name)}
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
