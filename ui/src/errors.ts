/** A rejection as the user sees it: the command's message unchanged, never a prefix of ours. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
