// Medium-format pictures for the 100 % benchmark, made without holding them whole: a 150-MP JPEG
// streamed as PPM rows into cjpeg (quality 92, 4:2:0, a restart marker every MCU row as cameras
// write it, or none), and a 100-MP 16-bit RGB TIFF in uncompressed strips of 16 rows, as raw
// converters export them, written by hand. Noise over smooth gradients, so the files compress as
// photographs do. Each is kept in `dir` and reused when it is there.
import { spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, renameSync, writeSync } from 'node:fs';
import { join } from 'node:path';

function rowsOf(width, y0, rows, seed, bytesPerSample) {
    const buf = Buffer.allocUnsafe(width * rows * 3 * bytesPerSample);
    let s = (seed * 2654435761 + y0 * 40503 + 1) >>> 0;
    let i = 0;
    for (let y = y0; y < y0 + rows; y++) {
        const g = 30 + ((y * 7) % 180);
        for (let x = 0; x < width; x++) {
            s ^= s << 13;
            s >>>= 0;
            s ^= s >>> 17;
            s ^= s << 5;
            s >>>= 0;
            const n = (s % 41) - 20;
            const r = Math.min(255, Math.max(0, 30 + ((x * 3) % 200) + n));
            const gg = Math.min(255, Math.max(0, g + n));
            const b = Math.min(255, Math.max(0, (((x + y) >> 5) & 127) + 60 + n));
            if (bytesPerSample === 1) {
                buf[i++] = r;
                buf[i++] = gg;
                buf[i++] = b;
            } else {
                // 16-bit little-endian samples whose low bytes vary too.
                buf.writeUInt16LE((r << 8) | (s & 0xff), i);
                buf.writeUInt16LE((gg << 8) | ((s >>> 8) & 0xff), i + 2);
                buf.writeUInt16LE((b << 8) | ((s >>> 16) & 0xff), i + 4);
                i += 6;
            }
        }
    }
    return buf;
}

export async function largeJpeg(dir, { width = 14204, height = 10652, restartRows = 1, name } = {}) {
    mkdirSync(dir, { recursive: true });
    const out = join(dir, name ?? `large-${width}x${height}${restartRows ? '-rst' : ''}.jpg`);
    if (existsSync(out)) return out;
    const tmp = `${out}.part`;
    const restart = restartRows ? ['-restart', String(restartRows)] : [];
    const child = spawn('cjpeg', ['-quality', '92', ...restart, '-outfile', tmp], { stdio: ['pipe', 'ignore', 'inherit'] });
    const done = new Promise((ok, fail) => child.on('exit', (c) => (c === 0 ? ok() : fail(new Error(`cjpeg ended with ${c}`)))));
    const write = (b) => new Promise((ok) => (child.stdin.write(b) ? ok() : child.stdin.once('drain', ok)));
    await write(Buffer.from(`P6\n${width} ${height}\n255\n`));
    for (let y = 0; y < height; y += 64) await write(rowsOf(width, y, Math.min(64, height - y), 7, 1));
    child.stdin.end();
    await done;
    renameSync(tmp, out);
    return out;
}

// Little-endian TIFF: header, one IFD, the bits per sample, the strip offsets and sizes, then the
// strips.
export function largeTiff16(dir, { width = 11648, height = 8736, rowsPerStrip = 16 } = {}) {
    mkdirSync(dir, { recursive: true });
    const out = join(dir, `large-${width}x${height}-16bit.tif`);
    if (existsSync(out)) return out;
    const strips = Math.ceil(height / rowsPerStrip);
    const stripBytes = (y) => width * Math.min(rowsPerStrip, height - y) * 6;
    const entries = 10;
    const ifdAt = 8;
    const bpsAt = ifdAt + 2 + entries * 12 + 4;
    const offsetsAt = bpsAt + 6;
    const countsAt = offsetsAt + 4 * strips;
    const dataAt = countsAt + 4 * strips;
    const head = Buffer.alloc(dataAt);
    head.write('II', 0, 'latin1');
    head.writeUInt16LE(42, 2);
    head.writeUInt32LE(ifdAt, 4);
    head.writeUInt16LE(entries, ifdAt);
    const tags = [
        [256, 4, 1, width],
        [257, 4, 1, height],
        [258, 3, 3, bpsAt],
        [259, 3, 1, 1],
        [262, 3, 1, 2],
        [273, 4, strips, offsetsAt],
        [277, 3, 1, 3],
        [278, 4, 1, rowsPerStrip],
        [279, 4, strips, countsAt],
        [284, 3, 1, 1],
    ];
    tags.forEach(([tag, type, count, value], i) => {
        const at = ifdAt + 2 + i * 12;
        head.writeUInt16LE(tag, at);
        head.writeUInt16LE(type, at + 2);
        head.writeUInt32LE(count, at + 4);
        if (type === 3 && count === 1) head.writeUInt16LE(value, at + 8);
        else head.writeUInt32LE(value, at + 8);
    });
    head.writeUInt32LE(0, ifdAt + 2 + entries * 12);
    for (let i = 0; i < 3; i++) head.writeUInt16LE(16, bpsAt + 2 * i);
    let at = dataAt;
    for (let k = 0; k < strips; k++) {
        head.writeUInt32LE(at, offsetsAt + 4 * k);
        head.writeUInt32LE(stripBytes(k * rowsPerStrip), countsAt + 4 * k);
        at += stripBytes(k * rowsPerStrip);
    }
    const tmp = `${out}.part`;
    const fd = openSync(tmp, 'w');
    writeSync(fd, head);
    for (let y = 0; y < height; y += rowsPerStrip) writeSync(fd, rowsOf(width, y, Math.min(rowsPerStrip, height - y), 11, 2));
    closeSync(fd);
    renameSync(tmp, out);
    return out;
}
