// The range form of sizes, durations, dimensions, ISO and focal length: a min–max pair per field
// in a chosen unit, applied after a pause in typing, on leaving a field or on Enter.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import type { FilterState, Range } from '../../model/filter';
import type { KindMenuProps } from './props';
import { RANGE_FORMS, rangeEdit, showBound, type RangeFieldForm } from './logic';

export const RANGE_DEBOUNCE_MS = 400;

export function RangeForm({ kind, state, patch }: KindMenuProps) {
    return (
        <div className="fb-menu fb-kind-menu fb-range-form fb-narrow" data-kind={kind} role="menu">
            {(RANGE_FORMS[kind] ?? []).map((f) => (
                <RangeRow key={f.field} form={f} stored={state[f.field]} patch={patch} />
            ))}
        </div>
    );
}

function RangeRow({ form, stored, patch }: { form: RangeFieldForm; stored: Range; patch(p: Partial<FilterState>): void }) {
    const t = useT();
    const [unit, setUnit] = useState(0);
    const factor = form.units[unit].factor;
    const [min, setMin] = useState(() => showBound(stored.min, factor));
    const [max, setMax] = useState(() => showBound(stored.max, factor));
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const latest = useRef({ min, max, stored, factor });
    latest.current = { min, max, stored, factor };

    // The stored pair or the unit changed: show them again.
    useEffect(() => {
        setMin(showBound(stored.min, factor));
        setMax(showBound(stored.max, factor));
    }, [stored.min, stored.max, factor]);

    const cancel = () => {
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = null;
    };
    const apply = () => {
        cancel();
        const l = latest.current;
        const next = rangeEdit(l.stored, l.min, l.max, l.factor);
        if (next) patch({ [form.field]: next });
    };
    // Closing the menu while a pause runs still applies what was typed.
    useEffect(
        () => () => {
            if (timer.current !== null) apply();
        },
        // eslint-disable-next-line react-hooks/exhaustive-deps
        [],
    );

    const field = (value: string, set: (v: string) => void, placeholder: string, which: string) => (
        <input
            className={`fb-range-input fb-range-${which}`}
            inputMode="decimal"
            placeholder={placeholder}
            value={value}
            onChange={(e) => {
                set(e.target.value);
                latest.current = { ...latest.current, [which]: e.target.value };
                cancel();
                timer.current = setTimeout(apply, RANGE_DEBOUNCE_MS);
            }}
            onBlur={apply}
            onKeyDown={(e) => e.key === 'Enter' && apply()}
        />
    );

    return (
        <div className="fb-range-row" data-field={form.field}>
            <span className="fb-range-label">{form.literal ? form.label : t(form.label)}</span>
            {field(min, setMin, t('fb.min'), 'min')}
            <span>–</span>
            {field(max, setMax, t('fb.max'), 'max')}
            {form.units.length > 1 ? (
                <select className="fb-unit" value={unit} onChange={(e) => setUnit(Number(e.target.value))}>
                    {form.units.map((u, i) => (
                        <option key={u.name} value={i}>
                            {u.name}
                        </option>
                    ))}
                </select>
            ) : (
                <span className="fb-unit">{form.units[0].name}</span>
            )}
        </div>
    );
}
