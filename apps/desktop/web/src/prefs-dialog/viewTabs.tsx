// The tabs over the interface's own preferences: General, Sidebar, Controls, Viewer,
// Notification and Video.
import { ACCENTS, UI_ZOOMS, accentSwatch } from '../prefs/store';
import { Switch, choiceRow, heading, keyRow, prefChoice, prefSwitch, type Row, type Tab, type TabContext } from './rows';

// Each language is named in itself.
const LANGUAGES = [
    { value: 'en', label: 'English' },
    { value: 'vi', label: 'Tiếng Việt' },
];

const THEMES: [string, string, boolean?][] = [
    ['auto', 'pf.auto', true],
    ['light', 'pf.light'],
    ['lightgrey', 'pf.lightGrey', true],
    ['gray', 'pf.gray'],
    ['dark', 'pf.dark'],
    ['blue', 'pf.blue', true],
    ['purple', 'pf.purple', true],
];

// A backend switch: dimmed until its value is known (or when the computer cannot do it).
function backendSwitch(ctx: TabContext, id: string, label: string, value: boolean | null, set: (on: boolean) => void, extra: Partial<Row> = {}): Row {
    return {
        id,
        label,
        dim: value === null ? 'pf.whyLoading' : null,
        control: <Switch label={ctx.t(label)} on={value === true} disabled={value === null} onChange={() => set(!value)} />,
        ...extra,
    };
}

function accentRow(ctx: TabContext): Row {
    const { prefs, update, t } = ctx;
    return {
        id: 'accent',
        label: 'pf.accent',
        hint: `accent.${(ACCENTS as readonly string[]).includes(prefs.accent) ? prefs.accent : 'zelvik'}`,
        control: (
            <div className="pf-swatches" role="radiogroup" aria-label={t('pf.accent')}>
                {ACCENTS.map((id) => (
                    <button
                        key={id}
                        type="button"
                        role="radio"
                        aria-checked={prefs.accent === id}
                        aria-label={t(`accent.${id}`)}
                        title={t(`accent.${id}`)}
                        className={`pf-swatch${prefs.accent === id ? ' on' : ''}`}
                        style={{ background: accentSwatch(id, prefs.theme) }}
                        onClick={() => update({ accent: id })}
                    />
                ))}
            </div>
        ),
    };
}

function general(ctx: TabContext): Row[] {
    const { prefs, update, t, backend, actions } = ctx;
    const tr = backend.transparency;
    return [
        accentRow(ctx),
        prefChoice(ctx, 'theme', 'pf.theme', 'theme', THEMES),
        choiceRow(ctx, 'lang', 'pf.langLabel', prefs.lang, LANGUAGES, (v) => ctx.setLanguage(v === 'en' ? 'en' : 'vi')),
        choiceRow(
            ctx,
            'dropToSource',
            'pf.dropToSource',
            prefs.dropToSource ?? 'ask',
            [
                { value: 'ask', label: t('pf.drop.ask') },
                { value: 'copy', label: t('pf.copy') },
                { value: 'move', label: t('cps.move') },
            ],
            (v) => update({ dropToSource: v as 'ask' | 'copy' | 'move' }),
        ),
        choiceRow(
            ctx,
            'uiZoom',
            'pf.zoomLevel',
            String(prefs.uiZoom),
            UI_ZOOMS.map((z) => ({ value: String(z), label: `${z} %` })),
            (v) => update({ uiZoom: Number(v) }),
        ),
        heading('layout', 'pf.layout'),
        // Choosing a position also brings the inspector back.
        choiceRow(
            ctx,
            'insPos',
            'pf.insPos',
            prefs.inspectorPos,
            [
                { value: 'side', label: t(prefs.swapSides ? 'pf.insPos.left' : 'pf.insPos.right') },
                { value: 'bottom', label: t('pf.insPos.bottom') },
            ],
            (v) => update({ inspectorPos: v === 'bottom' ? 'bottom' : 'side', showInspector: true }),
        ),
        prefSwitch(ctx, 'swapSides', 'pf.swapSides', 'swapSides'),
        backendSwitch(ctx, 'autostart', 'pf.launchAutomaticallyOnLogin', backend.autostart, actions.setAutostart),
        prefSwitch(ctx, 'menuIcon', 'pf.showMenuIcon', 'menuIcon'),
        {
            id: 'transparency',
            label: 'pf.enableTransparencyEffects',
            dim: tr === null ? 'pf.whyLoading' : tr.supported ? null : 'pf.whyUnsupported',
            control: (
                <Switch
                    label={t('pf.enableTransparencyEffects')}
                    on={tr?.on === true}
                    disabled={!tr || !tr.supported}
                    onChange={() => tr && actions.setTransparency(!tr.on)}
                />
            ),
        },
        heading('soundEffects', 'pf.soundEffects'),
        prefSwitch(ctx, 'soundDeleteFolder', 'pf.deleteFolder', 'soundDeleteFolder', { indent: true }),
        prefSwitch(ctx, 'soundDeleteItem', 'pf.deleteItem', 'soundDeleteItem', { indent: true }),
        prefSwitch(ctx, 'soundExtension', 'scope.ext', 'soundExtension', { indent: true }),
        prefSwitch(ctx, 'soundScreenshot', 'pf.screenshot', 'soundScreenshot', { indent: true }),
        heading('collectSettings', 'pf.collectSettings'),
        prefSwitch(ctx, 'collectAsk', 'pf.askWhereToSaveWhen', 'collectAsk', { indent: true, hint: 'pf.chooseTheDownloadFolderIn' }),
        prefSwitch(ctx, 'collectAskScreenshot', 'pf.askWhereToSaveWhen2', 'collectAskScreenshot', { indent: true, hint: 'ss.askHint' }),
        prefSwitch(ctx, 'autoSelect', 'pf.autoSelectItemsAfterImport', 'autoSelect'),
        backendSwitch(ctx, 'iptc', 'pf.convertIptcAttributesAsTags', backend.iptc, actions.setIptc, { hint: 'pf.iptcHint' }),
        prefSwitch(ctx, 'notifyDuplicates', 'pf.notifyWhenImportingDuplicates', 'notifyDuplicates'),
        prefSwitch(ctx, 'showCounts', 'pf.showCountOnTheSidebar', 'showCounts'),
        prefChoice(
            ctx,
            'dropMode',
            'pf.whenDroppingFiles',
            'dropMode',
            [
                ['ask', 'pf.alwaysAsk'],
                ['inplace', 'pf.readInPlace'],
                ['copy', 'pf.copy'],
            ],
            prefs.copyDest
                ? { hint: 'pf.copyDestHint', hintValues: { dest: prefs.copyDest } }
                : { hint: 'pf.copyYouChooseTheStorage' },
        ),
    ];
}

