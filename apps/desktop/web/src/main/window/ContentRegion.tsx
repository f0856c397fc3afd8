// The content area: toolbar, filter bar, the page or the gallery of the location, the progress
// bars, and the viewer, compare and quick look over them.
import { api } from '../../api/api';
import { AllTagsPage } from '../../all-tags/AllTagsPage';
import { Bar } from '../../filter/Bar';
import { canRunAiHere } from '../../filter/menus/logic';
import { Gallery } from '../../gallery/Gallery';
import { SubfolderStrip } from '../../gallery/SubfolderStrip';
import { Toolbar } from '../../toolbar/Toolbar';
import { CompareView } from '../compare/CompareView';
import { errorText } from '../../model/edits';
import { isPage, isSystem } from '../../model/locations';
import { ClientReviewRegion, DorskUploadBar } from '../../features/dorsk';
import { DriveProgressBar, DriveResultDialog } from '../../features/drive';
import { ScanBar } from '../ScanBar';
import type { Item } from '../../model/useItemList';
import { Viewer, viewerItem } from '../viewer/Viewer';
import { QuickLook } from '../../viewers/QuickLook';
import { dorskWindow } from './dorskWindow';
import type { WindowParts } from './parts';
import { countSource } from './countSource';
import { CullingView, CullProgressBar } from '../../features/cull';
import { windowedPlugins } from '../../features/plugins';

export function ContentRegion({ w }: { w: WindowParts }) {
    const { prefs, update, sidebar, organise, bg, dorsk, controls, content } = w;
    const { nav, filter, query, list, sel } = w.browsing;
    const loc = nav.location;
    const { compareIds, compared, setCompareIds } = w.views;
    return (
        <main className="content" data-location={nav.locationKey}>
            <Toolbar {...controls.toolbar} aiHint={content.aiHint} />
            {prefs.filterOpen && !isPage(loc) && (
                <Bar
                    filter={filter}
                    onRequestTaken={filter.takeMenuRequest}
                    pinned={prefs.filterPinned}
                    setPinned={(filterPinned) => update({ filterPinned })}
                    query={query}
                    source={countSource}
                    hideKinds={prefs.hideKinds}
                    aiAvailable={loc.kind === 'folder' || filter.aiIndex !== null}
                    sceneIds={w.cullResults.chapterIds}
                    menuContext={{
                        vfolders: sidebar.vfolders,
                        runAiHere:
                            loc.kind === 'folder' && canRunAiHere(true, filter.aiIndex, w.cull.run !== null)
                                ? () => organise.ops.aiCull(loc.id, loc.subPath ?? null, content.baseTitle)
                                : null,
                    }}
                />
            )}
            {!isPage(loc) && w.cullResults.bar}
            <LocationPage w={w} />
            {w.cull.run !== null && <CullProgressBar key={w.cull.runVersion} run={w.cull.run} t={w.t} cancel={w.cull.cancelRun} />}
            {bg.drive && <DriveProgressBar progress={bg.drive.progress} total={bg.drive.total} />}
            {bg.driveResult !== null && <DriveResultDialog payload={bg.driveResult} toast={(text) => w.toasts.show(text)} onClose={bg.closeDriveResult} />}
            {dorsk.bar && <DorskUploadBar progress={dorsk.bar.progress} total={dorsk.bar.total} />}
            <ScanBar
                error={bg.banner}
                scanning={bg.scanning}
                folders={sidebar.folders}
                warm={bg.warm}
                loading={list.loading ? { loaded: list.items.length, total: list.total } : null}
            />
            {sel.viewer !== null && <ViewerRegion w={w} />}
            {compareIds !== null && compared.length > 0 && (
                <CompareView items={compared} rate={w.edits.rateOne} label={w.edits.labelOne} close={() => setCompareIds(null)} />
            )}
            {controls.slot?.kind === 'cull' && (
                <CullingView items={list.items} start={controls.slot.payload.start} rate={w.edits.rateOne} label={w.edits.labelOne} close={controls.closeSlot} />
            )}
            {sel.quickLook !== null && <QuickLookRegion w={w} />}
        </main>
    );
}

