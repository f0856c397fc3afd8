// Pieces both trees use: the rename field, the icon of their own, the pointer's place over
// a row and the drag types in flight.
import { useEffect, useRef, type DragEvent, type ReactElement } from 'react';
import { Svg } from '../icons';

export interface RenameFieldProps {
    name: string;
    // Called once, with the trimmed text, when it is not empty and differs from the name.
    onRename: (name: string) => void;
    onDone: () => void;
}

// Enter or leaving commits, Escape cancels.
export function RenameField({ name, onRename, onDone }: RenameFieldProps) {
    const ref = useRef<HTMLInputElement>(null);
    const finished = useRef(false);
    useEffect(() => {
        ref.current?.focus();
        ref.current?.select();
    }, []);
    const finish = (commit: boolean) => {
        if (finished.current) return;
        finished.current = true;
        const text = (ref.current?.value ?? '').trim();
        onDone();
        if (commit && text !== '' && text !== name) onRename(text);
    };
    return (
        <input
            ref={ref}
            className="tree-rename"
            defaultValue={name}
            onClick={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter') finish(true);
                else if (e.key === 'Escape') finish(false);
            }}
            onBlur={() => finish(true)}
        />
    );
}

const svg = (children: ReactElement, name: string) => <Svg name={name}>{children}</Svg>;

// Two folders, one behind the other: a smart-folder group.
export const FoldersIcon = () =>
    svg(
        <>
            <path d="M6 8.5v-2a1.5 1.5 0 0 1 1.5-1.5h3.5l1.8 2h7.7a1.5 1.5 0 0 1 1.5 1.5v7a1.5 1.5 0 0 1-1.5 1.5h-1" />
            <path d="M2.5 10.5a1.5 1.5 0 0 1 1.5-1.5h3.5l1.8 2h7.2a1.5 1.5 0 0 1 1.5 1.5v6a1.5 1.5 0 0 1-1.5 1.5h-12.5a1.5 1.5 0 0 1-1.5-1.5z" />
        </>,
        'Folders',
    );

// The pointer's height inside the row and the row's height.
export function pointerIn(e: DragEvent<HTMLElement>): { y: number; h: number } {
    const r = e.currentTarget.getBoundingClientRect();
    return { y: e.clientY - r.top, h: r.height };
}

export const hasType = (e: DragEvent<HTMLElement>, type: string) => Array.from(e.dataTransfer?.types ?? []).includes(type);
