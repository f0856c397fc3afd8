// Builds the fixture files of the end-to-end tests with Debian's tools: JPEGs made by cjpeg (with
// EXIF written by exiftool), a one-second MP4 made by ffmpeg, a PNG with an alpha channel written
// here, and an application lock file whose Argon2id hash comes from the argon2 tool.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';

export const LOCK_PASSWORD = 'kesta-e2e';

function ppm(width: number, height: number, seed: number): Buffer {
    const header = Buffer.from(`P6\n${width} ${height}\n255\n`);
    const pixels = Buffer.alloc(width * height * 3);
    for (let y = 0; y < height; y++)
        for (let x = 0; x < width; x++) {
            const i = (y * width + x) * 3;
            pixels[i] = (x * 255) / width;
            pixels[i + 1] = (y * 255) / height;
            pixels[i + 2] = (seed * 80 + x + y) & 255;
        }
    return Buffer.concat([header, pixels]);
}

export function jpeg(dir: string, name: string, width: number, height: number, seed: number): void {
    const source = join(dir, `${name}.ppm`);
    const out = join(dir, name);
    writeFileSync(source, ppm(width, height, seed));
    execFileSync('cjpeg', ['-quality', '85', '-outfile', out, source]);
    execFileSync('rm', ['-f', source]);
    execFileSync('exiftool', [
        '-q',
        '-overwrite_original',
        '-Make=Zelvik',
        '-Model=E2E Camera',
        `-DateTimeOriginal=2024:05:0${seed + 1} 10:00:00`,
        out,
    ]);
}

const crcTable = (() => {
    const t = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
        let c = n;
        for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
        t[n] = c >>> 0;
    }
    return t;
})();

// One PNG chunk: its length, type, data and the CRC of type and data.
export function pngChunk(type: string, data: Buffer): Buffer {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    let c = 0xffffffff;
    for (let i = 0; i < body.length; i++) c = crcTable[(c ^ body[i]) & 0xff] ^ (c >>> 8);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE((c ^ 0xffffffff) >>> 0);
    return Buffer.concat([len, body, crc]);
}

// RGBA, 8 bits a channel, a circle fading out to full transparency.
function pngWithAlpha(size: number): Buffer {
    const rows: Buffer[] = [];
    for (let y = 0; y < size; y++) {
        const row = Buffer.alloc(1 + size * 4);
        for (let x = 0; x < size; x++) {
            const d = Math.hypot(x - size / 2, y - size / 2) / (size / 2);
            row.set([200, 40, 90, Math.max(0, Math.round(255 * (1 - d)))], 1 + x * 4);
        }
        rows.push(row);
    }
    const ihdr = Buffer.alloc(13);
    ihdr.writeUInt32BE(size, 0);
    ihdr.writeUInt32BE(size, 4);
    ihdr.set([8, 6, 0, 0, 0], 8);
    return Buffer.concat([
        Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
        pngChunk('IHDR', ihdr),
        pngChunk('IDAT', deflateSync(Buffer.concat(rows))),
        pngChunk('IEND', Buffer.alloc(0)),
    ]);
}

export interface Fixtures {
    photos: string;
    media: string;
}

export function makeFixtures(root: string): Fixtures {
    const photos = join(root, 'photos');
    const media = join(root, 'media');
    mkdirSync(photos, { recursive: true });
    mkdirSync(media, { recursive: true });
    jpeg(photos, 'bride.jpg', 640, 427, 0);
    jpeg(photos, 'groom.jpg', 427, 640, 1);
    writeFileSync(join(photos, 'veil.png'), pngWithAlpha(64));
    execFileSync('ffmpeg', [
        '-v', 'error', '-y',
        '-f', 'lavfi', '-i', 'testsrc=duration=1:size=160x120:rate=10',
        '-pix_fmt', 'yuv420p', '-movflags', '+faststart',
        join(media, 'clip.mp4'),
    ]);
    return { photos, media };
}

// app-lock.json of a data folder, locked with LOCK_PASSWORD.
export function writeLockFile(dataDir: string): void {
    const phc = execFileSync('argon2', ['zelvik-e2e-salt', '-id', '-t', '2', '-m', '12', '-p', '1', '-e'], {
        input: LOCK_PASSWORD,
    })
        .toString()
        .trim();
    mkdirSync(dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(dataDir, 'app-lock.json'), JSON.stringify({ hash: phc, hint: 'e2e' }), { mode: 0o600 });
}

// An installed and granted plug-in of a data folder, as an installation leaves it: its folder with
// the manifest and the given files under plugins/<id>, and its entry in plugins/state.json.
export function writeGrantedPlugin(
    dataDir: string,
    manifest: { id: string; version: string; permissions: string[] } & Record<string, unknown>,
    files: Record<string, string>,
    grant: Record<string, unknown> = {},
): void {
    const folder = join(dataDir, 'plugins', manifest.id);
    mkdirSync(folder, { recursive: true });
    for (const [name, text] of Object.entries(files)) writeFileSync(join(folder, name), text);
    writeFileSync(join(folder, 'zelvik-plugin.json'), JSON.stringify({ manifestVersion: 1, ...manifest }));
    const entry = { enabled: true, grantedPermissions: manifest.permissions, grantedForVersion: manifest.version, ...grant };
    writeFileSync(join(dataDir, 'plugins', 'state.json'), JSON.stringify({ [manifest.id]: entry }));
}

// Tiny JPEGs of solid colours spread over the given directories: cjpeg makes one file per colour
// (a hundred colours) and the copies of it differ by a numbered comment, so that every file is
// distinct without thousands of cjpeg runs.
export function solidJpegs(dirs: string[], count: number): void {
    for (const d of dirs) mkdirSync(d, { recursive: true });
    const colours = Math.min(100, count);
    const made: Buffer[] = [];
    const ppmFile = join(dirs[0], '.solid.ppm');
    const jpgFile = join(dirs[0], '.solid.jpg');
    for (let c = 0; c < colours; c++) {
        const pixels = Buffer.alloc(8 * 8 * 3);
        for (let p = 0; p < 64; p++) pixels.set([(c * 37) & 255, (c * 91) & 255, (c * 53) & 255], p * 3);
        writeFileSync(ppmFile, Buffer.concat([Buffer.from('P6\n8 8\n255\n'), pixels]));
        execFileSync('cjpeg', ['-quality', '90', '-outfile', jpgFile, ppmFile]);
        made.push(readFileSync(jpgFile));
    }
    execFileSync('rm', ['-f', ppmFile, jpgFile]);
    for (let i = 0; i < count; i++) {
        const jpeg = made[i % colours];
        const text = Buffer.from(`zelvik e2e ${i}`);
        const marker = Buffer.from([0xff, 0xfe, 0, 0]);
        marker.writeUInt16BE(text.length + 2, 2);
        // The comment goes right after the start-of-image marker.
        const file = Buffer.concat([jpeg.subarray(0, 2), marker, text, jpeg.subarray(2)]);
        writeFileSync(join(dirs[i % dirs.length], `c${String(i).padStart(5, '0')}.jpg`), file);
    }
}
