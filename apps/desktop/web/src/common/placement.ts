// Where a popover that drops down under its button goes: its top-left corner just below the
// button's left edge, in window coordinates (popovers are fixed, so no header clips them).
export function dropDownUnder(el: Element | null): { left: number; top: number } | undefined {
    if (!el) return undefined;
    const r = el.getBoundingClientRect();
    return { left: Math.max(4, r.left), top: r.bottom + 4 };
}
