// Test files for the web tests, made with the native `jbig` program from
// the repository's corpus and a few small images written here, and the
// native decodes they are compared with (as RGBA, by the element's rules).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..');
export const webDir = process.env.JBIG_WEB_DIR || path.join(repo, 'build', 'web');
export const program = process.env.JBIG_PROGRAM || path.join(repo, 'build', 'jbig');
export const corpusDir = process.env.JBIG_CORPUS_DIR || path.join(repo, 'tests', 'corpus');

export function jbig(...args) {
  return execFileSync(program, ['-q', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
}

// A netpbm file (P4, P5 or P6, raw) as RGBA: PBM 1 = black; PGM grey scaled
// from its maxval to 0 .. 255 as the element does; PPM as it is (8 bits).
export function netpbmToRgba(bytes) {
  let pos = 0;
  const fields = [];
  const magic = bytes.toString('latin1', 0, 2);
  pos = 2;
  const want = magic === 'P4' ? 2 : 3;
  while (fields.length < want) {
    while (/\s/.test(String.fromCharCode(bytes[pos]))) pos += 1;
    if (bytes[pos] === 0x23) { while (bytes[pos] !== 10) pos += 1; continue; }
    let end = pos;
    while (!/\s/.test(String.fromCharCode(bytes[end]))) end += 1;
    fields.push(Number(bytes.toString('latin1', pos, end)));
    pos = end;
  }
  pos += 1;
  const [width, height, maxval] = fields;
  const out = new Uint8ClampedArray(width * height * 4);
  const grey = (v) => Math.floor((v * 255 + Math.floor(maxval / 2)) / maxval);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const o = (y * width + x) * 4;
      let r; let g; let b;
      if (magic === 'P4') {
        const bit = bytes[pos + y * Math.ceil(width / 8) + (x >> 3)] & (0x80 >> (x & 7));
        r = g = b = bit ? 0 : 255;
      } else if (magic === 'P5') {
        const v = maxval > 255 ? bytes.readUInt16BE(pos + (y * width + x) * 2) : bytes[pos + y * width + x];
        r = g = b = grey(v);
      } else {
        const i = pos + (y * width + x) * 3;
        [r, g, b] = [bytes[i], bytes[i + 1], bytes[i + 2]];
      }
      out[o] = r; out[o + 1] = g; out[o + 2] = b; out[o + 3] = 255;
    }
  }
  return { width, height, data: out };
}

// A palette PNG (8-bit indices), written by hand with zlib.
function crc32(buf) {
  let c = ~0;
  for (const byte of buf) {
    c ^= byte;
    for (let k = 0; k < 8; k += 1) c = (c >>> 1) ^ (0xEDB88320 & -(c & 1));
  }
  return ~c >>> 0;
}
function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
export function palettePng(width, height, palette, index) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; ihdr[9] = 3;
  const raw = Buffer.alloc((width + 1) * height);
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) raw[y * (width + 1) + 1 + x] = index(x, y);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A]),
    chunk('IHDR', ihdr), chunk('PLTE', Buffer.from(palette.flat())), chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0))]);
}

// A header of 65536 x 65536 pixels (2^32), then a few bytes.
export function hugeHeader() {
  const b = Buffer.alloc(24);
  b[2] = 1;                      // P
  b.writeUInt32BE(65536, 4);     // XD
  b.writeUInt32BE(65536, 8);     // YD
  b.writeUInt32BE(128, 12);      // L0
  b[16] = 8; b[18] = 3; b[19] = 0x08;
  return b;
}

let made = null;

