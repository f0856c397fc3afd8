// The user's own actions: a name, an optional key binding and steps that edit the target items,
// kept in local storage. Unreadable storage reads as no actions.
import { useSyncExternalStore } from 'react';
import { localStore } from '../common/storage';
import { normalizeBinding } from '../shortcuts/registry';

export const ACTIONS_KEY = 'zelvik-kesta.actions.v1';

export type ActionStep =
    | { kind: 'addTags'; tags: string[] }
    | { kind: 'addFolders'; folders: number[] }
    | { kind: 'clearTag' }
    | { kind: 'clearFolder' }
    | { kind: 'rating'; value: number };

export type StepKind = ActionStep['kind'];
export const STEP_KINDS: readonly StepKind[] = ['addTags', 'addFolders', 'clearTag', 'clearFolder', 'rating'];

export interface UserAction {
    id: string;
    name: string;
    shortcut: string | null;
    steps: ActionStep[];
}

function isRecord(v: unknown): v is Record<string, unknown> {
    return v !== null && typeof v === 'object' && !Array.isArray(v);
}

function readStep(v: unknown): ActionStep | null {
    if (!isRecord(v)) return null;
    switch (v.kind) {
        case 'addTags':
            return { kind: 'addTags', tags: Array.isArray(v.tags) ? v.tags.filter((t): t is string => typeof t === 'string' && t.trim() !== '') : [] };
        case 'addFolders':
            return {
                kind: 'addFolders',
                folders: Array.isArray(v.folders) ? v.folders.filter((f): f is number => Number.isSafeInteger(f) && (f as number) > 0) : [],
            };
        case 'clearTag':
        case 'clearFolder':
            return { kind: v.kind };
        case 'rating': {
            const value = Number(v.value);
            return Number.isInteger(value) && value >= 0 && value <= 5 ? { kind: 'rating', value } : null;
        }
        default:
            return null;
    }
}

// The stored list made safe: entries without a name dropped, bindings normalised, a binding
// held by an earlier action taken from a later one.
export function sanitizeActions(stored: unknown): UserAction[] {
    if (!Array.isArray(stored)) return [];
    const out: UserAction[] = [];
    const taken = new Set<string>();
    const ids = new Set<string>();
    for (const raw of stored) {
        if (!isRecord(raw) || typeof raw.name !== 'string' || raw.name.trim() === '') continue;
        let shortcut = raw.shortcut === null || raw.shortcut === undefined ? null : normalizeBinding(raw.shortcut);
        if (shortcut !== null && taken.has(shortcut)) shortcut = null;
        if (shortcut !== null) taken.add(shortcut);
        let id = typeof raw.id === 'string' && raw.id !== '' ? raw.id : newActionId();
        while (ids.has(id)) id = newActionId();
        ids.add(id);
        const steps = Array.isArray(raw.steps) ? raw.steps.map(readStep).filter((s): s is ActionStep => s !== null) : [];
        out.push({ id, name: raw.name, shortcut, steps });
    }
    return out;
}

let counter = 0;
export function newActionId(): string {
    counter += 1;
    return `a${Date.now().toString(36)}${counter.toString(36)}`;
}

let cached: UserAction[] | null = null;
const listeners = new Set<() => void>();

export function userActions(): readonly UserAction[] {
    if (cached === null) {
        try {
            const raw = localStore()?.getItem(ACTIONS_KEY);
            cached = sanitizeActions(raw ? JSON.parse(raw) : []);
        } catch {
            cached = [];
        }
    }
    return cached;
}

export function saveUserActions(list: readonly UserAction[]): void {
    cached = sanitizeActions(list);
    try {
        localStore()?.setItem(ACTIONS_KEY, JSON.stringify(cached));
    } catch {
        // Kept for this page only.
    }
    for (const l of [...listeners]) l();
}

export function actionForBinding(binding: string, list: readonly UserAction[] = userActions()): UserAction | null {
    return list.find((a) => a.shortcut === binding) ?? null;
}

export function useUserActions(): readonly UserAction[] {
    return useSyncExternalStore(
        (l) => {
            listeners.add(l);
            return () => void listeners.delete(l);
        },
        userActions,
        userActions,
    );
}

// For tests: read storage again at the next use.
export function resetUserActionsForTests(): void {
    cached = null;
}
