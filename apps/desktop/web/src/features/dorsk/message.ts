// The message the studio passes to its client with the album's link: with or without the access
// code, for a selection (optionally with a fixed count) or for the finished photos.
import { formatCount } from '../../common/format';
import { translate } from '../../i18n';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export type MessageKind = { kind: 'plain' } | { kind: 'fixed'; n: number } | { kind: 'final' };

export function clientMessage(url: string, code: string | null | undefined, what: MessageKind = { kind: 'plain' }, t: Translate = translate): string {
    const withCode = typeof code === 'string' && code !== '';
    switch (what.kind) {
        case 'fixed':
            return withCode
                ? t('dorsk.messageFixed', { url, code, n: formatCount(what.n) })
                : t('dorsk.messageFixedNoCode', { url, n: formatCount(what.n) });
        case 'final':
            return withCode ? t('dorsk.messageFinal', { url, code }) : t('dorsk.messageFinalNoCode', { url });
        case 'plain':
            return withCode ? t('dorsk.message', { url, code }) : t('dorsk.messageNoCode', { url });
    }
}
