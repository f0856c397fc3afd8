// The two SVG filters that tint the audio waveform picture: its luminance becomes the alpha of a
// flat colour, so one grey-scale thumbnail serves every theme and accent.
export const REST_FILTER = 'kesta-wave-rest';
export const PLAY_FILTER = 'kesta-wave-play';

type Rgb = [number, number, number];

const DEFAULT_ACCENT: Rgb = [0, 114, 239];
const SVG_NS = 'http://www.w3.org/2000/svg';

// "#0072ef", "#07e", "rgb(0, 114, 239)" or "rgba(…)"; null for anything else.
export function parseCssColor(text: string): Rgb | null {
    const s = text.trim();
    let m = /^#([0-9a-f]{6})$/i.exec(s);
    if (m) {
        const n = parseInt(m[1], 16);
        return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
    }
    m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(s);
    if (m) return [m[1], m[2], m[3]].map((d) => parseInt(d + d, 16)) as Rgb;
    m = /^rgba?\(\s*(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)[\s,]+(\d+(?:\.\d+)?)\s*(?:[,/]\s*[\d.]+%?\s*)?\)$/i.exec(s);
    if (m) {
        const c = [m[1], m[2], m[3]].map((v) => Math.min(255, Math.round(Number(v))));
        return c as Rgb;
    }
    return null;
}

export function restColour(theme: string | null): Rgb {
    return theme === 'light' ? [100, 100, 100] : [149, 149, 149];
}

export function accentColour(): Rgb {
    const value = getComputedStyle(document.documentElement).getPropertyValue('--accent');
    return parseCssColor(value) ?? DEFAULT_ACCENT;
}

export function luminanceToAlpha([r, g, b]: Rgb): string {
    const f = (v: number) => +(v / 255).toFixed(4);
    return `0 0 0 0 ${f(r)} 0 0 0 0 ${f(g)} 0 0 0 0 ${f(b)} 0.2126 0.7152 0.0722 0 0`;
}

let made = false;

function filter(svg: SVGSVGElement, id: string): SVGFEColorMatrixElement {
    const f = document.createElementNS(SVG_NS, 'filter');
    f.setAttribute('id', id);
    f.setAttribute('color-interpolation-filters', 'sRGB');
    const m = document.createElementNS(SVG_NS, 'feColorMatrix');
    m.setAttribute('type', 'matrix');
    f.appendChild(m);
    svg.appendChild(f);
    return m as SVGFEColorMatrixElement;
}

// Once per page; the colours follow the document's theme and accent attributes.
export function ensureWaveFilters(): void {
    if (made || typeof document === 'undefined') return;
    made = true;
    const svg = document.createElementNS(SVG_NS, 'svg') as SVGSVGElement;
    svg.setAttribute('width', '0');
    svg.setAttribute('height', '0');
    svg.setAttribute('aria-hidden', 'true');
    svg.style.position = 'absolute';
    const rest = filter(svg, REST_FILTER);
    const play = filter(svg, PLAY_FILTER);
    const refresh = () => {
        const root = document.documentElement;
        rest.setAttribute('values', luminanceToAlpha(restColour(root.getAttribute('data-theme'))));
        play.setAttribute('values', luminanceToAlpha(accentColour()));
    };
    refresh();
    document.body.appendChild(svg);
    if (typeof MutationObserver !== 'undefined')
        new MutationObserver(refresh).observe(document.documentElement, {
            attributes: true,
            attributeFilter: ['data-theme', 'data-accent'],
        });
}
