// The loader of jbig.wasm and a decoder over its export layer (jbig_web.h).
// Runs in a page, a Web Worker and Node alike: it only needs WebAssembly.
// Every value crossing to the module is a 32-bit number or a double; no C
// struct is read from the module's memory.

// jbig_web_info keys, in the order of the C enum (checked at load).
export const INFO_KEYS = [
  'width', 'height', 'headerHeight', 'planes', 'layers', 'highestLayer', 'stripeRows', 'stripes',
  'maxTx', 'maxTy', 'order', 'options', 'planeCoding', 'planeSource', 'paletteCount', 'maxval',
  'commentsComplete', 'deliveredLayer',
];

// jbig.h result codes.
export const RESULT = Object.freeze({
  OK: 0, DONE: 1, INVALID_ARGUMENT: -1, NO_MEMORY: -2, NOT_JBIG: -3, UNSUPPORTED: -4, CORRUPT: -5,
  TRUNCATED: -6, ABORTED: -7, BUFFER_TOO_SMALL: -8, CALLBACK: -9, STATE: -10, NEED_MORE: -11,
  TOO_LARGE: -12,
});
export const RESULT_NAMES = Object.fromEntries(Object.entries(RESULT).map(([k, v]) => [v, k]));

export const LAYER_FULL = 0xFFFFFFFF;
// The element's default pixel limit: a canvas needs 4 bytes a pixel.
export const DEFAULT_MAX_PIXELS = 2 ** 28;

const ORDER_FLAGS = [[8, 'HITOLO'], [4, 'SEQ'], [2, 'ILEAVE'], [1, 'SMID']];
const OPTION_FLAGS = [[0x40, 'LRLTWO'], [0x20, 'VLENGTH'], [0x10, 'TPDON'], [0x08, 'TPBON'], [0x04, 'DPON'],
  [0x02, 'DPPRIV'], [0x01, 'DPLAST']];
export function flagNames(value, table) {
  return table.filter(([bit]) => value & bit).map(([, name]) => name).join(' ');
}
export const orderNames = (v) => flagNames(v, ORDER_FLAGS);
export const optionNames = (v) => flagNames(v, OPTION_FLAGS);

// The size an image of fullWidth x fullHeight pixels is shown at in a box
// {width, height (CSS pixels; 0: unknown), fit ('contain' or 'none'), zoom
// (a scale, overriding fit; 0: none), ratio (device pixels per CSS pixel)}:
// {scale, cssWidth, cssHeight, width, height (device pixels)}.
export function viewSize(fullWidth, fullHeight, box) {
  let scale = 1;
  if (box.zoom > 0) {
    scale = box.zoom;
  } else if (box.fit !== 'none') {
    const boxWidth = box.width || fullWidth;
    const boxHeight = box.height || boxWidth * fullHeight / fullWidth;
    scale = Math.min(boxWidth / fullWidth, boxHeight / fullHeight);
    if (!(scale > 0)) scale = 1;
  }
  const cssWidth = Math.max(1, Math.round(fullWidth * scale));
  const cssHeight = Math.max(1, Math.round(fullHeight * scale));
  const ratio = box.ratio || 1;
  return {
    scale, cssWidth, cssHeight,
    width: Math.max(1, Math.round(cssWidth * ratio)), height: Math.max(1, Math.round(cssHeight * ratio)),
  };
}

// Whether an image's RGBA pixels are grey (red = green = blue, opaque): then
// one channel is averaged when reducing.
export const greyPixels = (info) => Boolean(info && info.paletteCount === 0 && info.planes !== 24 && info.planes !== 32);

// Compiles jbig.wasm from a URL (fetched), a Response, bytes or a compiled
// WebAssembly.Module.
export async function compileJbig(source) {
  if (source instanceof WebAssembly.Module) return source;
  if (typeof Response !== 'undefined' && source instanceof Response) {
    return WebAssembly.compile(await source.arrayBuffer());
  }
  if (source instanceof ArrayBuffer || ArrayBuffer.isView(source)) return WebAssembly.compile(source);
  const response = await fetch(source);
  if (!response.ok) throw new Error(`jbig.wasm: ${response.status} ${response.statusText}`);
  return WebAssembly.compile(await response.arrayBuffer());
}

