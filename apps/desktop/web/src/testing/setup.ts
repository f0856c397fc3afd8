// Loaded before every unit test file. A render followed by a wait for what it shows can take more
// than the library's default second when the tests share a small machine with the C++ build.
import { cleanup, configure } from '@testing-library/react';
import { failOnReactWarnings, installReactWarningGuard } from './reactWarnings';

configure({ asyncUtilTimeout: 5000 });

installReactWarningGuard();

// After hooks run last-registered first, so this one runs after the test file's own and before
// the library's automatic cleanup; unmounting here lets a warning from an unmount count too.
afterEach(() => {
    cleanup();
    failOnReactWarnings('this test');
});

// A late update after the last test of a file (a timer, a promise) still fails the file.
afterAll(() => failOnReactWarnings('after the last test of this file'));
