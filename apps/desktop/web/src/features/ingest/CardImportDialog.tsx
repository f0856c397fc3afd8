// The card-import setup: without a root it lists the cards (or takes a folder); with one it shows
// the card, edits the show, destinations, clock, segments, naming and options, and starts the copy.
import { useEffect, useState } from 'react';
import { useT } from '../../i18n';
import { Modal } from '../../shortcuts/Modal';
import { CardBlock, CardNotes, CheckCopies } from './CardBlock';
import { ClockOffset } from './ClockOffset';
import type { CardEntry, IngestApi } from './ingestApi';
import { Segments } from './Segments';
import {
    DEFAULT_FILE_TEMPLATE,
    DEFAULT_FOLDER_TEMPLATE,
    MERGE_FILE_TEMPLATE,
    MERGE_FOLDER_TEMPLATE,
    problemKey,
    startLabelKey,
    type Settings,
} from './setup';
import { TemplateField } from './TemplateField';
import { useSetup, type SetupModel, type Started } from './useSetup';

export const PICKER_WIDTH = 420;
export const SETUP_WIDTH = 580;

interface PickerProps {
    ingest: IngestApi;
    onPick: (root: string) => void;
    onClose: () => void;
}

function Picker({ ingest, onPick, onClose }: PickerProps) {
    const t = useT();
    const [cards, setCards] = useState<CardEntry[] | null>(null);
    useEffect(() => {
        let live = true;
        ingest.listCards().then(
            (list) => live && setCards(Array.isArray(list) ? list : []),
            () => live && setCards([]),
        );
        return () => {
            live = false;
        };
    }, [ingest]);
    const pickFolder = async () => {
        const path = await ingest.pickFolder().catch(() => null);
        if (path) onPick(path);
    };
    return (
        <Modal title={t('ig.pickTitle')} width={PICKER_WIDTH} onClose={onClose}>
            {cards === null ? null : cards.length === 0 ? (
                <div className="modal-muted">{t('ig.noCard')}</div>
            ) : (
                <div className="ig-cards">
                    {cards.map((c) => (
                        <button key={c.root} className="modal-row ig-card-row" title={c.root} onClick={() => onPick(c.root)}>
                            {c.label}
                        </button>
                    ))}
                </div>
            )}
            <div className="modal-foot">
                <button className="btn" onClick={() => void pickFolder()}>
                    {t('ig.pickFolder')}
                </button>
                <span className="ig-grow" />
                <button className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
            </div>
        </Modal>
    );
}

function Destinations({ m, ingest }: { m: SetupModel; ingest: IngestApi }) {
    const t = useT();
    const s = m.settings!;
    const [first, second] = [s.dests[0], s.dests[1]];
    const choose = async (i: 0 | 1) => {
        const path = await ingest.pickFolder().catch(() => null);
        if (path) m.setDest(i, path);
    };
    return (
        <div className="ig-section">
            <div className="ig-row">
                <span className="ig-label">{t('ig.dest1')}</span>
                <span className="ig-path" title={first}>
                    {first ?? t('ig.none')}
                </span>
                <button className="btn" onClick={() => void choose(0)}>
                    {t('ig.choose')}
                </button>
            </div>
            <div className="ig-hint">{t('ig.dest1Hint')}</div>
            <div className="ig-row">
                <span className="ig-label">{t('ig.dest2')}</span>
                <span className="ig-path" title={second}>
                    {second ?? t('ig.none')}
                </span>
                {second ? (
                    <button className="btn" onClick={m.removeSecond}>
                        {t('ig.remove')}
                    </button>
                ) : null}
                <button className="btn" disabled={!first} onClick={() => void choose(1)}>
                    {t('ig.choose')}
                </button>
            </div>
            {second ? (
                <>
                    <label className="ig-row">
                        <input type="checkbox" checked={s.backupLater} onChange={(e) => m.edit({ backupLater: e.target.checked })} />
                        {t('ig.backupLater')}
                    </label>
                    <div className="ig-hint">{t(s.backupLater ? 'ig.backupLaterHint' : 'ig.backupBothHint')}</div>
                </>
            ) : (
                <div className="ig-hint">{t('ig.dest2Hint')}</div>
            )}
        </div>
    );
}

