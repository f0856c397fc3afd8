// Camera-like 24-MP JPEGs for the browser benchmarks, made with Debian's tools: noise over smooth
// gradients written as PPM, cjpeg at quality 88 with 4:2:2 chroma like a camera's own files, then
// exiftool adds camera EXIF and a 160 × 120 embedded thumbnail in IFD1 as cameras do. With
// `restartRows` the entropy-coded data carries a restart marker every so many MCU rows, as many
// cameras write it (and what lets a decoder cut the file into strips). The set is kept in `dir`
// and reused when it is already complete.
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const WIDTH = 6000;
export const HEIGHT = 4000;

function ppm(width, height, seed) {
    const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
    const pixels = Buffer.allocUnsafe(width * height * 3);
    let s = (seed * 2654435761 + 1) >>> 0;
    let i = 0;
    for (let y = 0; y < height; y++) {
        const g = 30 + Math.floor((y * 180) / height);
        for (let x = 0; x < width; x++) {
            s ^= s << 13;
            s >>>= 0;
            s ^= s >>> 17;
            s ^= s << 5;
            s >>>= 0;
            const n = (s % 41) - 20;
            const r = 30 + Math.floor((x * 200) / width) + n;
            pixels[i++] = r < 0 ? 0 : r > 255 ? 255 : r;
            const gg = g + n;
            pixels[i++] = gg < 0 ? 0 : gg > 255 ? 255 : gg;
            const b = ((seed * 37 + ((x + y) >> 4)) & 127) + 60 + n;
            pixels[i++] = b < 0 ? 0 : b > 255 ? 255 : b;
        }
    }
    return Buffer.concat([header, pixels]);
}

async function one(dir, name, seed, restartRows, width = WIDTH, height = HEIGHT) {
    const out = join(dir, name);
    if (existsSync(out)) return;
    const src = join(dir, `.${name}.ppm`);
    const thumbSrc = join(dir, `.${name}.thumb.ppm`);
    const thumb = join(dir, `.${name}.thumb.jpg`);
    writeFileSync(src, ppm(width, height, seed));
    writeFileSync(thumbSrc, ppm(160, 120, seed));
    const tmp = join(dir, `.${name}.tmp.jpg`);
    const restart = restartRows ? ['-restart', String(restartRows)] : [];
    await run('cjpeg', ['-quality', '88', '-sample', '2x1', ...restart, '-outfile', tmp, src]);
    await run('cjpeg', ['-quality', '80', '-outfile', thumb, thumbSrc]);
    await run('exiftool', [
        '-q',
        '-overwrite_original',
        '-Make=Zelvik',
        '-Model=Bench Camera',
        '-Orientation#=1',
        `-DateTimeOriginal=2024:06:${String((seed % 28) + 1).padStart(2, '0')} 10:${String(seed % 60).padStart(2, '0')}:00`,
        `-ThumbnailImage<=${thumb}`,
        tmp,
    ]);
    rmSync(src);
    rmSync(thumbSrc);
    rmSync(thumb);
    await run('mv', [tmp, out]);
}

// `count` pictures named shot-0001.jpg …, made `parallel` at a time; `sizes` ([width, height]
// pairs, taken in turn) replaces the one size.
export async function cameraJpegs(dir, count, { restartRows = 0, parallel = 4, sizes = [[WIDTH, HEIGHT]] } = {}) {
    mkdirSync(dir, { recursive: true });
    const names = Array.from({ length: count }, (_, i) => [`shot-${String(i + 1).padStart(4, '0')}.jpg`, i + 1]);
    let next = 0;
    const worker = async () => {
        while (next < names.length) {
            const [name, seed] = names[next++];
            const [width, height] = sizes[(seed - 1) % sizes.length];
            await one(dir, name, seed, restartRows, width, height);
        }
    };
    await Promise.all(Array.from({ length: parallel }, worker));
    return names.map(([n]) => join(dir, n));
}
