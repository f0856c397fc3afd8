// The modal dialog every view shares: a backdrop over the window with the box on it. Escape and
// a press on the backdrop close it; the page underneath sees neither.
import { useLayoutEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { createRoot } from 'react-dom/client';
import './shortcuts.css';

export interface ModalProps {
    title: ReactNode;
    onClose: () => void;
    children?: ReactNode;
    width?: number;
}

export function Modal({ title, onClose, children, width }: ModalProps) {
    const close = useRef(onClose);
    close.current = onClose;

    // Listening before the box is painted: an Escape right after it shows must close it.
    useLayoutEffect(() => {
        const onKey = (e: KeyboardEvent) => {
            if (e.key !== 'Escape') return;
            e.preventDefault();
            e.stopImmediatePropagation();
            close.current();
        };
        document.addEventListener('keydown', onKey, true);
        return () => document.removeEventListener('keydown', onKey, true);
    }, []);

    return createPortal(
        <div className="modal-backdrop" onMouseDown={() => close.current()}>
            <div
                className="modal"
                role="dialog"
                aria-modal="true"
                style={width !== undefined ? { width } : undefined}
                onMouseDown={(e) => e.stopPropagation()}
            >
                <h2 className="modal-title">{title}</h2>
                {children}
            </div>
        </div>,
        document.body,
    );
}

// For code outside a React tree: shows a modal in a root of its own until the returned close
// runs (or the user closes it).
export function mountModal(props: Omit<ModalProps, 'onClose'> & { onClose?: () => void }): () => void {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const root = createRoot(host);
    let open = true;
    const unmount = () => {
        if (!open) return;
        open = false;
        root.unmount();
        host.remove();
    };
    root.render(
        <Modal
            {...props}
            onClose={() => {
                unmount();
                props.onClose?.();
            }}
        />,
    );
    return unmount;
}
