// Browser performance, measured side by side in one run (a benchmark, not a
// test): the native decode (libjbigcodec through ctypes), the wasm decode in
// Chromium, the element's whole view path (fetch, worker, decode, draw), the
// every-layer decoder against a plain full decode, and how much of a 3-layer
// page has arrived when layer 0 is drawn.
//   node web/bench/bench.mjs [RUNS]      (after the build: build/jbig, build/web)
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

import { launch } from '../test/browser.mjs';
import { fixtures, repo, webDir } from '../test/fixtures.mjs';
import { startServer } from '../test/server.mjs';

const runs = Number(process.argv[2] || 15);
const { files } = fixtures();
const single = path.join(path.dirname(files['fax.jbg'].path), 'page-a4-1layer.jbg');
execFileSync(path.join(repo, 'build', 'jbig'), ['-q', 'encode', path.join(repo, 'tests', 'corpus', 'page-a4-300dpi-2480x3508.pbm'), single]);
files['page-a4-1layer.jbg'] = { path: single, bytes: fs.readFileSync(single) };
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Native: the C library's one-call decode and its every-layer decoder.
const lib = fs.readdirSync(path.join(repo, 'build')).find((f) => /^libjbigcodec\.so\.\d+$/.test(f));
const native = JSON.parse(execFileSync('python3', ['-c', `
import ctypes, json, sys, time
lib = ctypes.CDLL(sys.argv[1])
def decode_ms(path, runs):
    data = open(path, 'rb').read()
    size = ctypes.c_size_t(len(data))
    class Image(ctypes.Structure):
        _fields_ = [('width', ctypes.c_uint32), ('height', ctypes.c_uint32), ('planes', ctypes.c_uint32),
                    ('layer', ctypes.c_uint32), ('row_bytes', ctypes.c_size_t), ('plane_coding', ctypes.c_int32)]
    img = Image()
    assert lib.jbig_decode_size(data, size, None, ctypes.byref(img)) == 0
    out = ctypes.create_string_buffer(img.row_bytes * img.height)
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        r = lib.jbig_decode(data, size, None, out, ctypes.c_size_t(len(out)), ctypes.c_size_t(0), None)
        times.append((time.perf_counter() - t) * 1000)
        assert r == 0, r
    return sorted(times)[len(times) // 2]
print(json.dumps({'page': decode_ms(sys.argv[2], int(sys.argv[4])), 'page3': decode_ms(sys.argv[3], int(sys.argv[4]))}))
`, path.join(repo, 'build', lib), single, files['page-a4-3layers.jbg'].path, String(runs)]).toString());

// In Node: the bytes that have arrived when layer 0 is complete.
const { JbigWasm } = await import(pathToFileURL(path.join(webDir, 'jbig-wasm.js')).href);
const wasm = await JbigWasm.load(fs.readFileSync(path.join(webDir, 'jbig.wasm')));
const bytes3 = files['page-a4-3layers.jbg'].bytes;
let layer0At = 0;
{
  const d = wasm.decoder();
  for (let at = 0; at < bytes3.length; at += 256) {
    d.push(bytes3.subarray(at, at + 256));
    if (d.layerRows(0) === d.layerHeight(0)) { layer0At = Math.min(at + 256, bytes3.length); break; }
  }
  d.close();
}

