import { useShowToast } from "@/components/ui/toast";
import { useActionRunner } from "@/lib/action-runner";
import { callDesktop, errorText } from "@/lib/desktop";
import type { Target } from "@/lib/records";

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
      callDesktop("AlertShown", id).catch((error: unknown) => toast(errorText(error), true));
    },
  });

  return (
    <StockAlertDialog
      alert={alert}
      actions={{
        openBag: (id) => void run(() => callDesktop("OpenBag", id)),
        openPurchase: (id) => void run(() => callDesktop("OpenPurchase", id)),
        openShop: () => void run(() => callDesktop("OpenShop")),
        dismiss: () => void run(() => callDesktop("DismissAlert")),
      }}
    />
  );
}
