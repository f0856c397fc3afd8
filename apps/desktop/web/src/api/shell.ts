// The calls the page may make before the lock screen lets it in: the lock itself, the menu's
// language and icon, launch at login, notices, notifications. They take no library, and this
// module sends nothing when it loads, unlike `api.ts`, whose start-up fetch must wait for the
// first unlock. `api` carries every member below too; the lock screen and the preferences store
// import them from here.
import { transport, type Transport, type Unlisten } from '../transport';
import type { AnswerOf, ArgsOf as ContractArgs, CommandName, Commands, EventName, PayloadOf } from './contract.gen';

// The arguments as they travel; the named-argument objects of every command are such records.
export type Wire = Record<string, unknown>;

// A command's named arguments. A command whose record the backend has not declared yet is
// written as taking any JSON object, which the page's own interfaces (without an index
// signature) do not satisfy; its keys are taken as they are until the record lands.
export type ArgsOf<K extends CommandName> = Commands[K] extends { pending: true } ? Wire : ContractArgs<K>;

// A command's member: its named arguments, left out when the command has none (or none it needs).
export type Member<K extends CommandName> =
    Record<never, never> extends ArgsOf<K>
        ? (args?: ArgsOf<K>) => Promise<AnswerOf<K>>
        : (args: ArgsOf<K>) => Promise<AnswerOf<K>>;

// The plain call: the arguments unchanged, no `lib`, no waiting.
export function plainCall<K extends CommandName>(cmd: K, args?: ArgsOf<K>): Promise<AnswerOf<K>> {
    return transport().invoke(cmd, (args ?? {}) as Wire) as Promise<AnswerOf<K>>;
}

// A call through another window's transport: a window serve mode's page draws speaks as itself.
export function callAs<K extends CommandName>(t: Transport, cmd: K, args?: ArgsOf<K>): Promise<AnswerOf<K>> {
    return t.invoke(cmd, (args ?? {}) as Wire) as Promise<AnswerOf<K>>;
}

export function plain<K extends CommandName>(cmd: K): Member<K> {
    return ((args?: ArgsOf<K>) => plainCall(cmd, args)) as Member<K>;
}

// An event as the application declares it: the transports carry its payload untyped, and this is
// the one place the page takes it as the generated type says.
export function listenTo<E extends EventName>(event: E, cb: (payload: PayloadOf<E>) => void): Unlisten {
    return transport().listen(event, (p) => cb(p as PayloadOf<E>));
}

export const shellApi = {
    appLockStatus: plain('app_lock_status'),
    appLockEnable: plain('app_lock_enable'),
    appLockChange: plain('app_lock_change'),
    appLockDisable: plain('app_lock_disable'),
    appLockNow: plain('app_lock_now'),
    appUnlock: plain('app_unlock'),
    setMenuIcon: plain('set_menu_icon'),
    setMenuLang: plain('set_menu_lang'),
    autostartGet: plain('autostart_get'),
    autostartSet: plain('autostart_set'),
    thirdPartyNotices: plain('third_party_notices'),
    restartApp: plain('restart_app'),
    showNotification: plain('show_notification'),
    onLockChanged: (cb: (locked: boolean) => void): Unlisten => listenTo('app-lock-changed', (p) => cb(p.locked)),
};
