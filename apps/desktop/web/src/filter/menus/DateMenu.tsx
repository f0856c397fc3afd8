// The date menu: presets counted back from today's midnight, and a custom range of local days.
import { useT } from '../../i18n';
import type { KindMenuProps } from './props';
import { customEnd, customStart, datePresets, localDay, presetClick, sameRange } from './logic';
import { MenuRow } from './MenuRow';

export function DateMenu({ kind, state, patch }: KindMenuProps & { kind: 'dateAdded' | 'dateModified' }) {
    const t = useT();
    const stored = state[kind];
    return (
        <div className="fb-menu fb-kind-menu fb-date-menu fb-narrow" data-kind={kind} role="menu">
            {datePresets(Date.now()).map((p) => {
                const on = sameRange(stored, p.range);
                return (
                    <MenuRow
                        key={p.labelKey}
                        mark={on ? 'inc' : null}
                        className="fb-preset"
                        data-preset={p.labelKey}
                        onClick={() => patch({ [kind]: presetClick(stored, p.range) })}
                        label={t(p.labelKey)}
                    />
                );
            })}
            <div className="fb-section">{t('fb.customRange')}</div>
            <div className="fb-custom">
                <input type="date" className="fb-date-from" value={localDay(stored.min)} onChange={(e) => patch({ [kind]: customStart(stored, e.target.value) })} />
                <input type="date" className="fb-date-to" value={localDay(stored.max)} onChange={(e) => patch({ [kind]: customEnd(stored, e.target.value) })} />
            </div>
        </div>
    );
}
