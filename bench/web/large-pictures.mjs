// Medium-format pictures for the 100 % benchmarks, made without holding them whole: a 150-MP JPEG
// streamed as PPM rows into cjpeg (quality 92, 4:2:0, a restart marker every MCU row as cameras
// write it, or none, or progressive), 8- and 16-bit RGB TIFFs in uncompressed strips of 16 rows,
// as raw converters export them, and 8- and 16-bit RGB PNGs, written by hand; a lossless WebP
// through cwebp (a lossy one this large overflows VP8's first partition), a HEIF grid of 512-pixel
// HEVC tiles through tests/fixtures/make_heif_grid.py, and a DNG mosaic the DNG fast path refuses
// (it carries a linearization table), so libraw develops it.
// Noise over smooth gradients, so the files compress as photographs do. Each is kept in `dir` and
// reused when it is there.
//
//   node bench/web/large-pictures.mjs DIR KIND...   (KIND: rst plain progressive png8 png16 tiff8
//                                                    tiff16 webp heif dng 3fr nef; prints each path)
import { execFileSync, spawn } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, renameSync, rmSync, writeSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createDeflate } from 'node:zlib';

const W = 14204;
const H = 10652;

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

export async function largeJpeg(dir, { width = W, height = H, restartRows = 1, progressive = false, name } = {}) {
    mkdirSync(dir, { recursive: true });
    const kind = progressive ? '-progressive' : restartRows ? '-rst' : '';
    const out = join(dir, name ?? `large-${width}x${height}${kind}.jpg`);
    if (existsSync(out)) return out;
    const tmp = `${out}.part`;
    const restart = restartRows && !progressive ? ['-restart', String(restartRows)] : [];
    const child = spawn('cjpeg', ['-quality', '92', ...restart, ...(progressive ? ['-progressive'] : []), '-outfile', tmp], {
        stdio: ['pipe', 'ignore', 'inherit'],
    });
    const done = new Promise((ok, fail) => child.on('exit', (c) => (c === 0 ? ok() : fail(new Error(`cjpeg ended with ${c}`)))));
    const write = (b) => new Promise((ok) => (child.stdin.write(b) ? ok() : child.stdin.once('drain', ok)));
    await write(Buffer.from(`P6\n${width} ${height}\n255\n`));
    for (let y = 0; y < height; y += 64) await write(rowsOf(width, y, Math.min(64, height - y), 7, 1));
    child.stdin.end();
    await done;
    renameSync(tmp, out);
    return out;
}

export function largeTiff16(dir, options = {}) {
    return largeTiff(dir, { width: 11648, height: 8736, ...options, bits: 16 });
}

// Little-endian TIFF: header, one IFD, the bits per sample, the strip offsets and sizes, then the
// strips.
export function largeTiff(dir, { width = W, height = H, rowsPerStrip = 16, bits = 8 } = {}) {
    mkdirSync(dir, { recursive: true });
    const out = join(dir, `large-${width}x${height}-${bits}bit.tif`);
    if (existsSync(out)) return out;
    const bytes = bits / 8;
    const strips = Math.ceil(height / rowsPerStrip);
    const stripBytes = (y) => width * Math.min(rowsPerStrip, height - y) * 3 * bytes;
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
    for (let i = 0; i < 3; i++) head.writeUInt16LE(bits, bpsAt + 2 * i);
    let at = dataAt;
    for (let k = 0; k < strips; k++) {
        head.writeUInt32LE(at, offsetsAt + 4 * k);
        head.writeUInt32LE(stripBytes(k * rowsPerStrip), countsAt + 4 * k);
        at += stripBytes(k * rowsPerStrip);
    }
    const tmp = `${out}.part`;
    const fd = openSync(tmp, 'w');
    writeSync(fd, head);
    for (let y = 0; y < height; y += rowsPerStrip) writeSync(fd, rowsOf(width, y, Math.min(rowsPerStrip, height - y), 11, bytes));
    closeSync(fd);
    renameSync(tmp, out);
    return out;
}

const CRC = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        t[n] = c >>> 0;
    }
    return t;
})();

