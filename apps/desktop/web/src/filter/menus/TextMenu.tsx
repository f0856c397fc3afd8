// The text-condition menu of comments, notes and links: has one, has none, or holds keywords.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n';
import type { KindMenuProps } from './props';
import { textCondition, textOpening, type TextChoice } from './logic';
import { MenuRow } from './MenuRow';

export function TextMenu({ kind, state, patch }: KindMenuProps & { kind: 'comment' | 'note' | 'url' }) {
    const t = useT();
    const [choice, setChoice] = useState<TextChoice>(() => textOpening(state[kind]));
    // Keywords typed but not yet applied.
    const pending = useRef<TextChoice | null>(null);
    const apply = (c: TextChoice) => {
        pending.current = null;
        setChoice(c);
        patch({ [kind]: textCondition(c) });
    };
    const latest = useRef({ apply });
    latest.current = { apply };
    // Closing the menu leaves the field too.
    useEffect(
        () => () => {
            if (pending.current) latest.current.apply(pending.current);
        },
        [],
    );
    const row = (which: 'yes' | 'no') => (
        <MenuRow
            mark={choice[which] ? 'inc' : null}
            className={`fb-text-${which}`}
            onClick={() => apply(which === 'yes' ? { ...choice, yes: !choice.yes, no: false } : { ...choice, no: !choice.no, yes: false })}
            label={t(which === 'yes' ? 'fb.yes' : 'fb.no')}
        />
    );
    return (
        <div className="fb-menu fb-kind-menu fb-text-menu fb-narrow" data-kind={kind} role="menu">
            {row('yes')}
            {row('no')}
            <input
                className="fb-search fb-keywords"
                placeholder={t('fb.keywords')}
                value={choice.keywords}
                onChange={(e) => {
                    const next = { ...choice, keywords: e.target.value };
                    pending.current = next;
                    setChoice(next);
                }}
                onBlur={() => pending.current && apply(pending.current)}
                onKeyDown={(e) => e.key === 'Enter' && apply(choice)}
            />
        </div>
    );
}
