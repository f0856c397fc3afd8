// The strip under one picture of the compare and culling views: five stars and the four label
// dots, and the digit keys that act on the active picture the same way.
import { useT } from '../i18n';
import './ratingLabel.css';

export const LABEL_COLORS = ['red', 'yellow', 'green', 'blue'] as const;
export type LabelColor = (typeof LABEL_COLORS)[number];

export type DigitAction = { rating: number } | { label: LabelColor } | null;

// Top row or keypad: 0–5 rate, 6–9 toggle a label.
export function digitAction(code: string): DigitAction {
    const m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
    if (!m) return null;
    const d = Number(m[1]);
    return d <= 5 ? { rating: d } : { label: LABEL_COLORS[d - 6] };
}

// Clicking the star of the current rating clears it.
export function starRating(current: number, clicked: number): number {
    return current === clicked ? 0 : clicked;
}

// A dot toggles its label on the one picture.
export function toggledLabel(current: string | null | undefined, color: LabelColor): LabelColor | null {
    return (current ?? null) === color ? null : color;
}

interface Props {
    rating: number;
    label: string | null;
    onRate(rating: number): void;
    onLabel(label: LabelColor | null): void;
}

export function RatingLabelControls({ rating, label, onRate, onLabel }: Props) {
    const t = useT();
    return (
        <div className="rl-strip" data-rating={rating} data-label={label ?? ''}>
            <span className="rl-stars">
                {[1, 2, 3, 4, 5].map((n) => (
                    <button
                        key={n}
                        type="button"
                        className={`rl-star${n <= rating ? ' on' : ''}`}
                        title={t('ins.starTip', { n })}
                        aria-pressed={n <= rating}
                        onClick={(e) => {
                            e.stopPropagation();
                            onRate(starRating(rating, n));
                        }}
                    >
                        ★
                    </button>
                ))}
            </span>
            <span className="rl-dots">
                {LABEL_COLORS.map((c, i) => (
                    <button
                        key={c}
                        type="button"
                        className={`rl-dot rl-${c}${label === c ? ' on' : ''}`}
                        data-color={c}
                        title={`${t(`color.${c}`)} (${i + 6})`}
                        aria-pressed={label === c}
                        onClick={(e) => {
                            e.stopPropagation();
                            onLabel(toggledLabel(label, c));
                        }}
                    >
                        <span className="rl-hint">{i + 6}</span>
                    </button>
                ))}
            </span>
        </div>
    );
}
