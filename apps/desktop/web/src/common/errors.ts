// A rejected call's value as text: the transports reject with the application's own text, tests
// and the browser's own failures with Errors; a leading "Error:" is never part of the text.
export function errorText(err: unknown): string {
    const text = err instanceof Error ? err.message : String(err);
    return text.replace(/^Error:\s*/, '');
}