// An instance of the module: the export layer's functions and its memory.
export class JbigWasm {
  static async load(source) {
    const module = await compileJbig(source);
    const instance = await WebAssembly.instantiate(module, {
      env: { emscripten_notify_memory_growth() {} },
    });
    return new JbigWasm(instance);
  }

  constructor(instance) {
    this.x = instance.exports;
    if (this.x._initialize) this.x._initialize();
    const count = this.x.jbig_web_info_key_count();
    if (count !== INFO_KEYS.length) {
      throw new Error(`jbig.wasm has ${count} info keys, this loader knows ${INFO_KEYS.length}`);
    }
  }

  bytes(address, length) { return new Uint8Array(this.x.memory.buffer, address >>> 0, length); }

  cString(address) {
    const heap = new Uint8Array(this.x.memory.buffer);
    let end = address >>> 0;
    while (heap[end] !== 0) end += 1;
    return new TextDecoder().decode(heap.subarray(address >>> 0, end));
  }

  strerror(code) { return this.cString(this.x.jbig_web_strerror(code)); }

  // Area-averaged reduction of pixels already in the module's memory.
  reduceAt(address, width, height, toWidth, toHeight, grey = false) {
    const x = this.x;
    const dst = x.jbig_web_alloc(toWidth * toHeight * 4) >>> 0;
    try {
      if (dst === 0 || x.jbig_web_reduce(address, width, height, dst, toWidth, toHeight, grey ? 1 : 0) !== 0) {
        throw new Error('out of memory for the reduced view');
      }
      return new Uint8ClampedArray(x.memory.buffer.slice(dst, dst + toWidth * toHeight * 4));
    } finally {
      x.jbig_web_free(dst);
    }
  }

  // Area-averaged reduction of RGBA pixels (see jbig_web_reduce); grey: the
  // pixels are grey (red = green = blue, opaque).
  reduce(rgba, width, height, toWidth, toHeight, grey = false) {
    const x = this.x;
    const src = x.jbig_web_alloc(rgba.length) >>> 0;
    try {
      if (src === 0) throw new Error('out of memory for the reduced view');
      this.bytes(src, rgba.length).set(rgba);
      return this.reduceAt(src, width, height, toWidth, toHeight, grey);
    } finally {
      x.jbig_web_free(src);
    }
  }

  decoder(options = {}) { return new JbigDecoder(this, options); }
}

// One every-layer decoding: push bytes, read each layer's RGBA rows.
export class JbigDecoder {
  // rowsOnly: count every layer's rows, keep no pixels.
  constructor(wasm, { layer = LAYER_FULL, maxPixels = DEFAULT_MAX_PIXELS, rowsOnly = false } = {}) {
    this.wasm = wasm;
    this.maxPixels = maxPixels;
    this.handle = wasm.x.jbig_web_open(layer >>> 0, maxPixels, rowsOnly ? 1 : 0) >>> 0;
    if (this.handle === 0) throw new Error('out of memory for a decoder');
    this.chunk = 0;
    this.chunkSize = 0;
  }

  // Pushes bytes (a Uint8Array); returns a jbig_result.
  push(bytes) {
    const x = this.wasm.x;
    if (bytes.length > this.chunkSize) {
      x.jbig_web_free(this.chunk);
      this.chunkSize = Math.max(bytes.length, 65536);
      this.chunk = x.jbig_web_alloc(this.chunkSize) >>> 0;
      if (this.chunk === 0) {
        this.chunkSize = 0;
        return RESULT.NO_MEMORY;
      }
    }
    this.wasm.bytes(this.chunk, bytes.length).set(bytes);
    return x.jbig_web_push(this.handle, this.chunk, bytes.length);
  }

  finish() { return this.wasm.x.jbig_web_finish(this.handle); }

  ready() { return this.wasm.x.jbig_web_ready(this.handle) === 1; }

