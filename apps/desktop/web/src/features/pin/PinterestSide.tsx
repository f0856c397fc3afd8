// The Pinterest window's side panel: the library pictures chosen in the main window, one shown
// large to drag onto the site's visual search or to copy and paste there, a strip to pick or drop
// the others, the site's home page and keep-on-top. The list changes only when it loads (at start
// and when the application calls the reload hook) and when the user removes a picture.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import type { PinterestItem } from '../../api/contract.gen';
import { errorText } from '../../common/errors';
import { useT } from '../../i18n';
import { isMacShell } from '../../prefs/store';
import { platformHint } from '../../shortcuts/registry';
import { panelKey, selectAfterLoad, selectAfterRemove, sizeLine, stepSelection } from './pinterestSelection';
import './pinterest-side.css';

const COPIED_MS = 1600;

type ReloadWindow = Window & { __zvPinterestReload?: () => void };

function Glyph({ d, filled = false }: { d: string; filled?: boolean }) {
    return (
        <svg className="ps-glyph" viewBox="0 0 16 16" aria-hidden="true">
            <path d={d} fill={filled ? 'currentColor' : 'none'} />
        </svg>
    );
}

const HOUSE = 'M2.5 7.5 8 3l5.5 4.5M4 6.5V13h3V9.5h2V13h3V6.5';
const PUSH_PIN = 'M6 2h4l-.5 4 2 2.5h-7L6.5 6zM8 8.5V14';
const COPY = 'M5.5 5.5h7v8h-7zM3.5 10.5v-8h7';
const CHECK = 'm3.5 8.5 3 3 6-7';

// The list, the selection and the calls that change them.
function usePanel() {
    const [items, setItems] = useState<PinterestItem[]>([]);
    const [loaded, setLoaded] = useState(false);
    const [selected, setSelected] = useState<number | null>(null);
    const [error, setError] = useState('');
    const live = useRef(true);

    const load = useCallback(() => {
        api.pinterestItems().then(
            (list) => {
                if (!live.current) return;
                setItems(list);
                setLoaded(true);
                setSelected((sel) => selectAfterLoad(list, sel));
            },
            (err) => live.current && setError(errorText(err)),
        );
    }, []);

    useEffect(() => {
        live.current = true;
        const html = document.documentElement;
        html.classList.add('pinterest-side-mode');
        const w = window as ReloadWindow;
        const hook = () => load();
        w.__zvPinterestReload = hook;
        load();
        return () => {
            live.current = false;
            html.classList.remove('pinterest-side-mode');
            if (w.__zvPinterestReload === hook) delete w.__zvPinterestReload;
        };
    }, [load]);

    const remove = (key: number) => {
        // Gone from the page at once; the application's answer does not matter.
        api.pinterestRemove({ key }).catch(() => {});
        const rest = items.filter((e) => e.key !== key);
        setItems(rest);
        setSelected(selectAfterRemove(rest, key, selected));
    };

    return { items, loaded, selected, setSelected, error, setError, remove };
}

// The copy button's state: the check and `pinterest.copied` for a while after each success.
function useCopy(setError: (text: string) => void) {
    const t = useT();
    const [copied, setCopied] = useState(false);
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    useEffect(
        () => () => {
            if (timer.current) clearTimeout(timer.current);
        },
        [],
    );
    const copy = (key: number) => {
        setError('');
        api.pinterestCopy({ key }).then(
            () => {
                if (timer.current) clearTimeout(timer.current);
                setCopied(true);
                timer.current = setTimeout(() => setCopied(false), COPIED_MS);
            },
            (err) => setError(`${t('pinterest.copyFail')}: ${errorText(err)}`),
        );
    };
    return { copied, copy };
}

function Head() {
    const t = useT();
    const [onTop, setOnTop] = useState(false);
    const toggle = () => {
        const next = !onTop;
        api.pinterestOnTop({ on: next }).then(
            () => setOnTop(next),
            () => {},
        );
    };
    return (
        <div className="ps-head">
            <span className="ps-title">{t('pinterest.title')}</span>
            <button
                type="button"
                className="ps-icon-btn ps-home"
                title={t('pinterest.home')}
                aria-label={t('pinterest.home')}
                onClick={() => api.pinterestHome().catch(() => {})}
            >
                <Glyph d={HOUSE} />
            </button>
            <button
                type="button"
                className={`ps-icon-btn ps-on-top${onTop ? ' active' : ''}`}
                title={t(onTop ? 'pinterest.unpinWindow' : 'pinterest.pinWindow')}
                aria-label={t(onTop ? 'pinterest.unpinWindow' : 'pinterest.pinWindow')}
                aria-pressed={onTop}
                onClick={toggle}
            >
                <Glyph d={PUSH_PIN} filled={onTop} />
            </button>
        </div>
    );
}

