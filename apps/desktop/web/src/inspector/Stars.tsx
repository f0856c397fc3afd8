// Five stars: hovering previews, clicking star n sets n, clicking the current rating clears it.
import { useState } from 'react';
import { useT } from '../i18n';

export function Stars({ rating, onRate }: { rating: number; onRate: (n: number) => void }) {
    const t = useT();
    const [hover, setHover] = useState<number | null>(null);
    const shown = hover ?? rating;
    return (
        <span className="ins-stars" onMouseLeave={() => setHover(null)}>
            {[1, 2, 3, 4, 5].map((n) => (
                <button
                    key={n}
                    type="button"
                    className={`ins-star${n <= shown ? ' on' : ''}`}
                    title={t('ins.starTip', { n })}
                    aria-label={t('ins.starTip', { n })}
                    onMouseEnter={() => setHover(n)}
                    onClick={() => onRate(n === rating ? 0 : n)}
                >
                    ★
                </button>
            ))}
        </span>
    );
}
