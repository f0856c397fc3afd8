// The conversion dialog, the kinds the item menu offers and the notice a finished job shows.
export { ConvertDialog } from './ConvertDialog';
export { accepts, CONVERT_KINDS, type ConvertItem, type ConvertKind } from './convertKinds';
export { convertNotice } from './convertNotice';
