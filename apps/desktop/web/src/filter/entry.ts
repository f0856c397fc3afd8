// Other views' ways into the filter that also move the window to another place. The navigation
// runs first: it clears an unlocked filter, and the new conditions go on top.
import { ALL, type Location } from '../model/locations';
import { emptyFilterState } from '../model/filter';
import type { FilterOps } from './useFilter';

export interface EntryDeps {
    navigate(loc: Location): void;
    filter: Pick<FilterOps, 'patch' | 'replace' | 'showBar'>;
}

// The All Tags page's filter action.
export function filterByTags(d: EntryDeps, tags: readonly string[]): void {
    d.navigate(ALL);
    d.filter.patch({ tagInc: [...tags], tagsAny: true });
    d.filter.showBar();
}

// A Dorsk album's "marked by the client" action: the album's source place, or All.
export function showClientMarked(d: EntryDeps, source: Location | null, mark: 'regions' | 'notes'): void {
    d.navigate(source ?? ALL);
    d.filter.replace({ ...emptyFilterState(), clientMarks: [mark] });
    d.filter.showBar();
}
