import './pinterest-side.css';

export function PinterestSide() {
    return <div className="pinterest-side" data-view="pinterest-side" />;
}
