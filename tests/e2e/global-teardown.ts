import { rmSync } from 'node:fs';

import { state, stop } from './serve';

export default async function globalTeardown(): Promise<void> {
    const s = state();
    await stop(s.open.pid);
    await stop(s.locked.pid);
    if (!process.env.KESTA_E2E_KEEP) rmSync(s.root, { recursive: true, force: true });
}
