import './item-window.css';

export function ItemWindow() {
    return <div className="item-window" data-view="item-window" />;
}
