// The filter bar's counts, asked of the application.
import { api, asItemQuery } from '../../api/api';
import type { Facet } from '../../api/contract.gen';
import type { CountSource } from '../../filter/useCounts';

export const countSource: CountSource = {
    filterCounts: (query, facet) => api.filterCounts({ query: asItemQuery(query), facet: facet as Facet }),
    countQuery: (query) => api.countQuery({ query: asItemQuery(query) }),
};
