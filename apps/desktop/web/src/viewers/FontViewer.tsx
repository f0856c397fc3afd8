// The font viewer: the item's face loaded from its file, shown as a sample page, a waterfall of
// sizes, the glyph groups and the font's information, in one of five colour themes.
import {
    useCallback,
    useEffect,
    useRef,
    useState,
    type KeyboardEvent as ReactKeyboardEvent,
    type ReactNode,
} from 'react';
import { api } from '../api/api';
import { useT } from '../i18n';
import { formatCount } from '../common/format';
import { itemBaseName, readChoice, writePref, type ViewerItem } from './item';
import { fontInfo, type FontInfo } from './fontInfoCache';
import './viewers.css';

export const FONT_TABS = ['article', 'waterfall', 'glyphs', 'info'] as const;
export const FONT_THEMES = ['auto', 'light', 'dark', 'purple', 'yellow'] as const;
export type FontTab = (typeof FONT_TABS)[number];
export type FontTheme = (typeof FONT_THEMES)[number];
export const TAB_KEY = 'kesta.font.tab';
export const THEME_KEY = 'kesta.font.theme';

export const MAX_FONT_BYTES = 64 * 1024 * 1024;
export const SCALE_MIN = 31.25;
export const SCALE_MAX = 625;
export const SCALE_DEFAULT = 62.5;
export const SCALE_STEP = 31.25;
export const WATERFALL_SIZES = [72, 64, 56, 48, 38, 30, 24, 20, 16, 14, 12] as const;
const WHEEL_GAP_MS = 200;
const MEASURE_PX = 40;

