import { useShowToast } from "@/components/ui/toast";
import { useActionRunner } from "@/lib/action-runner";
import { errorText } from "@/lib/desktop";
import type { Target } from "@/lib/records";

import { alertShown, dismissAlert, openBag, openPurchase, openShop } from "./api/alert";
import { soundFailureText } from "./chime";
import { useAlertRinging } from "./ringing";
import { StockAlertDialog } from "./stock-alert-dialog";

/**
 * The snapshot's alert: its dialog, its chime every 5 seconds and the one
 * AlertShown per alert key. `play` replaces the Web Audio chime (tests).
 */
export function AlertCenter({ alert, play }: { alert: Target | null | undefined; play?: () => void }) {
  const { run } = useActionRunner();
  const toast = useShowToast();

  useAlertRinging(alert, {
    play,
    onSoundError: (error) => toast(soundFailureText(error), true),
    onShown: (id) => {
      alertShown(id).catch((error: unknown) => toast(errorText(error), true));
    },
  });

  return (
    <StockAlertDialog
      alert={alert}
      actions={{
        openBag: (id) => void run(() => openBag(id)),
        openPurchase: (id) => void run(() => openPurchase(id)),
        openShop: () => void run(() => openShop()),
        dismiss: () => void run(() => dismissAlert()),
      }}
    />
  );
}
