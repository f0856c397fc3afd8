import { act } from '@testing-library/react';

// Kept before any test fakes the clock: the turn below must pass even then.
const realTimeout = globalThis.setTimeout;

/** Lets every answer a view is waiting for land inside act(): command calls of the memory
 *  transport and the promise chains behind them all settle within one turn of the event loop.
 *  (An empty `act(async () => {})` waits only a few microtasks, less than a chained call needs.) */
export function settle(): Promise<void> {
    return act(() => new Promise<void>((done) => realTimeout(done, 0)));
}