// The client-review page, the All Tags page, or the gallery with its subfolder strip.
function LocationPage({ w }: { w: WindowParts }) {
    const { prefs, update, sidebar, organise, toasts, controls, content } = w;
    const { nav, list, sel } = w.browsing;
    const loc = nav.location;
    if (isSystem(loc, 'dorsking')) return <ClientReviewRegion w={dorskWindow(w)} />;
    if (isSystem(loc, 'allTags'))
        return (
            <AllTagsPage
                tags={sidebar.tagInfos}
                groups={sidebar.tagGroups}
                search={w.browsing.typed}
                view={prefs.tagsView}
                sort={prefs.tagSort}
                groupBy={prefs.tagGroupBy}
                setSort={(tagSort) => update({ tagSort })}
                setGroupBy={(tagGroupBy) => update({ tagGroupBy })}
                ops={organise.ops}
                toast={toasts.show}
            />
        );
    const strip = (
        <SubfolderStrip
            label={loc.kind === 'vfolder' ? 'sf.vfolders' : 'sf.folders'}
            subsKey={loc.kind === 'vfolder' ? 'sf.vsubs' : 'sf.subs'}
            cards={content.cards}
            open={prefs.subfoldersOpen}
            toggle={() => update((p) => ({ subfoldersOpen: !p.subfoldersOpen }))}
            content={content.subfolder}
            contentCount={content.totalCount}
            onOpen={(c) => nav.navigate(c.target)}
        />
    );
    return (
        <Gallery
            ref={w.gallery}
            items={list.items}
            notedIds={sidebar.notedIds}
            layout={prefs.layout}
            zoom={prefs.zoom}
            showName={prefs.showName}
            showInfo={prefs.showInfo}
            showAnno={prefs.showAnno}
            infoField={prefs.infoField}
            gridFill={prefs.gridFill}
            listCols={prefs.listCols}
            sort={prefs.sort}
            asc={prefs.asc}
            showExt={prefs.showExt}
            showExtLabel={prefs.showExtLabel}
            hoverZoom={prefs.viewerHoverZoom}
            thumbBgs={controls.thumbBgs}
            selected={sel.selection.ids}
            detailKey={w.detailTick}
            emptyText={content.emptyText}
            header={strip}
            stacks={w.cullResults.stackTops}
            onOpenStack={w.cullResults.openStackAt}
            onItemClick={sel.onItemClick}
            onDoubleClick={sel.onDoubleClick}
            onBackgroundClick={sel.onBackgroundClick}
            onBoxSelect={sel.onBoxSelect}
            onContextMenu={sel.onContextMenu}
            onBlankContextMenu={() => w.setLayoutSignal((n) => n + 1)}
            onDragStart={(i, e) => void sel.onDragStart(i, e)}
            onZoomStep={w.zoom.onZoomStep}
            onSort={w.zoom.onSort}
            onListCols={(cols) => update({ listCols: cols })}
            onWidth={w.zoom.setGalleryWidth}
        />
    );
}

// The viewer over the gallery, on the item the selection opened.
function ViewerRegion({ w }: { w: WindowParts }) {
    const { prefs, sidebar, content } = w;
    const { list, sel } = w.browsing;
    const viewerAt = sel.viewer === null ? undefined : sel.index.get(sel.viewer);
    const viewerItem = viewerAt === undefined ? null : list.items[viewerAt];
    return (
        <div className="viewer-region" data-region="viewer" data-item={sel.viewer}>
            {viewerItem && viewerAt !== undefined && (
                <Viewer
                    ref={w.viewer}
                    item={viewerItem}
                    position={viewerAt + 1}
                    total={Math.max(content.totalCount, list.items.length)}
                    neighbours={[list.items[viewerAt - 1], list.items[viewerAt + 1]].filter((it): it is Item => it !== undefined)}
                    prev={() => sel.moveViewer(viewerAt - 1)}
                    next={() => sel.moveViewer(viewerAt + 1)}
                    close={sel.closeViewer}
                    pin={(id) => void api.pinItems({ ids: [id] }).catch((err: unknown) => w.toasts.show(`${w.t('pin.failed')}: ${errorText(err)}`))}
                    notedIds={sidebar.notedIds}
                    preferences={prefs}
                    plugins={windowedPlugins(w.plugins.plugins)}
                    runPlugin={w.plugins.run}
                />
            )}
        </div>
    );
}

// The quick look over everything, on the item Space opened.
function QuickLookRegion({ w }: { w: WindowParts }) {
    const { list, sel } = w.browsing;
    const at = sel.quickLook === null ? undefined : sel.index.get(sel.quickLook);
    const item = at === undefined ? null : list.items[at];
    return (
        <div className="quicklook-region" data-region="quick-look" data-item={sel.quickLook}>
            {item && at !== undefined && (
                <QuickLook
                    item={viewerItem(item)}
                    neighbours={[list.items[at - 1], list.items[at + 1]].filter((it): it is Item => it !== undefined).map(viewerItem)}
                    hasPrev={at > 0}
                    hasNext={at + 1 < list.items.length}
                    prev={() => sel.moveQuickLook(at - 1)}
                    next={() => sel.moveQuickLook(at + 1)}
                    close={sel.closeQuickLook}
                    preferences={w.prefs}
                />
            )}
        </div>
    );
}
