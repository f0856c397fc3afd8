// The menu under a kind's control, by the kind's menu type.
import type { KindMenuProps } from './props';
import { kindInfo } from '../../model/filter';
import { ColorMenu } from './ColorMenu';
import { DateMenu } from './DateMenu';
import { FacetMenu } from './FacetMenu';
import { isFacetKind } from './logic';
import { RangeForm } from './RangeForm';
import { TextMenu } from './TextMenu';
import './menus.css';

export function FilterMenu(props: KindMenuProps) {
    const { kind } = props;
    switch (kind) {
        case 'dateAdded':
        case 'dateModified':
            return <DateMenu {...props} kind={kind} />;
        case 'comment':
        case 'note':
        case 'url':
            return <TextMenu {...props} kind={kind} />;
        case 'color':
            return <ColorMenu {...props} />;
    }
    if (isFacetKind(kind)) return <FacetMenu {...props} kind={kind} />;
    return kindInfo(kind).menu === 'range' ? <RangeForm {...props} /> : null;
}