function Chosen({ item, copied, onCopy }: { item: PinterestItem; copied: boolean; onCopy: () => void }) {
    const t = useT();
    const size = sizeLine(item.width, item.height);
    return (
        <>
            <div className="ps-stage">
                {item.thumb ? (
                    <img className="ps-image" src={item.thumb} alt={item.name} title={t('pinterest.dragHint')} draggable />
                ) : (
                    <span className="ps-no-image">{t('pinterest.noImage')}</span>
                )}
            </div>
            <div className="ps-name" title={item.name}>
                {item.name}
            </div>
            {size && <div className="ps-size">{size}</div>}
            <button type="button" className="ps-copy" disabled={!item.thumb} onClick={onCopy}>
                <Glyph d={copied ? CHECK : COPY} />
                {t(copied ? 'pinterest.copied' : 'pinterest.copy')}
            </button>
            <div className="ps-hint">{t('pinterest.howTo', { paste: platformHint('⌘V') })}</div>
        </>
    );
}

interface StripProps {
    items: PinterestItem[];
    selected: number | null;
    onSelect: (key: number) => void;
    onRemove: (key: number) => void;
}

function Strip({ items, selected, onSelect, onRemove }: StripProps) {
    const t = useT();
    return (
        <div className="ps-strip">
            {items.map((e) => (
                <div
                    key={e.key}
                    className={`ps-tile${e.key === selected ? ' selected' : ''}`}
                    title={e.name}
                    onClick={() => onSelect(e.key)}
                >
                    {e.thumb && <img src={e.thumb} alt={e.name} draggable={false} />}
                    <button
                        type="button"
                        className="ps-remove"
                        title={t('pinterest.remove')}
                        aria-label={t('pinterest.remove')}
                        onClick={(ev) => {
                            ev.stopPropagation();
                            onRemove(e.key);
                        }}
                    >
                        ×
                    </button>
                </div>
            ))}
        </div>
    );
}

export function PinterestSide() {
    const t = useT();
    const { items, loaded, selected, setSelected, error, setError, remove } = usePanel();
    const { copied, copy } = useCopy(setError);
    const current = items.find((e) => e.key === selected) ?? null;

    // The key handler reads the latest list and selection.
    const now = useRef({ items, current, copy, setSelected });
    now.current = { items, current, copy, setSelected };
    useEffect(() => {
        const commandKey = isMacShell();
        const onKey = (e: KeyboardEvent) => {
            const n = now.current;
            if (n.items.length === 0) return;
            const what = panelKey(e, commandKey);
            if (!what) return;
            e.preventDefault();
            if (what === 'copy') {
                // As the copy button, which is disabled for an entry without a thumbnail.
                if (n.current?.thumb) n.copy(n.current.key);
                return;
            }
            n.setSelected((sel) => stepSelection(n.items, sel, what === 'next' ? 1 : -1));
        };
        window.addEventListener('keydown', onKey);
        return () => window.removeEventListener('keydown', onKey);
    }, []);

    return (
        <div className="pinterest-side" data-view="pinterest-side">
            <Head />
            <div className="ps-body">
                {loaded && items.length === 0 && <div className="ps-empty">{t('pinterest.empty')}</div>}
                {current && <Chosen item={current} copied={copied} onCopy={() => copy(current.key)} />}
                {items.length > 1 && (
                    <Strip items={items} selected={selected} onSelect={setSelected} onRemove={remove} />
                )}
                {error && <div className="ps-error">{error}</div>}
            </div>
            <div className="ps-foot">
                <div>{t('pinterest.saveHint')}</div>
                <div>{t('pinterest.privacy')}</div>
                <div>{t('pinterest.copyright')}</div>
            </div>
        </div>
    );
}
