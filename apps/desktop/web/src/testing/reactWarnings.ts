// Guards the unit tests against React's act() and key warnings. React reports both through
// console.error and carries on, so a test that leaves a state update unawaited, or a list that
// loses its keys, would otherwise pass with a line of noise. The setup file installs the guard and
// fails the running test when one appears; everything else on the console passes through untouched.
import { format } from 'node:util';

const patterns: RegExp[] = [
    // An update, a suspended resource or an effect outside act(), and act() used the wrong way.
    /not wrapped in act\(/,
    /not configured to support act\(/,
    /overlapping act\(\) calls/,
    /You called act\(async \(\) => \.\.\.\) without await/,
    // Keys missing, duplicated or spread.
    /Each child in a list should have a unique "key" prop/,
    /Encountered two children with the same key/,
    /A props object containing a "key" prop is being spread into JSX/,
    /React keys must be passed directly to JSX without using spread/,
];

/** The message console.error/warn would print for these arguments ("%s" substituted). */
export function consoleText(args: unknown[]): string {
    return format(...args);
}

/** Whether this console text is one of the React warnings the tests do not tolerate. */
export function isReactWarning(text: string): boolean {
    return patterns.some((p) => p.test(text));
}

let caught: string[] = [];

// React's act warning names the component but not the update: the frames of our own code that
// led to the console call point at the state change that was not awaited.
function whereFrom(): string {
    // React's render loop alone runs deeper than the default ten frames.
    const limit = Error.stackTraceLimit;
    Error.stackTraceLimit = 80;
    const stack = new Error().stack ?? '';
    Error.stackTraceLimit = limit;
    const frames = stack.split('\n').slice(1);
    const ours = frames.filter((f) => f.includes('/src/') && !f.includes('/node_modules/') && !f.includes('/testing/reactWarnings.ts'));
    return ours.length ? `from:\n${ours.join('\n')}` : '';
}

let installed = false;

/** Replaces console.error and console.warn with versions that hold back React's act and key
 *  warnings for `takeReactWarnings` and print everything else as before. */
export function installReactWarningGuard(): void {
    if (installed) return;
    installed = true;
    for (const level of ['error', 'warn'] as const) {
        const original = console[level].bind(console);
        console[level] = (...args: unknown[]) => {
            const text = consoleText(args);
            if (isReactWarning(text)) caught.push(`${text}\n${whereFrom()}`);
            else original(...args);
        };
    }
}

/** The warnings caught since the last call, which are then forgotten. */
export function takeReactWarnings(): string[] {
    const out = caught;
    caught = [];
    return out;
}

/** Throws when a warning was caught since the last check, with every caught text. */
export function failOnReactWarnings(where: string): void {
    const found = takeReactWarnings();
    if (found.length === 0) return;
    const n = found.length;
    throw new Error(
        `${where}: React printed ${n} act()/key warning${n === 1 ? '' : 's'}; ` +
            'await the updates the test caused (findBy…, waitFor, settle() of testing/settle, act() around timers) ' +
            'or pass the key directly.\n\n' +
            found.join('\n\n'),
    );
}
