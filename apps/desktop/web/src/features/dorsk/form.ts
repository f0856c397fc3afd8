// The album dialog's form and the create request it makes. The application checks the request
// again (title, code, rule, tags), so this only shapes what the user chose.
import type { CreateRequest, PackageCatalog, SelectionRule, Watermark, WelcomeDefaults } from '../../api/contract.gen';

export const KINDS = ['wedding', 'fashion', 'other'] as const;
export type AlbumKind = (typeof KINDS)[number];
export const RULES = ['none', 'min', 'max', 'range', 'exact'] as const;
export type RuleKind = (typeof RULES)[number];
export const DOWNLOADS = ['off', '1000', '2048'] as const;
export const DEFAULT_PICKED_TAG = 'Khách thả tim';
export const DEFAULT_EXPIRY_DAYS = 30;
export const CURRENCY = 'VND';
const DAY_MS = 86_400_000;

export interface AlbumForm {
    title: string;
    kind: AlbumKind;
    welcome: string;
    tierId: string | null;
    rule: RuleKind;
    min: string;
    max: string;
    allowRating: boolean;
    allowRegions: boolean;
    allowNotes: boolean;
    clientTags: string;
    download: string;
    expiryDays: string | null;
    code: string;
    printLimit: string;
    useWatermark: boolean;
    showNames: boolean;
    pickedTag: string;
    coverId: number | null;
}

export function initialForm(title: string, welcome: WelcomeDefaults | undefined): AlbumForm {
    return {
        title,
        kind: 'wedding',
        welcome: welcome?.wedding ?? '',
        tierId: null,
        rule: 'none',
        min: '',
        max: '',
        allowRating: true,
        allowRegions: true,
        allowNotes: true,
        clientTags: '',
        download: 'off',
        expiryDays: String(DEFAULT_EXPIRY_DAYS),
        code: '',
        printLimit: '',
        useWatermark: false,
        showNames: false,
        pickedTag: DEFAULT_PICKED_TAG,
        coverId: null,
    };
}

const whole = (text: string): number | null => {
    if (text.trim() === '') return null;
    const n = Number(text);
    return Number.isInteger(n) ? n : NaN;
};

export const PRINT_LIMIT_MAX = 5000;

// A print-limit field: empty is no number at all (never 0, which lets the client mark nothing);
// `limit` is null when the text is not a whole number.
export function printLimitOf(text: string): { empty: true } | { empty: false; limit: number | null } {
    const n = whole(text);
    if (n === null) return { empty: true };
    return { empty: false, limit: Number.isNaN(n) ? null : n };
}

export const inPrintRange = (n: number): boolean => n >= 0 && n <= PRINT_LIMIT_MAX;

function ruleOf(f: AlbumForm): SelectionRule {
    const min = whole(f.min);
    const max = whole(f.max);
    switch (f.rule) {
        case 'none':
            return { kind: 'none' };
        case 'min':
            return { kind: 'min', min };
        case 'max':
            return { kind: 'max', max };
        case 'range':
            return { kind: 'range', min, max };
        case 'exact':
            return { kind: 'exact', min, max: min };
    }
}

// Client tag names, one per comma, blanks dropped; their ids are their place.
function tagsOf(text: string) {
    return text
        .split(',')
        .map((s) => s.trim())
        .filter((s) => s !== '')
        .map((name, i) => ({ id: `t${i + 1}`, name, color: null }));
}

export interface RequestContext {
    catalog: PackageCatalog | null;
    watermark: Watermark | null;
    source: unknown;
    nowMs: number;
}

export function buildRequest(f: AlbumForm, c: RequestContext): CreateRequest {
    const tiers = c.catalog?.tiers ?? [];
    const tier = tiers.find((t) => t.id === f.tierId) ?? null;
    const days = f.expiryDays === null ? null : whole(f.expiryDays);
    const limit = printLimitOf(f.printLimit);
    const code = f.code.trim();
    const welcome = f.welcome.trim();
    return {
        album: {
            title: f.title.trim(),
            accessCode: code === '' ? null : code,
            selectionRule: ruleOf(f),
            package: {
                includedCount: tier ? tier.includedCount : null,
                extraPrice: c.catalog?.extraPrice ?? 0,
                currency: CURRENCY,
                tiers,
                tierId: tier ? tier.id : null,
            },
            permissions: {
                rating: f.allowRating,
                tags: tagsOf(f.clientTags),
                regions: f.allowRegions,
                photoNotes: f.allowNotes,
                generalNote: true,
                download: f.download,
            },
            theme: 'light',
            watermarked: f.useWatermark && c.watermark !== null,
            showFileNames: f.showNames,
            expiresAt: days === null || Number.isNaN(days) ? null : c.nowMs + days * DAY_MS,
            printLimit: limit.empty ? null : limit.limit,
            kind: f.kind,
            welcome: welcome === '' ? null : f.welcome,
        },
        kesta: { pickedTag: f.pickedTag.trim() === '' ? DEFAULT_PICKED_TAG : f.pickedTag.trim() },
        watermark: f.useWatermark ? c.watermark : null,
        source: (c.source ?? null) as CreateRequest['source'],
        coverItemId: f.coverId,
    };
}

const CODE_LETTERS = 'abcdefghjkmnpqrstuvwxyz23456789';

// A code the client can read aloud (no 0/o, 1/l/i); bytes past the last whole round of letters
// are drawn again so that every letter is as likely.
export function randomCode(length = 6): string {
    const limit = 256 - (256 % CODE_LETTERS.length);
    let out = '';
    const bytes = new Uint8Array(16);
    while (out.length < length) {
        crypto.getRandomValues(bytes);
        for (const b of bytes) if (b < limit && out.length < length) out += CODE_LETTERS[b % CODE_LETTERS.length];
    }
    return out;
}
