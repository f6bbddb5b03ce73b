import { useCallback } from "react";

import { useShowToast } from "@/components/ui/toast";

import { playChime, soundFailureText } from "./chime";

/** Plays one chime now; a sound failure becomes the toast "提示音不可用：…". */
export function useChimePlayer(): () => void {
  const toast = useShowToast();
  return useCallback(() => {
    try {
      playChime();
    } catch (error) {
      toast(soundFailureText(error), true);
    }
  }, [toast]);
}
