// A checkable row of the filter menus: a check mark when included, a cross when excluded, the
// label and, for facets, the count.
import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from 'react';
import { formatCount } from '../../common/format';
import type { Mark } from './logic';

interface MenuRowProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'children'> {
    mark: Mark;
    label: ReactNode;
    labelStyle?: CSSProperties;
    count?: number;
    [data: `data-${string}`]: string | undefined;
}

export function MenuRow({ mark, label, labelStyle, count, className, ...button }: MenuRowProps) {
    return (
        <button type="button" role="menuitemcheckbox" aria-checked={mark === 'inc'} className={`fb-row ${className ?? ''}${mark ? ` ${mark}` : ''}`} {...button}>
            <span className="fb-mark" aria-hidden="true">
                {mark === 'inc' ? '✓' : mark === 'exc' ? '✕' : ''}
            </span>
            <span className="fb-row-label" style={labelStyle}>
                {label}
            </span>
            {count !== undefined && <span className="fb-row-count">{formatCount(count)}</span>}
        </button>
    );
}
