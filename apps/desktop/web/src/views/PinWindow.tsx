import './pin-window.css';

export function PinWindow() {
    return <div className="pin-window" data-view="pin-window" />;
}
