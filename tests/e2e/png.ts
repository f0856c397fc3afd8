// Reads the PNG screenshots Playwright takes (8 bits a channel, RGB or RGBA, not interlaced) into
// pixels, with zlib's inflate and the five row filters: enough to compare what a page drew.
import { inflateSync } from 'node:zlib';

export class PNG {
    private constructor(
        readonly width: number,
        readonly height: number,
        private readonly channels: number,
        private readonly pixels: Buffer,
    ) {}

    static read(file: Buffer): PNG {
        let pos = 8;
        let width = 0;
        let height = 0;
        let channels = 0;
        const data: Buffer[] = [];
        while (pos < file.length) {
            const len = file.readUInt32BE(pos);
            const type = file.toString('ascii', pos + 4, pos + 8);
            const body = file.subarray(pos + 8, pos + 8 + len);
            if (type === 'IHDR') {
                width = body.readUInt32BE(0);
                height = body.readUInt32BE(4);
                const [depth, colour, , , interlace] = body.subarray(8, 13);
                if (depth !== 8 || interlace !== 0 || (colour !== 2 && colour !== 6)) throw new Error(`PNG kind ${depth}/${colour}/${interlace}`);
                channels = colour === 6 ? 4 : 3;
            } else if (type === 'IDAT') data.push(body);
            pos += 12 + len;
        }
        const raw = inflateSync(Buffer.concat(data));
        const stride = width * channels;
        const out = Buffer.alloc(stride * height);
        for (let y = 0; y < height; y++) {
            const filter = raw[y * (stride + 1)];
            const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
            for (let i = 0; i < stride; i++) {
                const a = i >= channels ? out[y * stride + i - channels] : 0;
                const b = y > 0 ? out[(y - 1) * stride + i] : 0;
                const c = i >= channels && y > 0 ? out[(y - 1) * stride + i - channels] : 0;
                let v = row[i];
                if (filter === 1) v += a;
                else if (filter === 2) v += b;
                else if (filter === 3) v += (a + b) >> 1;
                else if (filter === 4) {
                    const p = a + b - c;
                    const pa = Math.abs(p - a);
                    const pb = Math.abs(p - b);
                    const pc = Math.abs(p - c);
                    v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                }
                out[y * stride + i] = v & 255;
            }
        }
        return new PNG(width, height, channels, out);
    }

    rgb(x: number, y: number): [number, number, number] {
        const i = (y * this.width + x) * this.channels;
        return [this.pixels[i], this.pixels[i + 1], this.pixels[i + 2]];
    }

    // The mean of the three colour channels.
    grey(x: number, y: number): number {
        const i = (y * this.width + x) * this.channels;
        return (this.pixels[i] + this.pixels[i + 1] + this.pixels[i + 2]) / 3;
    }
}
