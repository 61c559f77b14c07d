// jbig.wasm in Node, without a browser: the export layer's facts and every
// layer's pixels against the native `jbig` program, for the corpus, a grey,
// a multi-plane and a palette image; the refusals.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';
import { pathToFileURL } from 'node:url';

import { fixtures, firstDifference, jbig, webDir } from './fixtures.mjs';

const { JbigWasm, RESULT, INFO_KEYS } = await import(pathToFileURL(path.join(webDir, 'jbig-wasm.js')).href);
const wasm = await JbigWasm.load(fs.readFileSync(path.join(webDir, 'jbig.wasm')));
const { files } = fixtures();

// One every-layer decoding, pushed in pieces of `piece` bytes.
function decodeAll(bytes, piece = 1 << 20, options = {}) {
  const decoder = wasm.decoder(options);
  let result = RESULT.OK;
  for (let at = 0; at < bytes.length && result === RESULT.OK; at += piece) {
    result = decoder.push(bytes.subarray(at, at + piece));
  }
  const finish = decoder.finish();
  const info = decoder.info();
  const layers = [];
  if (info) {
    for (let d = 0; d <= info.deliveredLayer; d += 1) {
      const { width, rows, data } = decoder.layerPixels(d);
      layers.push({ layer: d, width, height: rows, data });
    }
  }
  decoder.close();
  return { result, finish, info, layers };
}

test('every layer of every fixture equals the native decode', () => {
  for (const [name, file] of Object.entries(files)) {
    if (!file.native) continue;
    for (const piece of [1 << 20, 4093]) {
      const got = decodeAll(file.bytes, piece);
      assert.equal(got.result, RESULT.DONE, `${name}: ${wasm.strerror(got.result)}`);
      assert.equal(got.finish, RESULT.OK);
      for (const want of file.native) {
        const diff = firstDifference(got.layers[want.layer], want);
        assert.equal(diff, null, `${name} layer ${want.layer} (pieces of ${piece}): ${diff}`);
      }
    }
  }
});

test('the stream facts are what jbig info --json says', () => {
  assert.equal(wasm.x.jbig_web_info_key_count(), INFO_KEYS.length);
  for (const name of ['page-a4-3layers.jbg', 'palette.jbg', 'grey4.jbg', 'crop.jbg']) {
    const { info } = decodeAll(files[name].bytes);
    const want = JSON.parse(jbig('info', '--json', files[name].path).toString());
    assert.equal(info.width, want.width, name);
    assert.equal(info.height, want.height, name);
    assert.equal(info.planes, want.planes, name);
    assert.deepEqual(info.layerSizes, want.layers, name);
    assert.equal(info.highestLayer, want.d, name);
    assert.equal(info.stripeRows, want.l0, name);
    assert.equal(info.stripes, want.stripes, name);
    assert.equal(info.maxTx, want.mx, name);
    assert.equal(info.order, want.order, name);
    assert.equal(info.options, want.options, name);
    assert.equal(info.orderFlags, want.order_flags, name);
    assert.equal(info.optionFlags, want.option_flags, name);
    assert.equal(info.paletteCount > 0, want.palette_comment, name);
    if (info.planes > 1) assert.equal(info.planeCoding === 1 ? 'gray' : 'plain', want.plane_coding, name);
  }
  const { info } = decodeAll(files['palette.jbg'].bytes);
  assert.deepEqual(info.palette.slice(0, 3), [[255, 0, 0], [0, 128, 0], [0, 0, 255]]);
});

test('a lower layer asked for stops the decoding there', () => {
  const got = decodeAll(files['page-a4-3layers.jbg'].bytes, 65536, { layer: 0 });
  assert.equal(got.result, RESULT.DONE);
  assert.equal(got.layers.length, 1);
  assert.equal(firstDifference(got.layers[0], files['page-a4-3layers.jbg'].native[0]), null);
  // A layer above the stream's highest is the full image; the header may come in pieces.
  const high = decodeAll(files['page-a4-3layers.jbg'].bytes, 7, { layer: 9 });
  assert.equal(high.result, RESULT.DONE);
  assert.equal(high.layers.length, 3);
  assert.equal(firstDifference(high.layers[2], files['page-a4-3layers.jbg'].native[2]), null);
  // Fewer bytes than a header: the decoder says so at the end.
  const d = wasm.decoder();
  assert.equal(d.push(files['fax.jbg'].bytes.subarray(0, 12)), RESULT.OK);
  assert.equal(d.finish(), RESULT.NEED_MORE);
  assert.equal(d.info(), null);
  d.close();
});

