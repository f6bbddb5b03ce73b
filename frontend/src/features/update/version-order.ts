/**
 * Compares two "major.minor.patch" versions numerically: -1, 0 or 1. A text
 * that is not such a version sorts before every version, so any real release
 * is newer than an empty or damaged record.
 */
export function compareVersions(a: string, b: string): number {
  const parse = (v: string) => {
    const parts = v.trim().replace(/^v/, "").split(".");
    if (parts.length !== 3 || parts.some((p) => !/^\d+$/.test(p))) return null;
    return parts.map(Number);
  };
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) return x ? 1 : y ? -1 : 0;
  for (let i = 0; i < 3; i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d < 0 ? -1 : 1;
  }
  return 0;
}
