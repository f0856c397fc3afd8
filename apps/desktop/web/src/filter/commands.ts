// The filter's side of the window's "filter.*" commands: the command table names a group
// ("plus" is the add-filter menu, the others are kinds) and the filter bar opens it.
import { isFilterKind } from '../model/filter';
import type { FilterOps } from './useFilter';

export type FilterCommandOps = Pick<FilterOps, 'openKind' | 'clear' | 'toggleBar'>;

export function filterCommands(ops: FilterCommandOps): { openGroup(group: string): void; toggle(): void; clear(): void } {
    return {
        openGroup: (group) => {
            const menu = group === 'plus' ? 'add' : group;
            if (menu === 'add' || isFilterKind(menu)) ops.openKind(menu);
        },
        toggle: ops.toggleBar,
        clear: ops.clear,
    };
}