test('rows only: every layer counted, no pixels kept', () => {
  const got = decodeAll(files['page-a4-3layers.jbg'].bytes, 1 << 20, { rowsOnly: true });
  assert.equal(got.result, RESULT.DONE);
  assert.deepEqual(got.layers.map((l) => l.height), [0, 0, 0]);
  const d = wasm.decoder({ rowsOnly: true });
  d.push(files['page-a4-3layers.jbg'].bytes);
  assert.deepEqual([0, 1, 2].map((n) => d.layerRows(n)), files['page-a4-3layers.jbg'].native.map((n) => n.height));
  d.close();
});

test('refused, cut-off and oversized files fail with their codes', () => {
  assert.equal(decodeAll(files['not-jbig.jbg'].bytes).result, RESULT.NOT_JBIG);
  const cut = decodeAll(files['cut.jbg'].bytes);
  assert.equal(cut.result, RESULT.OK);
  assert.equal(cut.finish, RESULT.TRUNCATED);
  assert.equal(cut.layers[0].height, files['page-a4-3layers.jbg'].native[0].height);  // layer 0 came whole
  const huge = decodeAll(files['huge.jbg'].bytes);
  assert.equal(huge.result, RESULT.TOO_LARGE);
  assert.equal(huge.info.width, 65536);
  assert.equal(decodeAll(files['huge.jbg'].bytes, 1 << 20, { maxPixels: 0 }).result === RESULT.TOO_LARGE, false);
});

test('the reduction averages areas', () => {
  // A 4 x 2 image: a black and a white column pair, reduced to 2 x 1 and 1 x 1.
  const px = new Uint8ClampedArray(4 * 2 * 4);
  for (let i = 0; i < 8; i += 1) {
    const v = (i % 4) < 2 ? 0 : 255;
    px.set([v, v, v, 255], i * 4);
  }
  assert.deepEqual(Array.from(wasm.reduce(px, 4, 2, 2, 1)), [0, 0, 0, 255, 255, 255, 255, 255]);
  assert.deepEqual(Array.from(wasm.reduce(px, 4, 2, 1, 1)), [128, 128, 128, 255]);
  // Three to two: the middle pixel is shared half and half.
  const three = new Uint8ClampedArray([0, 0, 0, 255, 90, 90, 90, 255, 255, 255, 255, 255]);
  assert.deepEqual(Array.from(wasm.reduce(three, 3, 1, 2, 1)), [30, 30, 30, 255, 200, 200, 200, 255]);
  // Grey pixels averaged through one channel give the same.
  for (const [img, w, h, dw, dh] of [[px, 4, 2, 2, 1], [px, 4, 2, 1, 1], [three, 3, 1, 2, 1]]) {
    assert.deepEqual(wasm.reduce(img, w, h, dw, dh, true), wasm.reduce(img, w, h, dw, dh));
  }
  // A whole page, grey and per channel alike, is the mean of each area.
  const { layers } = decodeAll(files['fax.jbg'].bytes);
  const page = layers[0];
  const small = wasm.reduce(page.data, page.width, page.height, 432, 539, true);
  assert.deepEqual(small, wasm.reduce(page.data, page.width, page.height, 432, 539));
  let sum = 0;
  for (let y = 0; y < 4; y += 1) for (let x = 0; x < 4; x += 1) sum += page.data[((100 * 4 + y) * page.width + 200 * 4 + x) * 4];
  assert.equal(small[(100 * 432 + 200) * 4], Math.round(sum / 16));
});