  // What `jbig info` tells, once the header is in (null before).
  info() {
    if (!this.ready()) return null;
    const x = this.wasm.x;
    const info = {};
    INFO_KEYS.forEach((key, i) => { info[key] = x.jbig_web_info(this.handle, i) >>> 0; });
    info.heightKnown = info.height !== 0xFFFFFFFF;
    info.planeCoding = info.planeCoding | 0;
    info.layerSizes = [];
    for (let d = 0; d <= info.highestLayer; d += 1) info.layerSizes.push([this.layerWidth(d), this.layerHeight(d)]);
    info.palette = [];
    for (let i = 0; i < info.paletteCount; i += 1) {
      const v = x.jbig_web_palette(this.handle, i) >>> 0;
      info.palette.push([v >>> 24, (v >>> 16) & 255, (v >>> 8) & 255]);
    }
    const kind = x.jbig_web_source_kind(this.handle) >>> 0;
    info.sourceKind = String.fromCharCode(kind & 255, (kind >>> 8) & 255, (kind >>> 16) & 255, kind >>> 24)
      .replace(/\0+$/, '');
    info.orderFlags = orderNames(info.order);
    info.optionFlags = optionNames(info.options);
    return info;
  }

  layerWidth(d) { return this.wasm.x.jbig_web_layer_width(this.handle, d) >>> 0; }
  layerHeight(d) { return this.wasm.x.jbig_web_layer_height(this.handle, d) >>> 0; }
  layerRows(d) { return this.wasm.x.jbig_web_layer_rows(this.handle, d) >>> 0; }

  // A copy of layer d's rows so far: {width, rows, data: Uint8ClampedArray}.
  layerPixels(d, rows = this.layerRows(d)) {
    const width = this.layerWidth(d);
    const address = this.wasm.x.jbig_web_layer_pixels(this.handle, d) >>> 0;
    if (address === 0 || rows === 0) return { width, rows: 0, data: new Uint8ClampedArray(0) };
    // One copy straight out of the module's memory (no zero-filled buffer first).
    const data = new Uint8ClampedArray(this.wasm.x.memory.buffer.slice(address, address + width * rows * 4));
    return { width, rows, data };
  }

  // Layer d's complete pixels reduced to toWidth x toHeight (each at most
  // the layer's side), without copying them out first.
  layerReduced(d, toWidth, toHeight, grey) {
    const address = this.wasm.x.jbig_web_layer_pixels(this.handle, d) >>> 0;
    return this.wasm.reduceAt(address, this.layerWidth(d), this.layerRows(d), toWidth, toHeight, grey);
  }

  releaseLayer(d) { this.wasm.x.jbig_web_release_layer(this.handle, d); }

  close() {
    const x = this.wasm.x;
    if (this.handle !== 0) x.jbig_web_close(this.handle);
    x.jbig_web_free(this.chunk);
    this.handle = 0;
    this.chunk = 0;
  }
}

// Where a decoding stopped, in words, for an error message.
export function describeFailure(wasm, code, decoder, bytesRead, ended) {
  const info = decoder ? decoder.info() : null;
  if (code === RESULT.NOT_JBIG) return 'not a JBIG file (its first 20 bytes are not a JBIG header)';
  if (code === RESULT.NEED_MORE) return `not a JBIG file: only ${bytesRead} bytes, fewer than a JBIG header`;
  if (code === RESULT.TOO_LARGE && info) {
    const d = info.deliveredLayer;
    const [w, h] = info.layerSizes[d];
    const height = info.heightKnown ? h : 'open';
    return `the image is ${w} x ${height} pixels, above the limit of ${decoder.maxPixels} (max-pixels)`;
  }
  let where = '';
  if (info) {
    const parts = [];
    for (let d = 0; d <= info.deliveredLayer; d += 1) {
      const rows = decoder.layerRows(d);
      const [, h] = info.layerSizes[d];
      if (rows < h) {
        parts.push(`layer ${d}: ${rows} of ${info.heightKnown ? h : '?'} rows`);
        break;
      }
    }
    where = parts.length ? `, stopped in ${parts[0]}` : '';
  }
  if (code === RESULT.TRUNCATED && ended) return `cut off after ${bytesRead} bytes${where}`;
  return `${wasm.strerror(code)} after ${bytesRead} bytes${where}`;
}
