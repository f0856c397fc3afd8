// The menu under a kind's control. The bar renders whatever `renderMenu` it is given; this frame
// is its default and lists the counts of the facet kinds as they arrive.
import type { ReactNode } from 'react';
import { formatCount } from '../common/format';
import { useT } from '../i18n';
import type { Counts } from './useCounts';
import { kindInfo, type FilterKind, type FilterState } from './model';

export interface KindMenuProps {
    kind: FilterKind;
    state: FilterState;
    // Every edit of a menu goes through the filter's patch.
    patch(patch: Partial<FilterState>): void;
    // Undefined until the kind's first counts arrive.
    counts: Counts | undefined;
    close(): void;
}

export type RenderKindMenu = (props: KindMenuProps) => ReactNode;

export function KindMenu({ kind, counts }: KindMenuProps) {
    const t = useT();
    const facet = kindInfo(kind).menu === 'facet';
    const rows = facet && counts ? [...counts].filter(([, n]) => n > 0) : [];
    return (
        <div className="fb-menu fb-kind-menu" data-kind={kind} role="menu">
            {facet && rows.length === 0 && <div className="fb-empty">{t(counts ? 'fb.nothing' : 'fb.loading')}</div>}
            {rows.map(([key, n]) => (
                <div key={key} className="fb-row" data-key={key}>
                    <span className="fb-row-label">{key}</span>
                    <span className="fb-row-count">{formatCount(n)}</span>
                </div>
            ))}
        </div>
    );
}

export const renderKindMenu: RenderKindMenu = (props) => <KindMenu {...props} />;
