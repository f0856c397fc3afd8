// A naming template with a menu that puts a token where the cursor is.
import { useRef, useState } from 'react';
import { useT } from '../../i18n';
import { ContextMenu } from '../../shortcuts/ContextMenu';
import { TOKENS } from './setup';

interface Props {
    label: string;
    value: string;
    onChange: (value: string) => void;
}

// The text with the selection replaced by the token, and where the cursor goes after it.
export function insertToken(value: string, start: number, end: number, token: string): { value: string; cursor: number } {
    const put = `{${token}}`;
    return { value: value.slice(0, start) + put + value.slice(end), cursor: start + put.length };
}

export function TemplateField({ label, value, onChange }: Props) {
    const t = useT();
    const input = useRef<HTMLInputElement>(null);
    const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
    const sel = useRef({ start: value.length, end: value.length });
    const remember = () => {
        const el = input.current;
        if (el) sel.current = { start: el.selectionStart ?? el.value.length, end: el.selectionEnd ?? el.value.length };
    };
    const choose = (token: string) => {
        const { start, end } = sel.current;
        const next = insertToken(value, Math.min(start, value.length), Math.min(end, value.length), token);
        onChange(next.value);
        requestAnimationFrame(() => {
            const el = input.current;
            if (!el) return;
            el.focus();
            el.setSelectionRange(next.cursor, next.cursor);
        });
        sel.current = { start: next.cursor, end: next.cursor };
    };
    return (
        <div className="ig-row ig-template">
            <span className="ig-label">{label}</span>
            <input
                ref={input}
                className="ig-input ig-grow"
                value={value}
                aria-label={label}
                onChange={(e) => onChange(e.target.value)}
                onSelect={remember}
                onBlur={remember}
            />
            <button
                className="btn"
                onClick={(e) => {
                    remember();
                    const r = e.currentTarget.getBoundingClientRect();
                    setMenu({ x: r.left, y: r.bottom + 2 });
                }}
            >
                {t('ig.insertToken')}
            </button>
            {menu ? (
                <ContextMenu
                    x={menu.x}
                    y={menu.y}
                    onClose={() => setMenu(null)}
                    items={TOKENS.map((tok) => ({ label: `${t(`ig.tok.${tok}`)}  {${tok}}`, onClick: () => choose(tok) }))}
                />
            ) : null}
        </div>
    );
}