function Naming({ m }: { m: SetupModel }) {
    const t = useT();
    const s = m.settings!;
    const preset = (v: string) => {
        if (v === 'default') m.edit({ folderTemplate: DEFAULT_FOLDER_TEMPLATE, fileTemplate: DEFAULT_FILE_TEMPLATE, splitSegments: false });
        if (v === 'merge') m.edit({ folderTemplate: MERGE_FOLDER_TEMPLATE, fileTemplate: MERGE_FILE_TEMPLATE, splitSegments: true });
    };
    const p = m.preview;
    return (
        <div className="ig-section">
            <div className="ig-row">
                <span className="ig-label">{t('ig.preset')}</span>
                <select className="ig-input" value="" aria-label={t('ig.preset')} onChange={(e) => preset(e.target.value)}>
                    <option value="">{t('ig.presetPick')}</option>
                    <option value="default">{t('ig.presetDefault')}</option>
                    <option value="merge">{t('ig.presetMerge')}</option>
                </select>
            </div>
            <TemplateField label={t('ig.folderTpl')} value={s.folderTemplate} onChange={(v) => m.edit({ folderTemplate: v })} />
            <TemplateField label={t('ig.fileTpl')} value={s.fileTemplate} onChange={(v) => m.edit({ fileTemplate: v })} />
            {p ? (
                <div className={p.unknown.length ? 'ig-preview err' : 'ig-preview'} title={p.path} data-testid="ig-preview">
                    {p.unknown.length ? t('ig.unknown', { names: p.unknown.join(', ') }) : t('ig.preview', { path: p.path })}
                </div>
            ) : null}
        </div>
    );
}

function Options({ m }: { m: SetupModel }) {
    const t = useT();
    const s = m.settings!;
    const check = (key: keyof Settings, label: string) => (
        <label className="ig-row">
            <input type="checkbox" checked={s[key] === true} onChange={(e) => m.edit({ [key]: e.target.checked })} />
            {label}
        </label>
    );
    const ejectEarly = s.backupLater && s.dests.length === 2;
    return (
        <>
            <div className="ig-section">
                {check('writeXmp', t('ig.xmp'))}
                {s.writeXmp ? (
                    <>
                        <input className="ig-input" value={s.studio} placeholder={t('ig.studio')} aria-label={t('ig.studio')} onChange={(e) => m.edit({ studio: e.target.value })} />
                        <input className="ig-input" value={s.copyright} placeholder="© 2026 …" aria-label={t('ig.copyright')} onChange={(e) => m.edit({ copyright: e.target.value })} />
                        <div className="ig-hint">{t('ig.xmpHint')}</div>
                    </>
                ) : null}
            </div>
            <div className="ig-section">
                <span className="ig-label">{t('ig.onCamera')}</span>
                {check('priority', t('ig.priority'))}
                <div className="ig-hint">{m.analysis ? t('ig.ratedCount', { rated: m.analysis.rated, locked: m.analysis.locked }) : t('ig.reading')}</div>
                <label className="ig-row">
                    {t('ig.lockStars')}
                    <select className="ig-input" value={s.lockStars} onChange={(e) => m.edit({ lockStars: Number(e.target.value) })}>
                        <option value={0}>{t('ig.noStars')}</option>
                        {[1, 2, 3, 4, 5].map((n) => (
                            <option key={n} value={n}>
                                {'★'.repeat(n)}
                            </option>
                        ))}
                    </select>
                </label>
                {check('bursts', t('ig.bursts'))}
                {check('verify', t('ig.verify'))}
                {check('eject', t(ejectEarly ? 'ig.ejectEarly' : 'ig.eject'))}
                <div className="ig-hint">{t('ig.readOnly')}</div>
            </div>
        </>
    );
}

