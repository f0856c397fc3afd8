// The menu under a kind's control. The bar renders whatever `renderMenu` it is given; by default
// the kind's own menu (facet, colour, range, date or text condition).
import type { ReactNode } from 'react';
import { FilterMenu } from './menus';
import type { KindMenuProps } from './menus/props';

export type RenderKindMenu = (props: KindMenuProps) => ReactNode;

export const renderKindMenu: RenderKindMenu = (props) => <FilterMenu {...props} />;
