// The main window's listeners for captures, for the window's whole life: a new capture plays the
// sound, shows a notification that can reveal the item, a system notification while the window
// is in the background, and the virtual-folder picker when the preferences ask for them; a failed
// capture shows its error.
import { useEffect, useRef } from 'react';
import { api } from '../../api/api';
import { translate } from '../../i18n';
import { captureErrorText, loadAppFolderName, reportedFailure } from './captureErrors';

export const REVEAL_WAIT_MS = 15000;
const REVEAL_POLL_MS = 100;

export interface ScreenshotPrefs {
    soundScreenshot?: boolean;
    notifyScreenshot?: boolean;
    collectAskScreenshot?: boolean;
}

// What the main window lends the listeners.
export interface ScreenshotServices {
    prefs(): ScreenshotPrefs;
    playSound(name: 'screenshot'): void;
    notify(text: string, action?: { label: string; run: () => void }): void;
    systemNotify(title: string, body: string): void;
    hasFocus(): boolean;
    openVFolderPicker(mode: 'add', ids: number[]): void;
    showAllItems(): void;
    isLoaded(id: number): boolean;
    selectAndScroll(id: number): void;
}

// Switches to all items, then selects the item as soon as the loaded list holds it; gives up after
// REVEAL_WAIT_MS. Answers a function that stops the waiting.
export function revealWhenLoaded(s: ScreenshotServices, id: number): () => void {
    s.showAllItems();
    const started = Date.now();
    let timer: ReturnType<typeof setTimeout> | null = null;
    const look = () => {
        timer = null;
        if (s.isLoaded(id)) {
            s.selectAndScroll(id);
            return;
        }
        if (Date.now() - started >= REVEAL_WAIT_MS) return;
        timer = setTimeout(look, REVEAL_POLL_MS);
    };
    look();
    return () => {
        if (timer !== null) clearTimeout(timer);
    };
}

// Subscribes both events; `services()` is asked at each event, so the latest services serve.
export function listenScreenshots(services: () => ScreenshotServices): () => void {
    void loadAppFolderName();
    const offAdded = api.onScreenshotAdded((item) => {
        const s = services();
        const prefs = s.prefs();
        if (prefs.soundScreenshot ?? true) s.playSound('screenshot');
        if (prefs.notifyScreenshot ?? true) {
            s.notify(translate('ss.captured'), {
                label: translate('notify.view'),
                run: () => void revealWhenLoaded(services(), item.id),
            });
            if (!s.hasFocus()) s.systemNotify(translate('ss.captured'), item.name);
        }
        if (prefs.collectAskScreenshot ?? false) s.openVFolderPicker('add', [item.id]);
    });
    const offFailed = api.onScreenshotFailed((payload) => {
        services().notify(captureErrorText(reportedFailure(payload)));
    });
    return () => {
        offAdded();
        offFailed();
    };
}

export function useScreenshot(services: ScreenshotServices): void {
    const latest = useRef(services);
    latest.current = services;
    useEffect(() => listenScreenshots(() => latest.current), []);
}