function ShowFields({ m }: { m: SetupModel }) {
    const t = useT();
    const recent = m.settings!.recent;
    const typeShow = (v: string) => {
        m.setShow(v);
        const hit = recent.find((r) => r.show === v);
        if (hit && m.client === '') m.setClient(hit.client ?? '');
    };
    return (
        <div className="ig-section">
            <label className="ig-row">
                <span className="ig-label">{t('ig.show')}</span>
                <input
                    className="ig-input ig-grow"
                    autoFocus
                    list="ig-recent-shows"
                    value={m.show}
                    placeholder={t('ig.showPh')}
                    aria-label={t('ig.show')}
                    onChange={(e) => typeShow(e.target.value)}
                />
            </label>
            <datalist id="ig-recent-shows">
                {recent.map((r) => (
                    <option key={r.show} value={r.show} />
                ))}
            </datalist>
            <label className="ig-row">
                <span className="ig-label">{t('ig.client')}</span>
                <input className="ig-input ig-grow" value={m.client} aria-label={t('ig.client')} onChange={(e) => m.setClient(e.target.value)} />
            </label>
        </div>
    );
}

function SetupBody({ m, ingest, onClose }: { m: SetupModel; ingest: IngestApi; onClose: () => void }) {
    const t = useT();
    const s = m.settings!;
    const card = m.card;
    const problem = problemKey(m.show, s.dests);
    const disabled = problem !== null || m.starting || !card || card.files === 0;
    return (
        <>
            {card ? (
                <>
                    <CardBlock card={card} />
                    <CardNotes card={card} />
                    {card.status.state !== 'new' ? <CheckCopies root={m.root} ingest={ingest} onStatus={m.setCardStatus} /> : null}
                </>
            ) : (
                <div className={m.scanError ? 'ig-error' : 'modal-muted'}>{m.scanError ?? t('ig.reading')}</div>
            )}
            <ShowFields m={m} />
            <Destinations m={m} ingest={ingest} />
            {card ? (
                <ClockOffset firstMs={card.firstMs} camera={card.cameras[0]} offsetS={m.offsetS} onOffset={m.setOffset} onReset={m.resetOffset} />
            ) : null}
            <Segments
                split={s.splitSegments}
                gapMin={s.gapMin}
                analysis={m.analysis}
                segments={m.segments}
                onSplit={m.setSplit}
                onGap={m.setGap}
                onResplit={m.askResplit}
                onRename={m.renameSegment}
            />
            <Naming m={m} />
            <Options m={m} />
            {problem ? <div className="ig-error">{t(problem)}</div> : null}
            {m.startError ? <div className="ig-error">{m.startError}</div> : null}
            <div className="modal-foot ig-setup-foot">
                <button className="btn" onClick={onClose}>
                    {t('common.cancel')}
                </button>
                <button className="btn primary" disabled={disabled} onClick={() => void m.start()}>
                    {t(startLabelKey(card))}
                </button>
            </div>
        </>
    );
}

function Setup({ ingest, root, onClose, onStarted }: { ingest: IngestApi; root: string; onClose: () => void; onStarted: (s: Started) => void }) {
    const t = useT();
    const m = useSetup(ingest, root, onStarted);
    return (
        <Modal title={t('ig.title')} width={SETUP_WIDTH} onClose={onClose}>
            {m.settings ? <SetupBody m={m} ingest={ingest} onClose={onClose} /> : null}
        </Modal>
    );
}

export interface CardImportDialogProps {
    ingest: IngestApi;
    // None: the card picker.
    root: string | null;
    onPick: (root: string) => void;
    onClose: () => void;
    onStarted: (s: Started) => void;
}

export function CardImportDialog({ ingest, root, onPick, onClose, onStarted }: CardImportDialogProps) {
    if (root === null) return <Picker ingest={ingest} onPick={onPick} onClose={onClose} />;
    return <Setup ingest={ingest} root={root} onClose={onClose} onStarted={onStarted} />;
}
