import { useEffect, useState } from "react";

import { useShowToast } from "@/components/ui/toast";
import { useActionRunner } from "@/lib/action-runner";
import { errorText } from "@/lib/desktop";
import type { PushChannel } from "@/lib/records";

import { addPushChannel, getPushChannels, removePushChannel, testPush as sendTestPush } from "./api/reminders";

export interface PushChannelsProps {
  /** The channels as last listed; the dialog's status line counts them. */
  channels: PushChannel[];
  onChannels: (channels: PushChannel[]) => void;
}

/** Runs a test push and says how it went in a toast. */
export async function testPush(id: string, label: string, toast: (text: string) => void) {
  try {
    await sendTestPush(id);
  } catch (error) {
    throw new Error(`测试推送失败：${label}（${errorText(error)}）`);
  }
  toast(`测试推送已发送：${label}`);
}

/**
 * "更多推送渠道": the notification URLs beside Bark. The back end keeps the
 * URLs; the page only ever sees each channel's kind and masked label.
 */
export function PushChannels({ channels, onChannels }: PushChannelsProps) {
  const { busy, run } = useActionRunner();
  const toast = useShowToast();
  const [draft, setDraft] = useState("");

  useEffect(() => {
    let current = true;
    getPushChannels().then(
      (list) => current && onChannels(list),
      () => current && onChannels([]),
    );
    return () => {
      current = false;
    };
  }, [onChannels]);

  const add = () => {
    const url = draft;
    void run(async () => {
      const channel = await addPushChannel(url);
      setDraft("");
      onChannels(await getPushChannels());
      toast(`已添加推送渠道：${channel.label}`);
    });
  };

  const remove = (channel: PushChannel) =>
    void run(async () => {
      await removePushChannel(channel.id);
      onChannels(await getPushChannels());
    });

  return (
    <section className="reminder-push" aria-labelledby="reminder-push-title">
      <h3 id="reminder-push-title" className="reminder-caption">
        更多推送渠道
      </h3>
      <p className="reminder-help">
        每个渠道一个通知地址（Apprise 格式），例如
        ntfy：ntfys://ntfy.sh/主题；Telegram：tgram://机器人令牌/聊天ID；企业微信：wecombot://key；钉钉：dingtalk://token；飞书：feishu://token；Server酱：schan://SendKey；邮件：mailtos://用户:授权码@smtp.qq.com?to=收件人。
      </p>
      {channels.length > 0 && (
        <ul className="reminder-push-list" aria-label="已添加的推送渠道">
          {channels.map((channel) => (
            <li key={channel.id} className="reminder-push-item">
              <span className="reminder-push-label">{channel.label}</span>
              <button
                type="button"
                className="dialog-button dialog-button--text"
                aria-label={`测试 ${channel.label}`}
                disabled={busy}
                onClick={() => void run(() => testPush(channel.id, channel.label, toast))}
              >
                测试
              </button>
              <button
                type="button"
                className="dialog-button dialog-button--text"
                aria-label={`移除 ${channel.label}`}
                disabled={busy}
                onClick={() => remove(channel)}
              >
                移除
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="reminder-bark-row">
        <input
          type="password"
          className="reminder-input"
          aria-label="通知地址"
          autoComplete="off"
          autoCapitalize="off"
          spellCheck={false}
          placeholder="粘贴通知地址，如 ntfys://ntfy.sh/主题"
          value={draft}
          onChange={(event) => setDraft(event.target.value)}
        />
        <button
          type="button"
          className="dialog-button dialog-button--text"
          disabled={busy || draft.trim() === ""}
          onClick={add}
        >
          添加
        </button>
      </div>
    </section>
  );
}