export const GLYPH_GROUPS: readonly { key: string; chars: string }[] = [
    { key: 'font.g.letters', chars: 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz' },
    {
        key: 'font.g.vietnamese',
        chars:
            'ĂÂĐÊÔƠƯăâđêôơưÀẢÃÁẠẰẲẴẮẶẦẨẪẤẬÈẺẼÉẸỀỂỄẾỆÌỈĨÍỊÒỎÕÓỌỒỔỖỐỘỜỞỠỚỢÙỦŨÚỤỪỬỮỨỰỲỶỸÝỴ' +
            'àảãáạằẳẵắặầẩẫấậèẻẽéẹềểễếệìỉĩíịòỏõóọồổỗốộờởỡớợùủũúụừửữứựỳỷỹýỵ',
    },
    { key: 'font.g.digits', chars: '1234567890' },
    { key: 'font.g.symbols', chars: '‘?’“!”(%)[#]{@}/&\\<-+÷×=>®©$€£¥¢₫:;,.*' },
];

// The scale after a change: finite, on the range; anything else is the default.
export function clampScale(value: number): number {
    if (!Number.isFinite(value)) return SCALE_DEFAULT;
    return Math.min(SCALE_MAX, Math.max(SCALE_MIN, value));
}

export function fontFamilyName(item: Pick<ViewerItem, 'id' | 'mtimeMs'>): string {
    return `kesta-font-${item.id}-${item.mtimeMs}`;
}

// The browser services the viewer needs; tests give fakes, as jsdom has no fonts or layout.
export interface FaceLike {
    load(): Promise<unknown>;
}
export interface FontEnv {
    makeFace(family: string, source: string): FaceLike;
    addFace(face: FaceLike): void;
    removeFace(face: FaceLike): void;
    // The width of `text` drawn with the CSS font `font`.
    measure(text: string, font: string): number;
}

let canvas: HTMLCanvasElement | null = null;

export const browserFontEnv: FontEnv = {
    makeFace: (family, source) => new FontFace(family, source),
    addFace: (face) => document.fonts.add(face as FontFace),
    removeFace: (face) => {
        document.fonts.delete(face as FontFace);
    },
    measure: (text, font) => {
        canvas ??= document.createElement('canvas');
        const ctx = canvas.getContext('2d');
        if (!ctx) return 0;
        ctx.font = font;
        return ctx.measureText(text).width;
    },
};

// A character the face lacks falls back to the named generic family, so its width changes with
// that family; a character the face has is the same width whatever the fallback.
export function missingGlyphs(family: string, measure: FontEnv['measure']): Set<string> {
    const missing = new Set<string>();
    const at = (ch: string, generic: string) => measure(ch, `${MEASURE_PX}px "${family}", ${generic}`);
    for (const group of GLYPH_GROUPS)
        for (const ch of group.chars) {
            const mono = at(ch, 'monospace');
            if (mono !== at(ch, 'serif') || mono !== at(ch, 'sans-serif')) missing.add(ch);
        }
    return missing;
}

// The information rows in their order; empty values are left out.
export function infoRows(info: FontInfo | null, t: (key: string) => string): [string, string][] {
    if (!info) return [];
    const rows: [string, string][] = [];
    const text: [keyof FontInfo, string][] = [
        ['postscriptName', 'font.postscript'],
        ['fullName', 'font.fullName'],
        ['family', 'font.family'],
        ['style', 'font.style'],
        ['version', 'font.version'],
        ['designer', 'font.designer'],
        ['manufacturer', 'font.manufacturer'],
        ['description', 'font.description'],
        ['copyright', 'font.copyright'],
        ['trademark', 'font.trademark'],
    ];
    for (const [field, key] of text) {
        const v = info[field];
        if (typeof v === 'string' && v.trim() !== '') rows.push([t(key), v]);
    }
    if (typeof info.glyphs === 'number' && info.glyphs > 0) rows.push([t('font.glyphs'), formatCount(info.glyphs)]);
    if (typeof info.faces === 'number' && info.faces > 1) rows.push([t('font.faces'), formatCount(info.faces)]);
    if (typeof info.vietnamese === 'boolean')
        rows.push([t('font.vietnamese'), t(info.vietnamese ? 'font.viFull' : 'font.viMissing')]);
    if (typeof info.installed === 'boolean')
        rows.push([t('font.installed'), t(info.installed ? 'font.yes' : 'font.no')]);
    return rows;
}

type LoadState = 'loading' | 'ready' | 'unsupported';

interface Props {
    item: ViewerItem;
    env?: FontEnv;
}

export function FontViewer({ item, env = browserFontEnv }: Props) {
    return <FontViewerFor key={`${item.id}:${item.mtimeMs}`} item={item} env={env} />;
}

function isEditable(el: EventTarget | null, root: HTMLElement | null): HTMLElement | null {
    if (!(el instanceof HTMLElement) || !root) return null;
    const box = el.closest<HTMLElement>('[contenteditable="true"]');
    return box && root.contains(box) ? box : null;
}

function selectContents(el: HTMLElement) {
    const range = document.createRange();
    range.selectNodeContents(el);
    const sel = window.getSelection();
    sel?.removeAllRanges();
    sel?.addRange(range);
}

function leaveOnEscape(e: ReactKeyboardEvent<HTMLElement>) {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    e.currentTarget.blur();
}

function FontViewerFor({ item, env }: Required<Props>) {
    const t = useT();
    const root = useRef<HTMLDivElement>(null);
    const family = fontFamilyName(item);
    const [state, setState] = useState<LoadState>(item.size > MAX_FONT_BYTES ? 'unsupported' : 'loading');
    const [missing, setMissing] = useState<Set<string>>(() => new Set());
    const [info, setInfo] = useState<FontInfo | null>(null);
    const [tab, setTabState] = useState<FontTab>(() => readChoice(TAB_KEY, FONT_TABS));
    const [theme, setThemeState] = useState<FontTheme>(() => readChoice(THEME_KEY, FONT_THEMES));
    const [scale, setScaleState] = useState(SCALE_DEFAULT);

    const setScale = useCallback((v: number) => setScaleState(clampScale(v)), []);
    const step = useCallback((dir: 1 | -1) => setScaleState((s) => clampScale(s + dir * SCALE_STEP)), []);

    useEffect(() => {
        let live = true;
        void fontInfo(item.id, item.mtimeMs).then((v) => {
            if (live) setInfo(v);
        });
        return () => {
            live = false;
        };
    }, [item.id, item.mtimeMs]);

    useEffect(() => {
        if (item.size > MAX_FONT_BYTES) return;
        let live = true;
        let face: FaceLike;
        let added = false;
        try {
            face = env.makeFace(family, api.fontSource({ id: item.id, version: item.mtimeMs }));
        } catch {
            setState('unsupported');
            return;
        }
        face.load().then(
            () => {
                if (!live) return;
                env.addFace(face);
                added = true;
                setMissing(missingGlyphs(family, env.measure));
                setState('ready');
            },
            () => {
                if (live) setState('unsupported');
            },
        );
        return () => {
            live = false;
            if (added) env.removeFace(face);
        };
    }, [env, family, item.id, item.mtimeMs, item.size]);

    // Taken before the rest of the interface: these keys otherwise zoom the page or select all.
    useEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (!(e.ctrlKey || e.metaKey) || e.altKey) return;
            const key = e.key.toLowerCase();
            let act: (() => void) | null = null;
            if (key === '=' || key === '+') act = () => step(1);
            else if (key === '-' || key === '_') act = () => step(-1);
            else if (key === '0' || key === '9') act = () => setScale(SCALE_DEFAULT);
            else if (key === 'a') {
                const box = isEditable(e.target, root.current) ?? isEditable(document.activeElement, root.current);
                if (box) act = () => selectContents(box);
            }
            if (!act) return;
            e.preventDefault();
            e.stopImmediatePropagation();
            act();
        };
        window.addEventListener('keydown', onKey, true);
        return () => window.removeEventListener('keydown', onKey, true);
    }, [setScale, step]);

    useEffect(() => {
        const el = root.current;
        if (!el) return;
        let last = -Infinity;
        const onWheel = (e: WheelEvent) => {
            if (!(e.ctrlKey || e.metaKey || e.altKey)) return;
            e.preventDefault();
            if (Math.abs(e.deltaY) < 1) return;
            const now = Date.now();
            if (now - last < WHEEL_GAP_MS) return;
            last = now;
            step(e.deltaY < 0 ? 1 : -1);
        };
        el.addEventListener('wheel', onWheel, { passive: false });
        return () => el.removeEventListener('wheel', onWheel);
    }, [step]);

    const chooseTab = (v: FontTab) => {
        setTabState(v);
        writePref(TAB_KEY, v);
    };
    const chooseTheme = (v: FontTheme) => {
        setThemeState(v);
        writePref(THEME_KEY, v);
    };

    let body: ReactNode;
    if (tab === 'info') body = <InfoTab info={info} />;
    else if (state === 'unsupported') body = <div className="ft-message">{t('font.notSupport')}</div>;
    else if (state === 'loading') body = <div className="ft-message">{t('font.loading')}</div>;
    else if (tab === 'article') body = <ArticleTab />;
    else if (tab === 'waterfall') body = <WaterfallTab />;
    else body = <GlyphsTab missing={missing} />;

    const installed = info?.installed;
    return (
        <div
            ref={root}
            className="ft-viewer"
            data-ft-theme={theme}
            style={{ ['--ft-base' as string]: `${(16 * scale) / 100}px`, ['--ft-family' as string]: `"${family}"` }}
        >
            <div className="ft-header">
                {typeof installed === 'boolean' && (
                    <span
                        className={`ft-installed${installed ? ' on' : ''}`}
                        title={t(installed ? 'font.installed' : 'font.notInstalled')}
                    />
                )}
                <span className="ft-title">{itemBaseName(item)}</span>
                <span className="ft-psname">{info?.postscriptName || '\u00a0'}</span>
                <div className="ft-tabs" role="tablist">
                    {FONT_TABS.map((v) => (
                        <button
                            key={v}
                            role="tab"
                            aria-selected={tab === v}
                            className={tab === v ? 'on' : ''}
                            onClick={() => chooseTab(v)}
                        >
                            {t(`font.tab.${v}`)}
                        </button>
                    ))}
                </div>
                <div className="ft-themes">
                    {FONT_THEMES.map((v) => (
                        <button
                            key={v}
                            className={`ft-theme ft-theme-${v}${theme === v ? ' on' : ''}`}
                            title={t(`font.theme.${v}`)}
                            aria-pressed={theme === v}
                            onClick={() => chooseTheme(v)}
                        >
                            A
                        </button>
                    ))}
                </div>
            </div>
            <div className="ft-body">{body}</div>
            {tab !== 'info' && (
                <div className="ft-zoom">
                    <button
                        className="ft-zoom-out"
                        title={t('font.zoomOut')}
                        aria-label={t('font.zoomOut')}
                        onClick={() => step(-1)}
                    >
                        A−
                    </button>
                    <input
                        className="ft-scale"
                        type="range"
                        min={SCALE_MIN}
                        max={SCALE_MAX}
                        step={0.5}
                        value={scale}
                        onChange={(e) => setScale(Number(e.target.value))}
                    />
                    <button
                        className="ft-zoom-in"
                        title={t('font.zoomIn')}
                        aria-label={t('font.zoomIn')}
                        onClick={() => step(1)}
                    >
                        A+
                    </button>
                </div>
            )}
        </div>
    );
}

