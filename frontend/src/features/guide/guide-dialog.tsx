import { ArrowUpRight } from "lucide-react";
import { useRef } from "react";

import { Dialog, DialogClose, DialogLayer } from "@/components/ui/dialog";
import { useActionRunner } from "@/lib/action-runner";

import { openUsageArticle } from "./api/guide";
import { GUIDE_INTRO, GUIDE_LINE, GUIDE_NOTE, GUIDE_NOTE_TITLE, GUIDE_REMINDER_HINT, GUIDE_STEPS } from "./guide-texts";

import "./guide.css";

/**
 * The usage guide. Tab and Shift+Tab cycle among its buttons; on closing,
 * the focus goes back to the element that opened it.
 */
export function GuideDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { run } = useActionRunner();
  const closeRef = useRef<HTMLButtonElement>(null);
  if (!open) return null;
  return (
    <Dialog
      layer={DialogLayer.guide}
      label="使用说明"
      width={650}
      className="guide"
      onOverlayClick={onClose}
      onEscape={onClose}
      initialFocus={closeRef}
      trapFocus
      returnFocus
    >
      <DialogClose label="关闭使用说明" onClick={onClose} buttonRef={closeRef} />
      <p className="dialog-eyebrow">开始之前</p>
      <h2 className="dialog-title">使用说明</h2>
      <p className="guide-line">{GUIDE_LINE}</p>
      <p className="guide-small">{GUIDE_INTRO}</p>
      <ol className="guide-steps">
        {GUIDE_STEPS.map((step, i) => (
          <li key={step.heading} className="guide-step">
            <span className="guide-number" aria-hidden="true">
              {i + 1}
            </span>
            <div>
              <h3 className="guide-step-heading">{step.heading}</h3>
              <p className="guide-step-text">{step.text}</p>
            </div>
          </li>
        ))}
      </ol>
      <div className="guide-note">
        <p className="guide-note-title">{GUIDE_NOTE_TITLE}</p>
        <p className="guide-note-text">{GUIDE_NOTE}</p>
      </div>
      <p className="guide-small">{GUIDE_REMINDER_HINT}</p>
      <button
        type="button"
        className="dialog-button dialog-button--text guide-article"
        onClick={() => void run(() => openUsageArticle())}
      >
        查看墨川公众号原文
        <ArrowUpRight size={14} aria-hidden="true" />
      </button>
    </Dialog>
  );
}
