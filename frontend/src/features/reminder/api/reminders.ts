// The back end's methods behind the reminder settings: Bark, the other push
// channels and the system's notifications.
import { callDesktop } from "@/lib/desktop";
import type { PushChannel } from "@/lib/records";

/** An empty address turns Bark pushes off. */
export function saveBark(address: string): Promise<null> {
  return callDesktop("SaveBark", address);
}

export function getPushChannels(): Promise<PushChannel[]> {
  return callDesktop("GetPushChannels");
}

/** The new channel, or the reason the URL is refused. */
export function addPushChannel(url: string): Promise<PushChannel> {
  return callDesktop("AddPushChannel", url);
}

export function removePushChannel(id: string): Promise<null> {
  return callDesktop("RemovePushChannel", id);
}

/** Sends a test push and waits for it; the id "bark" tests the Bark address. */
export function testPush(id: string): Promise<null> {
  return callDesktop("TestPush", id);
}

export function getSystemNotificationStatus(): Promise<boolean> {
  return callDesktop("GetSystemNotificationStatus");
}

export function enableSystemNotifications(): Promise<boolean> {
  return callDesktop("EnableSystemNotifications");
}
