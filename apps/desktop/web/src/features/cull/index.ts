// What the window composes of culling: the button and dialog's hook, its views and bars, its
// controller, the results' index and view that browsing and the inspector read, and where the
// results meet the gallery.
export { CullingView } from './CullingView';
export { CullProgressBar } from './ProgressBar';
export { ResultsBar } from './ResultsBar';
export { type CullController, useCullController } from './controller';
export { useResultsCounts } from './counts';
export { type DecideChoice, type DecideDeps, decideKeyPossible, decideSelected } from './decide';
export { type CullShown, indexLoader, shownEntry } from './resultsIndex';
export { useResultsView } from './useResultsView';
export { useCullViews } from './useCullViews';
export { type CullResultsModel, useCullResults } from './useCullResults';