function ArticleTab() {
    const t = useT();
    return (
        <div
            className="ft-article ft-face"
            contentEditable
            suppressContentEditableWarning
            spellCheck={false}
            title={t('font.typeHint')}
            onKeyDown={leaveOnEscape}
        >
            <h1>{t('font.sample.title')}</h1>
            <p>{t('font.sample.p1')}</p>
            <p>{t('font.sample.p2')}</p>
            <blockquote>
                <i>{t('font.sample.quote')}</i>
            </blockquote>
            <p>{t('font.sample.p3')}</p>
            <p>
                <b>Zelvik</b> · <i>Zelvik</i> · <u>Zelvik</u>
            </p>
            <p>{t('font.sample.p4')}</p>
        </div>
    );
}

function WaterfallTab() {
    const t = useT();
    const rows = useRef<(HTMLDivElement | null)[]>([]);
    const fallback = t('font.sample.line');

    // The rows are edited in place; the others follow the typed text without re-rendering the
    // row under the caret.
    const onInput = (from: number) => {
        const typed = rows.current[from]?.textContent ?? '';
        const shown = typed === '' ? fallback : typed;
        rows.current.forEach((row, i) => {
            if (row && i !== from && row.textContent !== shown) row.textContent = shown;
        });
    };
    const onBlur = (i: number) => {
        const row = rows.current[i];
        if (row && row.textContent === '') row.textContent = fallback;
    };

    return (
        <div className="ft-waterfall">
            {WATERFALL_SIZES.map((size, i) => (
                <div key={size} className="ft-fall-row">
                    <span className="ft-fall-size">{size}</span>
                    <div
                        ref={(el) => {
                            rows.current[i] = el;
                        }}
                        className="ft-fall-text ft-face"
                        contentEditable
                        suppressContentEditableWarning
                        spellCheck={false}
                        title={t('font.typeHint')}
                        style={{ fontSize: `calc(var(--ft-base) * ${size} / 10)` }}
                        onInput={() => onInput(i)}
                        onBlur={() => onBlur(i)}
                        onKeyDown={leaveOnEscape}
                    >
                        {fallback}
                    </div>
                </div>
            ))}
        </div>
    );
}

function GlyphsTab({ missing }: { missing: Set<string> }) {
    const t = useT();
    return (
        <div className="ft-glyphs">
            {GLYPH_GROUPS.map((g) => (
                <section key={g.key} className="ft-group">
                    <h3>{t(g.key)}</h3>
                    <div className="ft-grid">
                        {[...g.chars].map((ch) =>
                            missing.has(ch) ? (
                                <span key={ch} className="ft-glyph ft-face missing" title={t('font.missingGlyph')}>
                                    {ch}
                                </span>
                            ) : (
                                <span key={ch} className="ft-glyph ft-face">
                                    {ch}
                                    <span className="ft-glyph-big" aria-hidden="true">
                                        {ch}
                                    </span>
                                </span>
                            ),
                        )}
                    </div>
                </section>
            ))}
        </div>
    );
}

function InfoTab({ info }: { info: FontInfo | null }) {
    const t = useT();
    return (
        <table className="ft-info">
            <tbody>
                {infoRows(info, t).map(([label, value]) => (
                    <tr key={label}>
                        <th>{label}</th>
                        <td>{value}</td>
                    </tr>
                ))}
            </tbody>
        </table>
    );
}