const SIDEBAR_ENTRIES: [string, string][] = [
    ['all', 'sys.all'],
    ['uncategorized', 'sys.uncategorized'],
    ['untagged', 'sys.untagged'],
    ['random', 'sys.random'],
    ['dorsking', 'sys.dorsking'],
    ['allTags', 'sys.allTags'],
    ['trash', 'sys.trash'],
    ['quickAccess', 'pf.quickAccess'],
    ['smartFolders', 'pf.smartFolder'],
    ['folders', 'pf.folder'],
];
const ALWAYS_SHOWN = ['all', 'allTags'];

function sidebar(ctx: TabContext): Row[] {
    const hidden = ctx.prefs.sidebarHidden;
    return [
        heading('showTheseItems', 'pf.showTheseItemsInThe'),
        ...SIDEBAR_ENTRIES.map(([key, label]): Row => {
            const fixed = ALWAYS_SHOWN.includes(key);
            const on = fixed || !hidden.includes(key);
            return {
                id: `sidebar-${key}`,
                label,
                control: (
                    <Switch
                        label={ctx.t(label)}
                        on={on}
                        disabled={fixed}
                        onChange={() =>
                            ctx.update((p) => ({
                                sidebarHidden: on ? [...p.sidebarHidden, key] : p.sidebarHidden.filter((k) => k !== key),
                            }))
                        }
                    />
                ),
            };
        }),
    ];
}

const spacebar = (ctx: TabContext) =>
    prefChoice(ctx, 'spaceMode', 'pf.spacebarBehavior', 'spaceMode', [
        ['preview', 'pf.preview'],
        ['quicklook', 'pf.quickLook', true],
        ['scroll', 'pf.scrollList'],
    ]);
const wheel = (ctx: TabContext) =>
    prefChoice(ctx, 'viewerWheel', 'pf.mouseWheelBehavior', 'viewerWheel', [
        ['paging', 'pf.prevNext'],
        ['scroll', 'pf.verticalScroll'],
        ['zoom', 'pf.zoomInOut'],
    ]);
const doubleClick = (ctx: TabContext) =>
    prefChoice(ctx, 'doubleClick', 'pf.itemDoubleClick', 'doubleClick', [
        ['default', 'pf.openWithDefaultApp'],
        ['view', 'pf.viewInKesta'],
    ]);
const hoverZoom = (ctx: TabContext, hint?: string) => prefSwitch(ctx, 'hoverZoom', 'pf.hoverZoom', 'viewerHoverZoom', hint ? { hint } : {});

export function keyboardRows(ctx: TabContext): Row[] {
    return [
        spacebar(ctx),
        heading('fixedKeys', 'sc.fixedHint'),
        keyRow('k-select', 'pf.selectNextPreviousItem', '← → ↑ ↓'),
        keyRow('k-open', 'pf.openItemDetail', 'Enter'),
        keyRow('k-quick', 'pf.quickPreview', 'Space'),
        keyRow('k-viewer', 'sc.prevNextViewer', '← → / A D'),
        keyRow('k-close', 'sc.exitViewer', 'Esc'),
        keyRow('k-rating', 'info.rating', '0 – 5'),
        keyRow('k-labels', 'sc.labels', '6 – 9'),
        keyRow('k-zoom', 'pf.zoomThumbnails', '+ / −'),
        keyRow('k-back', 'sc.historyBack', 'Backspace'),
        heading('seeShortcuts', 'sc.seeShortcuts'),
    ];
}