// Every fixture, made once per process into a temporary directory:
// {dir, files: {name: {path, bytes, native: [{layer, width, height, data}] }}}
export function fixtures() {
  if (made) return made;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'jbig-web-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const files = {};
  const add = (name, source, encodeArgs, layers = [null]) => {
    const jbg = path.join(dir, name);
    jbig('encode', ...encodeArgs, source, jbg);
    const native = layers.map((layer) => {
      const info = JSON.parse(jbig('info', '--json', jbg).toString());
      const planes = info.planes;
      const ext = info.palette_comment && planes <= 8 ? 'ppm' : planes === 1 ? 'pbm' : planes === 24 ? 'ppm' : 'pgm';
      const out = path.join(dir, `${name}-${layer ?? 'full'}.${ext}`);
      jbig('decode', '-f', ...(layer === null ? [] : ['--layer', String(layer)]), jbg, out);
      return { layer: layer ?? info.layers.length - 1, ...netpbmToRgba(fs.readFileSync(out)) };
    });
    files[name] = { path: jbg, bytes: fs.readFileSync(jbg), native };
  };
  add('fax.jbg', path.join(corpusDir, 'page-letter-fax-1728x2156.pbm'), []);
  add('page-a4-3layers.jbg', path.join(corpusDir, 'page-a4-300dpi-2480x3508.pbm'), ['--layers', '3'], [0, 1, 2]);
  add('lineart.jbg', path.join(corpusDir, 'lineart-graph-300dpi.pbm'), ['--layers', '2'], [0, 1]);
  add('crop.jbg', path.join(corpusDir, 'crop-53x199.pbm'), []);
  add('grey8.jbg', path.join(corpusDir, 'gray8-photo-1024x768.pgm'), ['--layers', '2'], [0, 1]);
  // A 4-plane grey image (maxval 15), Gray-coded by the tuned encoder when that codes smaller.
  const pgm = path.join(dir, 'grey4.pgm');
  const w = 120; const h = 90;
  const px = Buffer.alloc(w * h);
  for (let y = 0; y < h; y += 1) for (let x = 0; x < w; x += 1) px[y * w + x] = ((x >> 3) + (y >> 4)) & 15;
  fs.writeFileSync(pgm, Buffer.concat([Buffer.from(`P5\n${w} ${h}\n15\n`), px]));
  add('grey4.jbg', pgm, ['--best']);
  // A palette image of 6 colours, two layers.
  const png = path.join(dir, 'palette.png');
  const palette = [[255, 0, 0], [0, 128, 0], [0, 0, 255], [200, 200, 50], [255, 255, 255], [20, 20, 20]];
  fs.writeFileSync(png, palettePng(160, 100, palette, (x, y) => ((x >> 4) + (y >> 3) * 3) % 6));
  add('palette.jbg', png, ['--layers', '2'], [0, 1]);
  // Files the element must refuse: not JBIG, cut off, a header asking for 2^32 pixels.
  const notJbig = path.join(dir, 'not-jbig.jbg');
  fs.writeFileSync(notJbig, 'This is a text file, not a JBIG image at all.\n');
  files['not-jbig.jbg'] = { path: notJbig, bytes: fs.readFileSync(notJbig) };
  const cut = path.join(dir, 'cut.jbg');
  fs.writeFileSync(cut, files['page-a4-3layers.jbg'].bytes.subarray(0, Math.floor(files['page-a4-3layers.jbg'].bytes.length * 0.6)));
  files['cut.jbg'] = { path: cut, bytes: fs.readFileSync(cut) };
  const huge = path.join(dir, 'huge.jbg');
  fs.writeFileSync(huge, hugeHeader());
  files['huge.jbg'] = { path: huge, bytes: fs.readFileSync(huge) };
  made = { dir, files };
  return made;
}

// The first differing pixel of two RGBA images, or null.
export function firstDifference(a, b) {
  if (a.width !== b.width || a.height !== b.height) return `size ${a.width} x ${a.height} against ${b.width} x ${b.height}`;
  for (let i = 0; i < a.data.length; i += 1) {
    if (a.data[i] !== b.data[i]) {
      const p = i >> 2;
      return `pixel (${p % a.width}, ${Math.floor(p / a.width)}): ${Array.from(a.data.slice(p * 4, p * 4 + 4))} against ${Array.from(b.data.slice(p * 4, p * 4 + 4))}`;
    }
  }
  return null;
}
