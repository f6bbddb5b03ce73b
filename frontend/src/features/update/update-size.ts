const MIB = 1024 * 1024;

/** The package size shown in the update dialog: whole MiB, rounded up, at least 1. */
export function updateSizeMB(downloadSize: number): number {
  return Math.max(1, Math.ceil(downloadSize / MIB));
}
