import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { describe, expect, it } from 'vitest';
import { FOLDER_ICON_NAMES, FolderIcon, SidebarIcon, SYSTEM_ICONS } from '.';

const iconOf = (el: ReactElement) => render(el).container.querySelector('svg');

describe('folder icons', () => {
    it('draws every one of the forty names as its own shape', () => {
        expect(new Set(FOLDER_ICON_NAMES).size).toBe(40);
        for (const name of FOLDER_ICON_NAMES) {
            const svg = iconOf(<FolderIcon name={name} />);
            expect(svg?.getAttribute('data-icon')).toBe(name);
            expect(svg?.childElementCount).toBeGreaterThan(0);
        }
    });

    it.each([
        [null, 'vfolder', 'Folder'],
        [null, 'smart', 'FolderStar'],
        ['Nonsense', 'vfolder', 'Folder'],
        ['Nonsense', 'smart', 'FolderStar'],
        ['Heart', 'smart', 'Heart'],
    ] as const)('icon %s of a %s shows %s', (name, kind, shown) => {
        expect(iconOf(<FolderIcon name={name} kind={kind} />)?.getAttribute('data-icon')).toBe(shown);
    });

    it('tints with a label colour and ignores unknown colours', () => {
        expect(iconOf(<FolderIcon name="Star" color="orange" />)?.getAttribute('style')).toContain('rgb(255, 170, 51)');
        expect(iconOf(<FolderIcon name="Star" color="mauve" />)?.getAttribute('style')).toBeNull();
    });

    it('has an icon for each system entry, the untagged one with its stroke masked', () => {
        for (const name of Object.values(SYSTEM_ICONS)) expect(iconOf(<SidebarIcon name={name} />)).not.toBeNull();
        expect(iconOf(<SidebarIcon name="UntaggedIcon" />)?.querySelector('mask')).not.toBeNull();
    });
});
