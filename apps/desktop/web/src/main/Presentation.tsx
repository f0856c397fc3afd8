// The presentation: the whole window, one picture at a time on black, fitted. Its keys are taken
// before the window's own keys, which would otherwise move the selection underneath.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../i18n';
import { platformHint } from '../shortcuts/registry';
import type { Item } from '../model/useItemList';
import { screenUrl } from './viewer/Stage';
import { viewerItem } from './viewer/Viewer';
import './presentation.css';

export interface PresentationProps {
    items: readonly Item[];
    startIndex: number;
    close(): void;
}

// What the presentation shows: several targets alone, else the whole list from the one target
// (or from the first item).
export function presentationOf<T extends { id: number }>(targets: readonly T[], list: readonly T[]): { items: readonly T[]; start: number } {
    if (targets.length > 1) return { items: targets, start: 0 };
    const at = targets.length === 1 ? list.findIndex((it) => it.id === targets[0].id) : -1;
    return { items: list, start: Math.max(0, at) };
}

export function presentationStep(key: string, shift: boolean): -1 | 1 | 0 {
    if (key === 'ArrowRight' || key === 'ArrowDown' || key === 'PageDown') return 1;
    if (key === 'ArrowLeft' || key === 'ArrowUp' || key === 'PageUp') return -1;
    if (key === ' ') return shift ? -1 : 1;
    return 0;
}

export function Presentation({ items, startIndex, close }: PresentationProps) {
    const t = useT();
    const [at, setAt] = useState(() => Math.min(Math.max(0, startIndex), Math.max(0, items.length - 1)));
    const latest = useRef({ n: items.length, close });
    latest.current = { n: items.length, close };

    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                latest.current.close();
                return;
            }
            if (e.ctrlKey || e.metaKey || e.altKey) return;
            const step = presentationStep(e.key, e.shiftKey);
            if (step === 0) return;
            e.preventDefault();
            e.stopPropagation();
            setAt((i) => Math.min(Math.max(0, i + step), latest.current.n - 1));
        };
        window.addEventListener('keydown', onKey, true);
        return () => window.removeEventListener('keydown', onKey, true);
    }, []);

    const item = items[at];
    const long = typeof window === 'undefined' ? 2560 : Math.max(window.innerWidth, window.innerHeight);
    const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
    return (
        <div className="presentation" data-view="presentation" data-index={at} onDoubleClick={close}>
            {item && (
                <img
                    key={item.id}
                    className="pres-media"
                    data-id={item.id}
                    src={screenUrl(viewerItem(item), long, ratio)}
                    alt={item.name ?? ''}
                    draggable={false}
                />
            )}
            <div className="pres-hint">
                {at + 1} / {items.length} · {platformHint(t('pres.keys'))}
            </div>
        </div>
    );
}