export function mouseRows(ctx: TabContext): Row[] {
    return [
        wheel(ctx),
        hoverZoom(ctx),
        doubleClick(ctx),
        prefChoice(ctx, 'middleBtn', 'pf.wheelButtonBehavior', 'viewerMiddleBtn', [
            ['none', 'pf.wheelDefault'],
            ['openNewWindow', 'pf.openInNewWindow'],
        ]),
        heading('fixedMouse', 'sc.fixedHint'),
        keyRow('m-zoom', 'pf.zoomThumbnails', 'Alt / Ctrl + wheel'),
        { id: 'm-pinch', label: 'pf.zoomThumbnailsTrackpad', control: <kbd className="pf-kbd">{ctx.t('pf.pinch')}</kbd> },
        keyRow('m-viewer', 'pf.zoomInTheViewer', 'Alt + wheel'),
    ];
}

function viewer(ctx: TabContext): Row[] {
    const p = ctx.prefs;
    return [
        doubleClick(ctx),
        prefChoice(ctx, 'defaultSize', 'pf.defaultImageSize', 'viewerDefaultSize', [
            ['100', 'pf.originalSize'],
            ['auto', 'pf.smartZoom'],
        ]),
        prefSwitch(ctx, 'rememberPos', 'pf.rememberLastViewedPositions', 'viewerRememberPos'),
        spacebar(ctx),
        wheel(ctx),
        prefChoice(
            ctx,
            'middleBtn',
            'pf.wheelButtonBehavior',
            'viewerMiddleBtn',
            [
                ['none', 'pf.wheelDefault'],
                ['openNewWindow', 'pf.openInNewWindow'],
                ['plugin', 'pf.runPlugin', true],
            ],
            p.viewerMiddleBtn === 'openNewWindow' ? { hint: 'pf.openInNewWindowHint' } : {},
        ),
        prefChoice(ctx, 'render', 'pf.zooming', 'viewerRender', [
            ['smooth', 'pf.smooth'],
            ['pixelated', 'pf.pixelated'],
        ]),
        prefChoice(
            ctx,
            'transparency',
            'pf.transparentAreaDisplay',
            'viewerTransparency',
            [
                ['hide', 'pf.noGrid'],
                ['show', 'pf.grid'],
            ],
            p.viewerTransparency === 'show' ? { hint: 'pf.transparentGridHint' } : {},
        ),
        hoverZoom(ctx, 'pf.hoverZoomHint'),
        prefChoice(ctx, 'sidebarDouble', 'pf.sidebarDoubleClick', 'sidebarDouble', [
            ['expand', 'pf.expandCollapse'],
            ['rename', 'm.rename'],
        ]),
    ];
}

function notification(ctx: TabContext): Row[] {
    const ai = ctx.backend.autoImport;
    return [
        heading('popUp', 'pf.popUp'),
        prefSwitch(ctx, 'notifyExtension', 'pf.notifyWhenItemsAreAdded', 'notifyExtension', { indent: true }),
        prefSwitch(ctx, 'notifyScreenshot', 'pf.notifyWhenAScreenshotIs', 'notifyScreenshot', { indent: true }),
        heading('sound', 'pf.sound'),
        prefSwitch(ctx, 'soundExtension', 'pf.playASoundWhenItems', 'soundExtension', { indent: true }),
        prefSwitch(ctx, 'soundScreenshot', 'pf.playASoundWhenA', 'soundScreenshot', { indent: true }),
        {
            id: 'autoImportNotify',
            label: 'pf.notifyWhenAutoImportAdds',
            dim: ai === null ? 'pf.whyLoading' : null,
            control: (
                <Switch
                    label={ctx.t('pf.notifyWhenAutoImportAdds')}
                    on={ai ? ai.notify : true}
                    disabled={ai === null}
                    onChange={() => ai && ctx.actions.saveAutoImport({ ...ai, notify: !ai.notify })}
                />
            ),
        },
    ];
}

function video(ctx: TabContext): Row[] {
    return [
        prefSwitch(ctx, 'videoAutoplay', 'pf.autoplay', 'videoAutoplay'),
        prefSwitch(ctx, 'videoHoverPlay', 'pf.hoverPreview', 'videoHoverPlay'),
        prefSwitch(ctx, 'videoLoopShort', 'pf.loopClipsShorterThan30', 'videoLoopShort'),
        prefSwitch(ctx, 'videoRememberPos', 'pf.rememberLastPlaybackPosition', 'videoRememberPos'),
        prefSwitch(ctx, 'videoStretch', 'pf.stretchVideoToFitWindow', 'videoStretch'),
    ];
}

export const VIEW_TABS: Record<string, Tab> = {
    general: { id: 'general', rows: general },
    sidebar: { id: 'sidebar', rows: sidebar },
    controls: { id: 'controls', rows: (ctx) => [...keyboardRows(ctx), ...mouseRows(ctx)] },
    viewer: { id: 'viewer', rows: viewer },
    notification: { id: 'notification', rows: notification },
    video: { id: 'video', rows: video },
};
