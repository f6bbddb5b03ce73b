import { Volume2 } from "lucide-react";
import { useCallback, useLayoutEffect, useRef, useState } from "react";

import { Dialog, DialogClose, DialogLayer } from "@/components/ui/dialog";
import { useShowToast } from "@/components/ui/toast";
import { useActionRunner } from "@/lib/action-runner";
import type { PushChannel } from "@/lib/records";

import { enableSystemNotifications, getSystemNotificationStatus, saveBark } from "./api/reminders";
import { PushChannels, testPush } from "./push-channels";

import "./reminder.css";

export interface ReminderProps {
  open: boolean;
  onClose: () => void;
  /** The snapshot's barkConfigured. */
  barkConfigured: boolean;
  /** Plays the chime once (and reports a sound failure itself). */
  onTestChime: () => void;
}

/**
 * The reminder settings: test chime, system notifications, the Bark push
 * address and the other push channels. Mount it for the page's whole life:
 * it asks for the notification status at once and each time the dialog opens
 * or closes, and keeps the Bark draft while the dialog is closed.
 */
export function Reminder({ open, onClose, barkConfigured, onTestChime }: ReminderProps) {
  const { busy, run } = useActionRunner();
  const toast = useShowToast();
  const [allowed, setAllowed] = useState(false);
  const [draft, setDraft] = useState("");
  const closeRef = useRef<HTMLButtonElement>(null);
  const [channels, setChannels] = useState<PushChannel[]>([]);
  const onChannels = useCallback((list: PushChannel[]) => setChannels(list), []);

  // A layout effect: at start it goes out before the page's other start-up
  // calls, which are made before the first paint too.
  useLayoutEffect(() => {
    let current = true;
    getSystemNotificationStatus().then(
      (answer) => current && setAllowed(answer === true),
      () => current && setAllowed(false),
    );
    return () => {
      current = false;
    };
  }, [open]);

  if (!open) return null;

  const enableNotifications = () =>
    void run(async () => {
      const answer = (await enableSystemNotifications()) === true;
      setAllowed(answer);
      toast(answer ? "已允许系统通知" : "系统通知未获允许，可在系统设置中开启");
    });

  const save = () => {
    const address = draft;
    void run(async () => {
      await saveBark(address);
      setDraft("");
      toast("推送地址已保存");
    });
  };

  const disable = () => void run(() => saveBark(""));

  return (
    <Dialog
      layer={DialogLayer.reminder}
      label="到货提醒"
      width={500}
      onOverlayClick={onClose}
      onEscape={onClose}
      initialFocus={closeRef}
      trapFocus
      returnFocus
    >
      <DialogClose label="关闭提醒配置" onClick={onClose} buttonRef={closeRef} />
      <h2 className="dialog-title">到货提醒</h2>
      <p className="dialog-text">发现有货后自动响铃并打开苹果购物袋，监控随后暂停。</p>
      <div role="group" aria-label="到货提醒配置" className="reminder-group">
        <div className="reminder-row">
          <button type="button" className="dialog-button dialog-button--text" onClick={onTestChime}>
            <Volume2 size={16} aria-hidden="true" />
            测试提示音
          </button>
          <button
            type="button"
            className="dialog-button dialog-button--text"
            disabled={busy}
            onClick={enableNotifications}
          >
            允许系统通知
          </button>
        </div>
        <div className="reminder-bark">
          <p className="reminder-caption">
            Bark 手机推送 <span className="reminder-badge">{barkConfigured ? "已配置" : "未配置"}</span>
          </p>
          <div className="reminder-bark-row">
            <input
              type="password"
              className="reminder-input"
              aria-label="Bark 推送地址"
              autoComplete="off"
              autoCapitalize="off"
              spellCheck={false}
              placeholder={barkConfigured ? "输入新地址可替换现有配置" : "粘贴 Bark 的 HTTPS 推送地址"}
              value={draft}
              onChange={(event) => setDraft(event.target.value)}
            />
            <button
              type="button"
              className="dialog-button dialog-button--text"
              disabled={busy || draft.trim() === ""}
              onClick={save}
            >
              保存
            </button>
            {barkConfigured && (
              <button type="button" className="dialog-button dialog-button--text" disabled={busy} onClick={disable}>
                停用
              </button>
            )}
            {barkConfigured && (
              <button
                type="button"
                className="dialog-button dialog-button--text"
                aria-label="测试 Bark 推送"
                disabled={busy}
                onClick={() => void run(() => testPush("bark", "Bark", toast))}
              >
                测试
              </button>
            )}
          </div>
        </div>
        <PushChannels channels={channels} onChannels={onChannels} />
        <p className="reminder-status">
          {barkConfigured ? "Bark 手机推送已配置。" : "Bark 手机推送未配置。"}
          {channels.length > 0 && `另有 ${channels.length} 个推送渠道。`}
          {allowed ? "系统通知已允许。" : "系统通知未允许或暂不可用。"}
          请另行点击「开始监控」开始监控。
        </p>
      </div>
    </Dialog>
  );
}
