// <jbig-image>: shows a JBIG file in any page.
//
//   <script type="module" src="jbig-image.js"></script>
//   <jbig-image src="page.jbg"></jbig-image>
//
// Importing this module defines the element and finds jbig.wasm and
// jbig-worker.js next to itself. Attributes: src (fetched as a stream),
// layer (stop at this layer; default the full image), max-pixels (default
// 2^28), fit (contain, the default, or none for 1:1), zoom (a scale factor
// of the full image, overriding fit). Decoding runs in a Web Worker; each
// layer is drawn as soon as it is complete. Events: jbiginfo (detail: the
// stream's facts), jbiglayer (detail: layer, width, height, bytesRead), load,
// error (detail: code, name, message). decodedImage() gives {width, height,
// layer, data} of the deepest layer decoded, data RGBA.
import { JbigWasm, DEFAULT_MAX_PIXELS, LAYER_FULL, greyPixels, viewSize } from './jbig-wasm.js';

const here = import.meta.url;
// Fetched when the module is imported, so that a page keeps working offline
// once it has loaded.
// (Compiled from its bytes: a server need not know the wasm content type.)
const wasmModule = fetch(new URL('jbig.wasm', here)).then((r) => {
  if (!r.ok) throw new Error(`HTTP ${r.status}`);
  return r.arrayBuffer();
}).then((bytes) => WebAssembly.compile(bytes));
const workerUrl = fetch(new URL('jbig-worker.js', here))
  .then((r) => r.text())
  .then((text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' })));
// Workers that finished a decoding wait here for the next one (a worker is
// ended instead when its decoding is given up).
const idleWorkers = [];
const MAX_IDLE_WORKERS = 2;
async function takeWorker() {
  return idleWorkers.pop() ?? new Worker(await workerUrl);
}
function giveBack(worker) {
  worker.onmessage = null;
  worker.onerror = null;
  if (idleWorkers.length < MAX_IDLE_WORKERS) idleWorkers.push(worker);
  else worker.terminate();
}
// The page's own instance, for reduced views the worker did not make.
let scaler = null;
const getScaler = async () => (scaler ??= JbigWasm.load(await wasmModule));
wasmModule.catch(() => {});

const STYLE = `
:host { display: inline-block; overflow: hidden; position: relative; }
:host([fit="none"]), :host([zoom]) { overflow: visible; }
canvas { display: block; image-rendering: pixelated; }
`;

function parseLimit(value) {
  if (value === null || value === '') return DEFAULT_MAX_PIXELS;
  const n = Number(value);
  return Number.isFinite(n) && n >= 0 ? n : DEFAULT_MAX_PIXELS;
}

export class JbigImageElement extends HTMLElement {
  static get observedAttributes() { return ['src', 'layer', 'max-pixels', 'fit', 'zoom']; }

  constructor() {
    super();
    const root = this.attachShadow({ mode: 'open' });
    root.innerHTML = `<style>${STYLE}</style><canvas part="canvas" width="0" height="0"></canvas>`;
    this.canvas = root.querySelector('canvas');
    this.worker = null;
    this.image = null;        // deepest complete layer: {width, height, layer, data}
    this.shown = null;        // what is drawn: the image, or rows of the layer in progress over it
    this.streamInfo = null;
    this.generation = 0;
    this.resizeObserver = null;
    this.drawQueued = false;
    this.drawn = Promise.resolve();
  }

  connectedCallback() {
    if (typeof ResizeObserver !== 'undefined' && !this.resizeObserver) {
      this.resizeObserver = new ResizeObserver(() => this.queueDraw());
      this.resizeObserver.observe(this);
    }
    if (!this.worker && this.getAttribute('src')) this.start();
  }

  disconnectedCallback() {
    this.stop();
    if (this.resizeObserver) this.resizeObserver.disconnect();
    this.resizeObserver = null;
  }

  attributeChangedCallback(name, oldValue, newValue) {
    if (oldValue === newValue) return;
    if (name === 'fit' || name === 'zoom') {
      this.queueDraw();
    } else if (this.isConnected) {
      this.start();
    }
  }

  get src() { return this.getAttribute('src') ?? ''; }
  set src(value) { this.setAttribute('src', value); }
  get info() { return this.streamInfo; }

  // The deepest layer decoded, at its own size.
  decodedImage() {
    if (!this.image) return null;
    const { width, height, layer, data } = this.image;
    return { width, height, layer, data };
  }

  // Gives the decoding up (a worker still decoding is ended).
  stop() {
    this.generation += 1;
    if (this.worker) this.worker.terminate();
    this.worker = null;
  }

  // The decoding is over: its worker can serve another.
  finished() {
    this.generation += 1;
    if (this.worker) giveBack(this.worker);
    this.worker = null;
  }

  box() {
    const rect = this.getBoundingClientRect();
    const zoom = Number(this.getAttribute('zoom'));
    return {
      width: rect.width || this.parentElement?.clientWidth || 0, height: rect.height,
      fit: this.getAttribute('fit') === 'none' ? 'none' : 'contain',
      zoom: this.hasAttribute('zoom') && zoom > 0 ? zoom : 0, ratio: globalThis.devicePixelRatio || 1,
    };
  }

  async start() {
    this.stop();
    const generation = this.generation;
    this.image = null;
    this.shown = null;
    this.streamInfo = null;
    const src = this.getAttribute('src');
    if (!src) return;
    const layerAttr = this.getAttribute('layer');
    const layer = layerAttr === null || layerAttr === '' ? LAYER_FULL : Number(layerAttr);
    let module;
    let worker;
    try {
      [module, worker] = await Promise.all([wasmModule, takeWorker()]);
    } catch (err) {
      this.fail({ code: 0, name: 'LOAD', message: `could not load jbig.wasm: ${err.message}` });
      return;
    }
    if (generation !== this.generation) {
      giveBack(worker);
      return;
    }
    this.worker = worker;
    worker.onmessage = (event) => {
      if (generation === this.generation) this.onWorkerMessage(event.data);
    };
    worker.onerror = (event) => {
      if (generation !== this.generation) return;
      this.stop();
      this.fail({ code: 0, name: 'WORKER', message: event.message || 'the decoder stopped' });
    };
    worker.postMessage({
      type: 'decode', module, src: new URL(src, document.baseURI).href,
      layer: Number.isInteger(layer) && layer >= 0 ? layer : LAYER_FULL,
      maxPixels: parseLimit(this.getAttribute('max-pixels')),
      box: this.box(),
    });
  }

  onWorkerMessage(m) {
    switch (m.type) {
      case 'info':
        this.streamInfo = m.info;
        this.dispatchEvent(new CustomEvent('jbiginfo', { detail: m.info }));
        break;
      case 'view': {
        // A layer's reduced view, ahead of its pixels: drawn now.
        const view = { ...m.view, data: new Uint8ClampedArray(m.view.data) };
        this.shown = { base: { width: m.width, height: m.height, layer: m.layer, data: null, view }, partial: null };
        this.draw();
        this.layerDrawn(m);
        break;
      }
      case 'layer': {
        const data = new Uint8ClampedArray(m.data);
        const view = m.viewSent && this.shown?.base?.layer === m.layer ? this.shown.base.view : undefined;
        this.image = { width: m.width, height: m.height, layer: m.layer, data, view };
        this.shown = { base: this.image, partial: null };
        if (m.viewSent) {
          this.queueDraw();
        } else {
          this.draw();
          this.layerDrawn(m);
        }
        break;
      }
      case 'load':
        this.finished();
        this.dispatchEvent(new Event('load'));
        break;
      case 'error':
        this.finished();
        if (m.partial) {
          this.shown = {
            base: this.image,
            partial: { width: m.partial.width, height: m.partial.height, layer: m.partial.layer, data: new Uint8ClampedArray(m.partial.data) },
          };
          this.draw();
        }
        this.fail(m);
        break;
      default:
        break;
    }
  }

  layerDrawn(m) {
    this.dispatchEvent(new CustomEvent('jbiglayer', {
      detail: { layer: m.layer, width: m.width, height: m.height, bytesRead: m.bytesRead },
    }));
  }

  fail({ code, name, message }) {
    this.dispatchEvent(new CustomEvent('error', { detail: { code, name, message } }));
  }

  queueDraw() {
    if (this.drawQueued || !this.shown) return;
    this.drawQueued = true;
    requestAnimationFrame(() => {
      this.drawQueued = false;
      this.draw();
    });
  }

  // The full image's size in CSS and device pixels as shown now.
  viewScale() {
    const info = this.streamInfo;
    const first = this.shown.base ?? this.shown.partial;
    const fullWidth = info ? info.width : first.width;
    const fullHeight = info && info.heightKnown ? info.height : first.height;
    return viewSize(fullWidth, fullHeight, this.box());
  }

  // Draws what is shown; `drawn` is the promise of the latest drawing.
  draw() {
    this.drawn = this.paint();
    return this.drawn;
  }

  async paint() {
    if (!this.shown) return;
    const { cssWidth, cssHeight, width, height } = this.viewScale();
    if (this.worker) this.worker.postMessage({ type: 'box', box: this.box() });
    const token = (this.drawToken = (this.drawToken ?? 0) + 1);
    const views = [];
    for (const img of [this.shown.base, this.shown.partial]) {
      if (!img) continue;
      // A layer covers the whole image's width (a lower layer enlarged); a
      // layer in progress covers the share of the height its rows make.
      const layerRows = this.layerRowsOf(img);
      const rowsHeight = Math.max(1, Math.round(height * img.height / layerRows));
      views.push(await this.viewOf(img, width, rowsHeight));
    }
    if (token !== this.drawToken) return;
    const canvas = this.canvas;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${cssHeight}px`;
    const g = canvas.getContext('2d');
    g.imageSmoothingEnabled = false;
    if (!this.shown.base) {
      g.fillStyle = '#fff';
      g.fillRect(0, 0, width, height);
    }
    for (const v of views) g.drawImage(v.bitmap, 0, 0, v.bitmap.width, v.bitmap.height, 0, 0, v.width, v.height);
  }

  // All rows of a layer: its stated height (a layer in progress), else the rows it has.
  layerRowsOf(img) {
    const info = this.streamInfo;
    if (info && info.heightKnown && info.layerSizes[img.layer]) return info.layerSizes[img.layer][1];
    return img.height;
  }

  // The image drawn at width x height device pixels: area-averaged where it
  // is reduced, exact pixels (enlarged without smoothing) otherwise.
  async viewOf(img, width, height) {
    let pixels;
    if (img.view && (img.view.forWidth === width && img.view.forHeight === height || !img.data)) {
      // The worker's view (stretched, until the pixels come, if the box changed).
      pixels = new ImageData(img.view.data, img.view.width, img.view.height);
    } else if (width < img.width || height < img.height) {
      const w = Math.min(width, img.width);
      const h = Math.min(height, img.height);
      const grey = greyPixels(this.streamInfo);
      pixels = new ImageData((await getScaler()).reduce(img.data, img.width, img.height, w, h, grey), w, h);
    } else {
      pixels = new ImageData(img.data, img.width, img.height);
    }
    return { bitmap: await createImageBitmap(pixels), width, height };
  }
}

if (!customElements.get('jbig-image')) customElements.define('jbig-image', JbigImageElement);
