// The decoding worker of <jbig-image> (built into build/web/jbig-worker.js
// after the loader, jbig-wasm.js, whose names it uses): reads the file as it
// arrives, feeds it to one every-layer decoder and posts each layer as soon
// as it is complete, so a large or hostile file never holds up the page.
/* global JbigWasm, RESULT, RESULT_NAMES, LAYER_FULL, DEFAULT_MAX_PIXELS, describeFailure, viewSize, greyPixels */

// Bytes pushed at a time: layers are looked at between pieces, so that the
// byte count a layer reports is close to where it completed.
const PIECE = 4096;

async function openSource(message) {
  if (message.blob) return message.blob.stream().getReader();
  const response = await fetch(message.src);
  if (!response.ok) throw Object.assign(new Error(`could not load ${message.src}: HTTP ${response.status}`), { code: 0 });
  return response.body.getReader();
}

// The element's box (viewSize), as it last said.
let box = null;
// One instance per worker, kept for the next decoding.
let instance = null;

async function decode(message) {
  box = message.box ?? null;
  const wasm = instance ?? (instance = await JbigWasm.load(message.module));
  const decoder = wasm.decoder({
    layer: message.layer ?? LAYER_FULL,
    maxPixels: message.maxPixels ?? DEFAULT_MAX_PIXELS,
  });
  let bytesRead = 0;
  let infoSent = false;
  let nextLayer = 0;  // the lowest layer not posted yet
  const sendInfo = () => {
    if (!infoSent && decoder.ready()) {
      infoSent = true;
      postMessage({ type: 'info', info: decoder.info(), bytesRead });
    }
  };
  // With the element's box known, the reduced view is made here, from the
  // pixels where they lie, and posted first (the page draws it at once);
  // then the layer's own pixels, for decodedImage().
  const postLayer = (d, rows) => {
    const info = decoder.info();
    const width = decoder.layerWidth(d);
    let viewSent = false;
    if (box && info.heightKnown && rows > 0) {
      const size = viewSize(info.width, info.height, box);
      if (size.width < width || size.height < rows) {
        const w = Math.min(size.width, width);
        const h = Math.min(size.height, rows);
        const pixels = decoder.layerReduced(d, w, h, greyPixels(info));
        const view = { width: w, height: h, forWidth: size.width, forHeight: size.height, data: pixels.buffer };
        postMessage({ type: 'view', layer: d, width, height: rows, view, bytesRead }, [pixels.buffer]);
        viewSent = true;
      }
    }
    const { data } = decoder.layerPixels(d, rows);
    postMessage({ type: 'layer', layer: d, width, height: rows, data: data.buffer, viewSent, bytesRead }, [data.buffer]);
    decoder.releaseLayer(d);
  };
  // Layers whose every row is in (all of them once the stream is complete).
  const postComplete = (all) => {
    if (!decoder.ready()) return;
    const info = decoder.info();
    for (; nextLayer <= info.deliveredLayer; nextLayer += 1) {
      const rows = decoder.layerRows(nextLayer);
      if (!all && (!info.heightKnown || rows < decoder.layerHeight(nextLayer))) break;
      postLayer(nextLayer, rows);
    }
  };
  let result = RESULT.OK;
  let ended = false;
  let reader = null;
  try {
    reader = await openSource(message);
    for (;;) {
      const { done, value } = await reader.read();
      if (done) {
        ended = true;
        break;
      }
      for (let at = 0; at < value.length && result === RESULT.OK; at += PIECE) {
        const piece = value.subarray(at, at + PIECE);
        result = decoder.push(piece);
        bytesRead += piece.length;
        sendInfo();
        postComplete(false);
      }
      if (result !== RESULT.OK) break;
    }
    if (result === RESULT.OK) result = decoder.finish();
    if (result === RESULT.DONE) result = RESULT.OK;
  } catch (err) {
    decoder.close();
    // A fault inside the module (no memory to grow into, a trap) may leave
    // it unusable: the next decoding gets a new instance.
    if (!(err.code === 0)) instance = null;
    postMessage({ type: 'error', code: err.code ?? RESULT.STATE, name: 'LOAD', message: err.message });
    return;
  } finally {
    if (reader && !ended) reader.cancel().catch(() => {});
  }
  sendInfo();
  if (result === RESULT.OK) {
    postComplete(true);
    decoder.close();
    postMessage({ type: 'load', bytesRead });
    return;
  }
  // The rows decoded before the fault stay: the layer in progress as far as it came.
  const text = describeFailure(wasm, result, decoder, bytesRead, ended);
  let partial = null;
  if (decoder.ready()) {
    const info = decoder.info();
    if (nextLayer <= info.deliveredLayer && decoder.layerRows(nextLayer) > 0) {
      const { width, rows, data } = decoder.layerPixels(nextLayer);
      partial = { layer: nextLayer, width, height: rows, data: data.buffer };
    }
  }
  decoder.close();
  postMessage({ type: 'error', code: result, name: RESULT_NAMES[result] ?? String(result), message: text, partial, bytesRead },
    partial ? [partial.data] : []);
}

onmessage = (event) => {
  if (event.data && event.data.type === 'box') box = event.data.box;
  if (event.data && event.data.type === 'decode') {
    decode(event.data).catch((err) => postMessage({ type: 'error', code: RESULT.STATE, name: 'STATE', message: String(err && err.message || err) }));
  }
};
