// The command API module: the page's whole vocabulary of calls to the application and of the
// events it hears. Its members come from the generated module (`contract.gen.ts`, which the build
// writes from the backend's command table, contracts and declared events: `make contract`): one
// member per command, camel-cased (`set_rating_many` is `api.setRatingMany({ ids, rating })`),
// sending the open library's key exactly when the command's row takes it, and one `on…` member
// per event (`scan-progress` is `api.onScanProgress(cb)`), typed by the event's payload. The few
// members that shape their arguments or answers, or go by another name, are `custom.ts`'s. A new
// command or event reaches the page by declaring it in the backend and rebuilding (or `make
// contract`); tsc then shows every view that must follow a changed record. A new view imports
// `api` (or the main window's `data`, which records edits for undo) and reads refusals by their
// codes (`isRefusal`, `refusalCode` in `refusals.ts`), never by their texts. The few calls the
// lock screen makes before the first unlock live in `shell.ts`, which `api` includes.
//
// The module keeps the key of the library that the interface believes open and adds it as `lib`
// to every library-bound call, so that the application refuses a call meant for a library that
// has since been switched away.
import { transport, type DialogOptions, type Unlisten } from '../transport';
import { translate } from '../i18n';
import { isRefusal, REFUSAL } from './refusals';
import {
    COMMANDS,
    EVENTS,
    type AnswerOf,
    type CommandName,
    type EventName,
    type ItemQuery,
    type PayloadOf,
} from './contract.gen';
import { customMembers } from './custom';
import { listenTo, plain, plainCall, shellApi, type ArgsOf, type Member, type Wire } from './shell';

export type { ArgsOf, Member };

let currentKey = '';

interface LibraryEntry {
    key?: unknown;
    current?: unknown;
}

function keyOfCurrent(answer: unknown): string {
    if (!Array.isArray(answer)) return '';
    const cur = (answer as LibraryEntry[]).find((e) => e && e.current === true);
    return cur && typeof cur.key === 'string' ? cur.key : '';
}

async function fetchCurrentKey(): Promise<string> {
    const answer = await transport().invoke('list_libraries', { lib: currentKey });
    return keyOfCurrent(answer);
}

// The start-up fetch: every library-bound call but list_libraries waits until it has settled.
const startup: Promise<void> = fetchCurrentKey().then(
    (key) => {
        currentKey = key;
    },
    () => {
        // The key stays empty; a refused call below asks again.
    },
);

// When the start-up fetch failed, calls go out with an empty key and are refused as switched,
// and no "library-switched" event will ever come to repair that. A refusal while the key is
// empty therefore asks list_libraries again, no more often than the back-off allows, and sends
// the refused call once more when a key came back (the refusal happens before any work).
const RETRY_MIN_MS = 1000;
const RETRY_MAX_MS = 60000;
let refetch: Promise<boolean> | null = null;
let retryDelay = RETRY_MIN_MS;
let nextRetryAt = 0;

function recoverKey(): Promise<boolean> {
    if (currentKey !== '') return Promise.resolve(true);
    if (refetch) return refetch;
    if (Date.now() < nextRetryAt) return Promise.resolve(false);
    refetch = fetchCurrentKey()
        .then(
            (key) => {
                if (currentKey === '') currentKey = key;
                return currentKey !== '';
            },
            () => false,
        )
        .then((ok) => {
            if (ok) {
                retryDelay = RETRY_MIN_MS;
                nextRetryAt = 0;
            } else {
                nextRetryAt = Date.now() + retryDelay;
                retryDelay = Math.min(retryDelay * 2, RETRY_MAX_MS);
            }
            refetch = null;
            return ok;
        });
    return refetch;
}

// The page builds its queries with the filter model's own, looser records; the application
// reads them as its ItemQuery.
export function asItemQuery(query: Record<string, unknown>): ItemQuery {
    return query as unknown as ItemQuery;
}

export function currentLibraryKey(): string {
    return currentKey;
}

// The library-bound call: waits for the start-up fetch (unless it is list_libraries itself) and
// sends the caller's arguments with `lib` set last to the current key.
export async function callWithLib<K extends CommandName>(cmd: K, args?: ArgsOf<K>): Promise<AnswerOf<K>> {
    if (cmd !== 'list_libraries') await startup;
    const withKey = (key: string) => {
        const { lib: _given, ...rest } = (args ?? {}) as Wire;
        return { ...rest, lib: key };
    };
    const sentKey = currentKey;
    try {
        return (await transport().invoke(cmd, withKey(sentKey))) as AnswerOf<K>;
    } catch (err) {
        // The application refuses a call whose `lib` is not the open library's key.
        if (sentKey === '' && isRefusal(err, REFUSAL.libSwitched) && cmd !== 'list_libraries' && (await recoverKey()))
            return (await transport().invoke(cmd, withKey(currentKey))) as AnswerOf<K>;
        throw err;
    }
}

function bound<K extends CommandName>(cmd: K): Member<K> {
    return ((args?: ArgsOf<K>) => callWithLib(cmd, args)) as Member<K>;
}

// One member per command of the table, by its generated name.
type CommandMembers = { [K in CommandName as (typeof COMMANDS)[K]['member']]: Member<K> };

// An event's member: the callback takes the payload, or nothing for an event without one.
type EventMember<E extends EventName> = (typeof EVENTS)[E]['payload'] extends true
    ? (cb: (payload: PayloadOf<E>) => void) => Unlisten
    : (cb: () => void) => Unlisten;
type EventMembers = { [E in EventName as (typeof EVENTS)[E]['member']]: EventMember<E> };

function commandMembers(): CommandMembers {
    const out: Record<string, unknown> = {};
    for (const name of Object.keys(COMMANDS) as CommandName[]) {
        const row = COMMANDS[name];
        out[row.member] = row.lib ? bound(name) : plain(name);
    }
    return out as CommandMembers;
}

