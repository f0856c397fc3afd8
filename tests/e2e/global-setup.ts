// One fixture library and two serve-mode instances for all specs: "open" over the seeded library,
// "locked" with an application lock set.
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { makeFixtures, writeLockFile } from './fixtures';
import { dataDir, E2eState, launch, seed, stop } from './serve';

export default async function globalSetup(): Promise<void> {
    // The shared instances answer dialogs from the queue and open the test routes.
    process.env.KESTA_AUTOMATION = '1';
    const root = mkdtempSync(join(tmpdir(), 'kesta-e2e-'));
    const fixtures = makeFixtures(join(root, 'fixtures'));

    const openHome = join(root, 'open');
    const lockedHome = join(root, 'locked');
    const items = seed(openHome, [fixtures.photos, fixtures.media]);
    writeLockFile(dataDir(lockedHome));

    const open = await launch(openHome);
    let locked;
    try {
        locked = await launch(lockedHome);
    } catch (e) {
        await stop(open.pid);
        throw e;
    }
    const s: E2eState = { root, open, locked, items };
    const file = join(root, 'state.json');
    writeFileSync(file, JSON.stringify(s));
    process.env.KESTA_E2E_STATE = file;
}
