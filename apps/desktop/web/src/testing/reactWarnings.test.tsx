import { render } from '@testing-library/react';
import { useState, type ReactNode } from 'react';
import { describe, expect, it } from 'vitest';
import { failOnReactWarnings, isReactWarning, takeReactWarnings } from './reactWarnings';

// What the setup guard must catch, produced by React itself; each case drains what it caught, so
// the guard's own check after the test finds nothing left.
describe('the React warning guard', () => {
    function Probe({ expose }: { expose: (set: (n: number) => void) => void }) {
        const [n, setN] = useState(0);
        expose(setN);
        return <span>{n}</span>;
    }
    const Child = ({ children }: { children?: ReactNode }) => <li>{children}</li>;

    it.each<[string, () => void, RegExp]>([
        [
            'a state update outside act',
            () => {
                let set: (n: number) => void = () => {};
                render(<Probe expose={(s) => (set = s)} />);
                set(1);
            },
            /An update to Probe inside a test was not wrapped in act\(\.\.\.\)/,
        ],
        [
            'a list without keys',
            () => void render(<ul>{['a', 'b'].map((x) => <Child>{x}</Child>)}</ul>),
            /Each child in a list should have a unique "key" prop/,
        ],
        [
            'two children with one key',
            () => void render(<ul>{['a', 'a'].map((x) => <Child key={x}>{x}</Child>)}</ul>),
            /Encountered two children with the same key/,
        ],
        [
            'a key inside spread props',
            () => {
                const props = { key: 'a', children: 'x' };
                render(<ul><Child {...props} /></ul>);
            },
            /A props object containing a "key" prop is being spread into JSX/,
        ],
    ])('catches %s, with the frames of the code that caused it', (_name, cause, text) => {
        cause();
        const caught = takeReactWarnings();
        expect(caught).toHaveLength(1);
        expect(caught[0]).toMatch(text);
        expect(caught[0]).toContain('reactWarnings.test.tsx');
    });

    it('fails with every caught text, then starts clean', () => {
        console.error('An update to %s inside a test was not wrapped in act(...).', 'Gallery');
        console.warn('Each child in a list should have a unique "key" prop.');
        expect(() => failOnReactWarnings('here')).toThrow(/^here: React printed 2 act\(\)\/key warnings[\s\S]*An update to Gallery inside[\s\S]*unique "key"/);
        expect(() => failOnReactWarnings('here')).not.toThrow();
    });

    it.each([
        ['[sidebar] Command vfolder_locks not found', false],
        ['[items] react(...) failed', false],
        ['The current testing environment is not configured to support act(...)', true],
        ['You called act(async () => ...) without await. This could lead to unexpected testing behaviour', true],
    ])('tells %j apart: %s', (text, caught) => {
        expect(isReactWarning(text)).toBe(caught);
    });
});