function crc32(buffers) {
    let c = 0xffffffff;
    for (const b of buffers) for (let i = 0; i < b.length; i++) c = CRC[(c ^ b[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
}

function pngChunk(type, data) {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32([head.subarray(4), data]), 0);
    return [head, data, crc];
}

// An RGB PNG of 8 or 16 bits a sample: each row unfiltered, deflated at the fastest level as it is
// made, in IDAT chunks of about 1 MiB.
export async function largePng(dir, { width = W, height = H, bits = 8 } = {}) {
    mkdirSync(dir, { recursive: true });
    const out = join(dir, `large-${width}x${height}-${bits}bit.png`);
    if (existsSync(out)) return out;
    const tmp = `${out}.part`;
    const fd = openSync(tmp, 'w');
    const put = (parts) => parts.forEach((p) => writeSync(fd, p));
    writeSync(fd, Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(width, 0);
    ihdr.writeUInt32BE(height, 4);
    ihdr.set([bits, 2, 0, 0, 0], 8);
    put(pngChunk('IHDR', ihdr));
    const deflate = createDeflate({ level: 1 });
    let pending = [];
    let size = 0;
    const flush = (all) => {
        if (size === 0 || (!all && size < 1 << 20)) return;
        put(pngChunk('IDAT', Buffer.concat(pending)));
        pending = [];
        size = 0;
    };
    deflate.on('data', (d) => {
        pending.push(d);
        size += d.length;
        flush(false);
    });
    const ended = new Promise((ok) => deflate.on('end', ok));
    const bytes = bits / 8;
    for (let y = 0; y < height; y += 16) {
        const n = Math.min(16, height - y);
        const px = rowsOf(width, y, n, 13, bytes);
        const stride = width * 3 * bytes;
        const rows = Buffer.alloc(n * (stride + 1));
        for (let j = 0; j < n; j++) {
            const row = px.subarray(j * stride, (j + 1) * stride);
            if (bytes === 2) row.swap16(); // PNG samples are big-endian
            row.copy(rows, j * (stride + 1) + 1);
        }
        if (!deflate.write(rows)) await new Promise((ok) => deflate.once('drain', ok));
    }
    deflate.end();
    await ended;
    flush(true);
    put(pngChunk('IEND', Buffer.alloc(0)));
    closeSync(fd);
    renameSync(tmp, out);
    return out;
}

// A PPM of the picture beside `out`, for the encoders that read whole files.
function ppm(path, width, height) {
    const fd = openSync(path, 'w');
    writeSync(fd, Buffer.from(`P6\n${width} ${height}\n255\n`));
    for (let y = 0; y < height; y += 64) writeSync(fd, rowsOf(width, y, Math.min(64, height - y), 17, 1));
    closeSync(fd);
}

export function largeWebp(dir, { width = W, height = H } = {}) {
    mkdirSync(dir, { recursive: true });
    const out = join(dir, `large-${width}x${height}.webp`);
    if (existsSync(out)) return out;
    const src = `${out}.ppm`;
    ppm(src, width, height);
    try {
        execFileSync('cwebp', ['-quiet', '-z', '0', src, '-o', `${out}.part`], { stdio: 'inherit' });
    } finally {
        rmSync(src, { force: true });
    }
    renameSync(`${out}.part`, out);
    return out;
}

// A grid of 512-pixel HEVC tiles, as cameras write large HEIF pictures.
export function largeHeif(dir, { width = W, height = H } = {}) {
    mkdirSync(dir, { recursive: true });
    const out = join(dir, `large-${width}x${height}.heic`);
    if (existsSync(out)) return out;
    const script = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'fixtures', 'make_heif_grid.py');
    const grid = `${Math.ceil(height / 512)}x${Math.ceil(width / 512)}`;
    execFileSync('/usr/bin/python3', [script, `${out}.part`, '--grid', grid, '--tile', '512', '--output', `${width}x${height}`], {
        stdio: 'inherit',
    });
    renameSync(`${out}.part`, out);
    return out;
}

// A DNG mosaic of 16-bit samples in strips, RGGB, with a linearization table: the DNG fast path
// declines it and libraw develops it, as it does the camera raws our own decoders do not read.
// With `ext` another TIFF-based raw kind (3fr, nef, arw, pef): the same mosaic without the DNG
// tags, which libraw reads as a plain TIFF mosaic and develops at its full size.
export function largeDng(dir, { width = W, height = H, rowsPerStrip = 32, ext = 'dng' } = {}) {
    mkdirSync(dir, { recursive: true });
    const dng = ext === 'dng';
    const out = join(dir, dng ? `large-${width}x${height}-libraw.dng` : `large-${width}x${height}.${ext}`);
    if (existsSync(out)) return out;
    const strips = Math.ceil(height / rowsPerStrip);
    const tags = [];
    const extra = [];
    let extraSize = 0;
    // Values that do not fit the entry go after the directory, in order.
    const tag = (id, type, values) => {
        const size = { 1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 10: 8 }[type];
        const count = type === 2 ? values.length + 1 : type === 5 || type === 10 ? values.length / 2 : values.length;
        const buf = Buffer.alloc(Math.max(4, count * size));
        if (type === 2) buf.write(values, 0, 'latin1');
        else
            values.forEach((v, i) => {
                if (type === 1) buf.writeUInt8(v, i);
                else if (type === 3) buf.writeUInt16LE(v, i * 2);
                else if (type === 4 || type === 5) buf.writeUInt32LE(v, i * 4);
                else buf.writeInt32LE(v, i * 4);
            });
        const entry = { id, type, count, buf, at: null };
        if (count * size > 4) {
            entry.at = extraSize;
            extra.push(buf);
            extraSize += buf.length + (buf.length & 1);
            if (buf.length & 1) extra.push(Buffer.alloc(1));
        }
        tags.push(entry);
    };
    const table = Array.from({ length: 4096 }, (_, i) => i * 16);
    tag(254, 4, [0]);
    tag(256, 4, [width]);
    tag(257, 4, [height]);
    tag(258, 3, [16]);
    tag(259, 3, [1]);
    tag(262, 3, [32803]);
    tag(271, 2, 'Zelvik');
    tag(272, 2, 'Bench Back');
    tag(273, 4, new Array(strips).fill(0)); // filled in below
    tag(274, 3, [1]);
    tag(277, 3, [1]);
    tag(278, 4, [rowsPerStrip]);
    tag(279, 4, Array.from({ length: strips }, (_, k) => width * Math.min(rowsPerStrip, height - k * rowsPerStrip) * 2));
    tag(284, 3, [1]);
    tag(33421, 3, [2, 2]);
    tag(33422, 1, [0, 1, 1, 2]);
    if (dng) {
        tag(50706, 1, [1, 4, 0, 0]);
        tag(50707, 1, [1, 1, 0, 0]);
        tag(50708, 2, 'Zelvik Bench Back');
        tag(50712, 3, table);
        tag(50714, 4, [1024]);
        tag(50717, 4, [65535]);
        tag(50721, 10, [8000, 10000, -2000, 10000, -1000, 10000, -4000, 10000, 12000, 10000, 2000, 10000, -1000, 10000, 2000, 10000, 6000, 10000]);
        tag(50728, 5, [1, 2, 1, 1, 2, 3]);
        tag(50778, 3, [21]);
    }
    tags.sort((a, b) => a.id - b.id);
    const ifdAt = 8;
    const extraAt = ifdAt + 2 + tags.length * 12 + 4;
    const dataAt = extraAt + extraSize;
    const offsets = tags.find((t) => t.id === 273);
    for (let k = 0; k < strips; k++) offsets.buf.writeUInt32LE(dataAt + k * rowsPerStrip * width * 2, k * 4);
    const head = Buffer.alloc(dataAt);
    head.write('II', 0, 'latin1');
    head.writeUInt16LE(42, 2);
    head.writeUInt32LE(ifdAt, 4);
    head.writeUInt16LE(tags.length, ifdAt);
    tags.forEach((t, i) => {
        const at = ifdAt + 2 + i * 12;
        head.writeUInt16LE(t.id, at);
        head.writeUInt16LE(t.type, at + 2);
        head.writeUInt32LE(t.count, at + 4);
        if (t.at === null) t.buf.copy(head, at + 8, 0, 4);
        else head.writeUInt32LE(extraAt + t.at, at + 8);
    });
    Buffer.concat(extra).copy(head, extraAt);
    const tmp = `${out}.part`;
    const fd = openSync(tmp, 'w');
    writeSync(fd, head);
    for (let y = 0; y < height; y += rowsPerStrip) {
        const n = Math.min(rowsPerStrip, height - y);
        const rgb = rowsOf(width, y, n, 19, 1);
        const mosaic = Buffer.alloc(width * n * 2);
        for (let j = 0; j < n; j++)
            for (let x = 0; x < width; x++) {
                // RGGB: red at even rows and columns, blue at odd ones, green between.
                const c = ((y + j) & 1) === 0 ? ((x & 1) === 0 ? 0 : 1) : (x & 1) === 0 ? 1 : 2;
                const v = rgb[(j * width + x) * 3 + c];
                mosaic.writeUInt16LE(Math.min(4095, 64 + v * 15), (j * width + x) * 2);
            }
        writeSync(fd, mosaic);
    }
    closeSync(fd);
    renameSync(tmp, out);
    return out;
}

const MAKERS = {
    rst: (dir) => largeJpeg(dir, { restartRows: 1 }),
    plain: (dir) => largeJpeg(dir, { restartRows: 0 }),
    progressive: (dir) => largeJpeg(dir, { progressive: true }),
    png8: (dir) => largePng(dir, { bits: 8 }),
    png16: (dir) => largePng(dir, { bits: 16 }),
    tiff8: (dir) => largeTiff(dir, { bits: 8 }),
    tiff16: (dir) => largeTiff(dir, { bits: 16 }),
    webp: (dir) => largeWebp(dir),
    heif: (dir) => largeHeif(dir),
    dng: (dir) => largeDng(dir),
    '3fr': (dir) => largeDng(dir, { ext: '3fr' }),
    nef: (dir) => largeDng(dir, { ext: 'nef' }),
};

export const makeLarge = (kind, dir) => MAKERS[kind](dir);

if (process.argv[1] === fileURLToPath(import.meta.url)) {
    const [dir, ...kinds] = process.argv.slice(2);
    for (const kind of kinds) {
        if (!MAKERS[kind]) throw new Error(`unknown kind ${kind}`);
        console.log(await MAKERS[kind](dir));
    }
}
