// The regions the client marked on a picture through the Dorsk client page, drawn read-only
// over it with their numbers and notes. Whether they show is one choice kept for every viewer.
import { useEffect, useState } from 'react';
import { api } from '../api/api';
import type { ItemNote } from '../api/contract.gen';
import { localStore } from '../common/storage';
import { useT } from '../i18n';
import { overPicture } from './item';
import './viewers.css';

export const CLIENT_REGIONS_KEY = 'kesta.viewer.clientRegions';

export function readRegionsShown(store: Storage | null = localStore()): boolean {
    try {
        return store?.getItem(CLIENT_REGIONS_KEY) !== '0';
    } catch {
        return true;
    }
}

function writeRegionsShown(shown: boolean, store: Storage | null = localStore()) {
    try {
        store?.setItem(CLIENT_REGIONS_KEY, shown ? '1' : '0');
    } catch {
        // Not remembered.
    }
}

// The item's client regions (none when the command fails) and the show/hide choice.
export function useClientRegions(itemId: number) {
    const [regions, setRegions] = useState<ItemNote[]>([]);
    const [shown, setShown] = useState(readRegionsShown);
    useEffect(() => {
        let gone = false;
        setRegions([]);
        api.dorskRegions({ itemId }).then(
            (list) => !gone && setRegions(Array.isArray(list) ? list : []),
            () => undefined,
        );
        return () => {
            gone = true;
        };
    }, [itemId]);
    const toggle = () =>
        setShown((s) => {
            writeRegionsShown(!s);
            return !s;
        });
    return { regions, shown, toggle };
}

interface Props {
    regions: readonly ItemNote[];
    width: number;
    height: number;
    offsetX: number;
    offsetY: number;
}

export function ClientRegionLayer({ regions, width, height, offsetX, offsetY }: Props) {
    const t = useT();
    return (
        <div className="client-regions" style={overPicture(width, height, offsetX, offsetY)}>
            {regions.map((r, i) => (
                <div
                    key={r.remoteId}
                    className="client-region"
                    data-shape={r.shape}
                    style={{ left: r.x * width, top: r.y * height, width: r.w * width, height: r.h * height }}
                >
                    <span className="client-region-label">{`${i + 1}. ${r.note !== '' ? r.note : t('dorsk.regionNoNote')}`}</span>
                </div>
            ))}
        </div>
    );
}
