// What the window composes of culling: its dialog, views and bars, its controller and the
// results' index the gallery and inspector read.
export { CullingView } from './CullingView';
export { CullProgressBar } from './ProgressBar';
export { ResultsBar } from './ResultsBar';
export { type CullController, useCullController } from './controller';
export { useResultsCounts } from './counts';
export { type DecideChoice, type DecideDeps, decideKeyPossible, decideSelected } from './decide';
export { type CullShown, indexLoader, shownEntry } from './resultsIndex';
export { useResultsView } from './useResultsView';
export { useCullViews } from './useCullViews';
