// <jbig-image> and the viewer in headless Chromium: decoded pixels against
// the native program, layers arriving in order over a slow connection, the
// viewer's file input and ?src, refusals that leave the page responsive,
// and the README's screenshot.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { launch } from './browser.mjs';
import { fixtures, repo, webDir } from './fixtures.mjs';
import { startServer } from './server.mjs';

const { files } = fixtures();
let server;
let browser;
let page;

const sha = (data) => createHash('sha256').update(data).digest('hex');

before(async () => {
  // The slow line spreads the 3-layer page over about three seconds, so that
  // "layer 0 before the last byte" holds with room to spare on a busy machine.
  server = await startServer({ webDir, files, trickleDelayMs: 80 });
  browser = await launch();
  page = await browser.context.newPage();
  page.on('pageerror', (err) => { throw err; });
  await page.goto(`${server.origin}/embed.html?src=/fixtures/crop.jbg`);
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Adds a <jbig-image> with these attributes to the page and waits for load
// or error: the events seen, and the decoded image's size, layer and hash.
async function show(attrs) {
  return page.evaluate(async (attributes) => {
    await customElements.whenDefined('jbig-image');
    const el = document.createElement('jbig-image');
    const events = [];
    const started = Date.now();
    const done = new Promise((resolve) => {
      el.addEventListener('jbiglayer', (e) => events.push({ type: 'jbiglayer', ...e.detail, at: Date.now() }));
      el.addEventListener('load', () => { events.push({ type: 'load', at: Date.now() }); resolve(); });
      el.addEventListener('error', (e) => { events.push({ type: 'error', ...e.detail, at: Date.now() }); resolve(); });
    });
    for (const [k, v] of Object.entries(attributes)) el.setAttribute(k, v);
    el.style.width = '800px';
    el.style.height = '600px';
    document.body.append(el);
    await done;
    const image = el.decodedImage();
    let hash = null;
    if (image) {
      const digest = await crypto.subtle.digest('SHA-256', image.data);
      hash = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
    }
    const canvas = el.shadowRoot.querySelector('canvas');
    el.remove();
    return {
      events, started,
      image: image && { width: image.width, height: image.height, layer: image.layer, hash },
      canvas: { width: canvas.width, height: canvas.height },
    };
  }, attrs);
}

test('decodedImage() is the native decode: bi-level, grey, multi-plane and palette, full and layer 0', async () => {
  const cases = [
    ['fax.jbg', null], ['page-a4-3layers.jbg', null], ['page-a4-3layers.jbg', 0], ['crop.jbg', null],
    ['grey8.jbg', null], ['grey8.jbg', 0], ['grey4.jbg', null], ['palette.jbg', null], ['palette.jbg', 0],
  ];
  for (const [name, layer] of cases) {
    const attrs = { src: `/fixtures/${name}` };
    if (layer !== null) attrs.layer = String(layer);
    const got = await show(attrs);
    const want = layer === null ? files[name].native.at(-1) : files[name].native.find((n) => n.layer === layer);
    assert.equal(got.events.at(-1).type, 'load', `${name}: ${JSON.stringify(got.events.at(-1))}`);
    assert.deepEqual(got.image, { width: want.width, height: want.height, layer: want.layer, hash: sha(want.data) }, name);
    assert.ok(got.canvas.width > 0 && got.canvas.width <= 800, `${name}: drawn into the box`);
  }
});

test('a 3-layer page over a slow line: layers 0, 1, 2 in order, layer 0 long before the end', async () => {
  const got = await show({ src: '/trickle/page-a4-3layers.jbg' });
  const layers = got.events.filter((e) => e.type === 'jbiglayer');
  assert.deepEqual(layers.map((e) => e.layer), [0, 1, 2]);
  assert.equal(got.events.at(-1).type, 'load');
  const total = files['page-a4-3layers.jbg'].bytes.length;
  assert.ok(layers[0].bytesRead < total / 2, `layer 0 after ${layers[0].bytesRead} of ${total} bytes`);
  assert.ok(layers[0].at < server.finishedAt('page-a4-3layers.jbg'), 'layer 0 drawn before the file was sent');
  assert.deepEqual([layers[0].width, layers[0].height], [620, 877]);
});

test('refused, cut-off and oversized files give an error event and leave the page responsive', async () => {
  const cases = [
    ['not-jbig.jbg', 'NOT_JBIG', /not a JBIG file/],
    ['cut.jbg', 'TRUNCATED', /cut off after \d+ bytes, stopped in layer \d/],
    ['huge.jbg', 'TOO_LARGE', /65536 x 65536 pixels, above the limit/],
  ];
  for (const [name, code, message] of cases) {
    const got = await show({ src: `/fixtures/${name}` });
    const last = got.events.at(-1);
    assert.equal(last.type, 'error', name);
    assert.equal(last.name, code, name);
    assert.match(last.message, message, name);
    assert.equal(await page.evaluate(() => 6 * 7), 42);
  }
  // The cut file keeps what was decoded: the layers that came whole.
  const cut = await show({ src: '/fixtures/cut.jbg' });
  assert.ok(cut.image.layer < 2);
  assert.equal(cut.image.hash, sha(files['page-a4-3layers.jbg'].native[cut.image.layer].data));
  // And the page still decodes.
  assert.equal((await show({ src: '/fixtures/crop.jbg' })).events.at(-1).type, 'load');
});

test('the README embedding: two lines show the page', async () => {
  const embed = await browser.context.newPage();
  await embed.goto(`${server.origin}/embed.html?src=/fixtures/fax.jbg`);
  const image = await embed.evaluate(async () => {
    const el = document.querySelector('jbig-image');
    for (let i = 0; i < 200 && !(el.decodedImage() && el.decodedImage().layer === 0); i += 1) {
      await new Promise((r) => setTimeout(r, 50));
    }
    const d = el.decodedImage();
    return d && { width: d.width, height: d.height };
  });
  assert.deepEqual(image, { width: 1728, height: 2156 });
  await embed.close();
});

async function viewerLoaded(viewer) {
  await viewer.waitForFunction(() => {
    const s = document.getElementById('status');
    return /pixels, layer/.test(s.textContent) || s.classList.contains('error');
  }, null, { timeout: 30000 });
  return viewer.evaluate(() => ({
    status: document.getElementById('status').textContent,
    info: document.getElementById('info').textContent,
    saveEnabled: !document.getElementById('save').disabled,
  }));
}

test('the viewer opens a file through its input and through ?src, and the screenshot is written', async () => {
  const viewer = await browser.context.newPage();
  await viewer.goto(`${server.origin}/web/index.html`);
  await viewer.setInputFiles('#file', files['palette.jbg'].path);
  let state = await viewerLoaded(viewer);
  assert.match(state.status, /160 x 100 pixels/);
  assert.match(state.info, /palette256 colours \(palette comment\)/);
  assert.ok(state.saveEnabled);
  // Save as PNG: the decoded image at its full size.
  const [download] = await Promise.all([viewer.waitForEvent('download'), viewer.click('#save')]);
  assert.equal(download.suggestedFilename(), 'palette.png');
  const png = fs.readFileSync(await download.path());
  assert.equal(png.toString('latin1', 1, 4), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [160, 100]);
  // A file that is not JBIG, through the same input: a clear message.
  await viewer.setInputFiles('#file', files['not-jbig.jbg'].path);
  await viewer.waitForFunction(() => document.getElementById('status').classList.contains('error'));
  assert.match(await viewer.textContent('#status'), /not a JBIG file/);

  await viewer.goto(`${server.origin}/web/index.html?src=/trickle/page-a4-3layers.jbg`);
  state = await viewerLoaded(viewer);
  assert.match(state.status, /2480 x 3508 pixels, layer 2/);
  assert.match(state.info, /layers3 \(D 2\)/);
  assert.match(state.info, /layer 0620 x 877/);
  const hash = await viewer.evaluate(async () => {
    const d = document.getElementById('image').decodedImage();
    const digest = await crypto.subtle.digest('SHA-256', d.data);
    return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  });
  assert.equal(hash, sha(files['page-a4-3layers.jbg'].native[2].data));
  // Zoom: 100 % shows image pixels 1:1, fit brings it back into the window.
  await viewer.click('#actual');
  await viewer.waitForFunction(() => document.getElementById('image').shadowRoot.querySelector('canvas').style.width === '2480px');
  await viewer.click('#fit');
  await viewer.waitForFunction(() => parseFloat(document.getElementById('image').shadowRoot.querySelector('canvas').style.width) < 1280);
  await viewer.waitForTimeout(300);
  const shot = path.join(repo, 'docs', 'web-viewer.png');
  fs.mkdirSync(path.dirname(shot), { recursive: true });
  await viewer.screenshot({ path: shot });
  assert.ok(fs.statSync(shot).size > 10000);
  await viewer.close();
});