const server = await startServer({ webDir, files });
const browser = await launch();
const page = await browser.context.newPage();
await page.goto(`${server.origin}/embed.html?src=/fixtures/crop.jbg`);
const inBrowser = await page.evaluate(async ({ runs }) => {
  const { JbigWasm } = await import('/web/jbig-wasm.js');
  const wasm = await JbigWasm.load('/web/jbig.wasm');
  const fetchBytes = async (name) => new Uint8Array(await (await fetch(`/fixtures/${name}`)).arrayBuffer());
  const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  // One decoding of the whole file, pixels as RGBA (what the element gets),
  // or rows only (the decoding alone). The first runs warm the engine up
  // (its optimising compiler takes over hot functions after a while).
  const decodeMs = (bytes, layer, rowsOnly = false) => {
    const times = [];
    for (let i = 0; i < runs + 5; i += 1) {
      const t = performance.now();
      const d = wasm.decoder(layer === undefined ? { rowsOnly } : { layer, rowsOnly });
      const r = d.push(bytes);
      if (r !== 1) throw new Error(`decode: ${r}`);
      d.close();
      if (i >= 5) times.push(performance.now() - t);
    }
    return med(times);
  };
  const page = await fetchBytes('page-a4-1layer.jbg');
  const page3 = await fetchBytes('page-a4-3layers.jbg');
  // The view path: <jbig-image src> to the last layer drawn, fitted into
  // 800 x 1000 CSS pixels (and, after it, to the load event, when the full
  // pixels for decodedImage() are in the page too).
  const viewMs = async (name) => {
    const drawn = [];
    const loaded = [];
    for (let i = 0; i < Math.min(runs, 9) + 2; i += 1) {
      const el = document.createElement('jbig-image');
      el.style.width = '800px';
      el.style.height = '1000px';
      document.body.append(el);
      const t = performance.now();
      let drawnAt = 0;
      await new Promise((resolve, reject) => {
        el.addEventListener('jbiglayer', async (e) => {
          if (e.detail.layer === el.info.highestLayer) {
            await el.drawn;
            drawnAt = performance.now() - t;
          }
        });
        el.addEventListener('load', resolve, { once: true });
        el.addEventListener('error', (e) => reject(new Error(e.detail.message)), { once: true });
        el.setAttribute('src', `/fixtures/${name}`);
      });
      await el.drawn;
      if (i >= 2) {
        drawn.push(drawnAt || performance.now() - t);
        loaded.push(performance.now() - t);
      }
      el.remove();
    }
    return { drawn: med(drawn), loaded: med(loaded) };
  };
  await customElements.whenDefined('jbig-image');
  return {
    pageRows: decodeMs(page, undefined, true), page3Rows: decodeMs(page3, undefined, true),
    page: decodeMs(page), page3Full: decodeMs(page3), page3Layer0: decodeMs(page3, 0),
    viewPage: await viewMs('page-a4-1layer.jbg'), viewPage3: await viewMs('page-a4-3layers.jbg'),
  };
}, { runs });
await browser.close();
await server.close();

const f = (x) => x.toFixed(1);
const r = (x) => x.toFixed(2);
console.log(`runs ${runs} (medians), A4 page at 300 dpi (2480 x 3508), ${files['page-a4-1layer.jbg'].bytes.length} bytes single-layer, ${bytes3.length} bytes in 3 layers`);
console.log(`native decode (jbig_decode)                    ${f(native.page)} ms`);
console.log(`wasm decode in Chromium (rows only)             ${f(inBrowser.pageRows)} ms   ${r(inBrowser.pageRows / native.page)} x native`);
console.log(`wasm decode in Chromium (with RGBA pixels)      ${f(inBrowser.page)} ms   ${r(inBrowser.page / native.page)} x native`);
console.log(`view path in Chromium (fetch, worker, drawn)    ${f(inBrowser.viewPage.drawn)} ms   ${r(inBrowser.viewPage.drawn / inBrowser.page)} x wasm decode`);
console.log(`  ... to the load event (full pixels in page)   ${f(inBrowser.viewPage.loaded)} ms`);
console.log(`3 layers: native full decode                   ${f(native.page3)} ms`);
console.log(`3 layers: wasm every-layer decode, rows only    ${f(inBrowser.page3Rows)} ms   ${r(inBrowser.page3Rows / inBrowser.pageRows)} x wasm single-layer rows only`);
console.log(`3 layers: wasm every-layer decode, RGBA         ${f(inBrowser.page3Full)} ms`);
console.log(`3 layers: view path, every layer drawn          ${f(inBrowser.viewPage3.drawn)} ms`);
console.log(`layer 0 complete after ${layer0At} of ${bytes3.length} bytes (${(100 * layer0At / bytes3.length).toFixed(1)} %)`);