function eventMembers(): EventMembers {
    const out: Record<string, unknown> = {};
    for (const name of Object.keys(EVENTS) as EventName[]) {
        out[EVENTS[name].member] = EVENTS[name].payload
            ? (cb: (payload: PayloadOf<typeof name>) => void): Unlisten => listenTo(name, cb)
            : (cb: () => void): Unlisten => listenTo(name, () => cb());
    }
    return out as EventMembers;
}

const generated = { ...commandMembers(), ...eventMembers() };

// Picks one path: a cancelled dialog, or one that answers several paths, yields null.
function onePath(answer: unknown): string | null {
    if (typeof answer === 'string') return answer;
    if (Array.isArray(answer) && answer.length === 1 && typeof answer[0] === 'string') return answer[0];
    return null;
}

async function pick(kind: 'open' | 'save', options: DialogOptions): Promise<string | null> {
    return onePath(await transport().dialog(kind, Object.freeze(options)));
}

function addressPath(id: unknown): string {
    return encodeURIComponent(String(id));
}

function keyParam(): string {
    return encodeURIComponent(currentKey);
}

interface PluginRecord {
    manifest?: { id?: string; inspector?: { entry?: string } | null };
    id?: string;
    inspector?: { entry?: string } | null;
}

// The payloads of the events other views name, as the generated module declares them.
export type Progress = PayloadOf<'copy-progress'>;
export type CullPackProgress = PayloadOf<'cull-pack-progress'>;
export type MergeDone = PayloadOf<'merge-done'>;

// A picture's address: the item, the asked size and the version that busts the cache.
export interface Picture {
    id: number | string;
    size: number | string;
    version: unknown;
}

export interface PictureTile {
    id: number | string;
    col: number;
    row: number;
    version: unknown;
}

export interface Media {
    id: number | string;
    version: unknown;
}

const IMAGE_EXTENSIONS = [
    'png', 'jpg', 'jpeg', 'heic', 'heif', 'tif', 'tiff', 'webp', 'gif', 'bmp', 'psd',
    'arw', 'cr2', 'cr3', 'nef', 'raf', 'dng',
];

export const api = {
    ...generated,
    ...shellApi,
    ...customMembers({
        withLib: callWithLib,
        plain: plainCall,
        listen: listenTo,
        memberOf: (cmd) => generated[COMMANDS[cmd].member as keyof CommandMembers] as never,
        takeKey: (key) => {
            currentKey = key;
        },
    }),

    // Native dialogs.
    pickFolder: () => pick('open', { directory: true, multiple: false }),
    pickKestaLibrary: () =>
        pick('open', {
            directory: false,
            multiple: false,
            title: translate('pick.kesta'),
            filters: [{ name: translate('pick.libraryFilter'), extensions: ['sqlite'] }],
        }),
    pickSavePath: (defaultPath: string) =>
        pick('save', { defaultPath, filters: [{ name: 'JPEG', extensions: ['jpg'] }] }),
    pickWatermarkImage: () =>
        pick('open', { directory: false, multiple: false, filters: [{ name: 'PNG', extensions: ['png'] }] }),
    pickIconImage: () =>
        pick('open', {
            directory: false,
            multiple: false,
            title: translate('libicon.pick'),
            filters: [{ name: translate('libicon.filter'), extensions: IMAGE_EXTENSIONS }],
        }),
    pickPluginFile: () =>
        pick('open', {
            directory: false,
            multiple: false,
            filters: [{ name: 'Zelvik Ateln plugin', extensions: ['zkplugin'] }],
        }),
    dorskPickLogo: async (): Promise<AnswerOf<'dorsk_brand_logo'> | null> => {
        const path = await pick('open', {
            directory: false,
            multiple: false,
            filters: [{ name: 'Logo', extensions: ['png', 'jpg', 'jpeg', 'webp'] }],
        });
        return path === null ? null : plainCall('dorsk_brand_logo', { path });
    },

    // Addresses; they read the key now and do not wait for the start-up fetch.
    thumbUrl: ({ id, size, version }: Picture) =>
        `${transport().schemeUrl('thumb', addressPath(id))}?s=${size}&v=${version}&l=${keyParam()}`,
    previewUrl: ({ id, size, version }: Picture) =>
        `${transport().schemeUrl('preview', addressPath(id))}?s=${size}&v=${version}&l=${keyParam()}`,
    // One 512-pixel tile of a large picture's own pixels (column and row from the top left).
    tileUrl: ({ id, col, row, version }: PictureTile) =>
        `${transport().schemeUrl('preview', addressPath(id))}?t=${col}-${row}&v=${version}&l=${keyParam()}`,
    mediaUrl: ({ id, version }: Media) => `${transport().schemeUrl('media', addressPath(id))}?v=${version}&l=${keyParam()}`,
    fontSource: (m: Media) => `url("${api.mediaUrl(m)}")`,
    // Where a plug-in's inspector page is shown, always on the plug-in's own origin: in the window
    // its own web view at kplugin://<id>/, in serve mode a frame whose address the application
    // gives once the view exists (null before).
    pluginFrameSource: async (plugin: PluginRecord): Promise<{ src: string } | null> => {
        const manifest = plugin.manifest ?? plugin;
        const id = manifest.id ?? '';
        const t = transport();
        if (t.pluginFrame) {
            const src = await t.pluginFrame(id);
            return src === null ? null : { src };
        }
        return { src: `kplugin://${id}/${manifest.inspector?.entry ?? ''}` };
    },
    // Whether the page frames plug-in inspector pages itself (serve mode).
    pluginFramesInPage: (): boolean => transport().pluginFrame !== undefined,
};

export type Api = typeof api;
