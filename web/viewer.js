// The viewer page: opens a JBIG file (button, drag and drop, ?src=URL) into
// a <jbig-image>, zooms and pans it, shows what `jbig info` tells and saves
// the decoded image as PNG.
const image = document.getElementById('image');
const view = document.getElementById('view');
const status = document.getElementById('status');
const infoPanel = document.getElementById('info');
const saveButton = document.getElementById('save');
const drop = document.getElementById('drop');
let fileName = 'image';
let objectUrl = null;
let zoom = null;  // null: fit; else the scale of the full image

function say(text, isError = false) {
  status.textContent = text;
  status.classList.toggle('error', isError);
}

function open(src, name) {
  fileName = name.replace(/\.(jbg|jbig|bie)$/i, '') || 'image';
  saveButton.disabled = true;
  infoPanel.innerHTML = '<h2>File</h2><p>Reading…</p>';
  say(`Opening ${name}…`);
  image.setAttribute('src', src);
}

function openFile(file) {
  if (!file) return;
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = URL.createObjectURL(file);
  open(objectUrl, file.name);
}

const PLANE_SOURCES = ['the rule for streams that say nothing', 'our private comment', 'the palette comment'];

function row(name, value) {
  const tr = document.createElement('tr');
  const th = document.createElement('th');
  const td = document.createElement('td');
  th.textContent = name;
  td.textContent = value;
  tr.append(th, td);
  return tr;
}

function showInfo(info) {
  const table = document.createElement('table');
  const height = info.heightKnown ? info.height : `open (header ${info.headerHeight})`;
  table.append(row('size', `${info.width} x ${height} pixels`));
  table.append(row('planes', `${info.planes}`));
  table.append(row('layers', `${info.layers} (D ${info.highestLayer})`));
  info.layerSizes.forEach(([w, h], d) => table.append(row(`  layer ${d}`, `${w} x ${info.heightKnown ? h : '?'}`)));
  table.append(row('stripes', `${info.heightKnown ? info.stripes : '?'} of L0 = ${info.stripeRows} lines at layer 0`));
  table.append(row('AT reach', `MX ${info.maxTx}, MY ${info.maxTy}`));
  table.append(row('ORDER', `0x${info.order.toString(16).toUpperCase()} ${info.orderFlags}`));
  table.append(row('OPTIONS', `0x${info.options.toString(16).toUpperCase()} ${info.optionFlags}`));
  table.append(row('palette', info.paletteCount ? `${info.paletteCount} colours (palette comment)` : 'no palette comment'));
  if (info.planes > 1) {
    table.append(row('plane coding', `${info.planeCoding === 1 ? 'Gray code' : 'plain'}, from ${PLANE_SOURCES[info.planeSource] ?? 'the stream'}`));
  }
  const comment = [];
  if (info.maxval) comment.push(`maxval ${info.maxval}`);
  if (info.sourceKind) comment.push(`source ${info.sourceKind}`);
  table.append(row('comments', comment.length ? comment.join(', ') : 'none of ours'));
  infoPanel.replaceChildren(Object.assign(document.createElement('h2'), { textContent: fileName }), table);
}

image.addEventListener('jbiginfo', (e) => showInfo(e.detail));
image.addEventListener('jbiglayer', (e) => {
  const { layer, width, height, bytesRead } = e.detail;
  const top = image.info ? image.info.deliveredLayer : layer;
  say(`${fileName}: layer ${layer} of ${top} drawn (${width} x ${height}), ${bytesRead} bytes read`);
});
image.addEventListener('load', () => {
  const d = image.decodedImage();
  saveButton.disabled = !d;
  if (d) say(`${fileName}: ${d.width} x ${d.height} pixels, layer ${d.layer}`);
});
image.addEventListener('error', (e) => {
  saveButton.disabled = !image.decodedImage();
  say(`${fileName}: ${e.detail.message}`, true);
  if (!image.info) infoPanel.innerHTML = '<h2>File</h2><p>No JBIG information.</p>';
});

// Zoom: fit, 1:1, in and out (by 1.5), centred on what is in view.
function currentScale() {
  if (zoom !== null) return zoom;
  const canvas = image.shadowRoot.querySelector('canvas');
  const info = image.info;
  return info && canvas.clientWidth ? canvas.clientWidth / info.width : 1;
}
function setZoom(value) {
  zoom = value;
  view.classList.toggle('fit', value === null);
  if (value === null) {
    image.removeAttribute('zoom');
    image.setAttribute('fit', 'contain');
  } else {
    image.setAttribute('zoom', String(value));
  }
}
document.getElementById('fit').onclick = () => setZoom(null);
document.getElementById('actual').onclick = () => setZoom(1);
document.getElementById('zoom-in').onclick = () => setZoom(Math.min(32, currentScale() * 1.5));
document.getElementById('zoom-out').onclick = () => setZoom(Math.max(1 / 64, currentScale() / 1.5));
setZoom(null);

// Pan by dragging.
let dragFrom = null;
view.addEventListener('pointerdown', (e) => {
  dragFrom = { x: e.clientX, y: e.clientY, left: view.scrollLeft, top: view.scrollTop };
  view.classList.add('dragging');
  view.setPointerCapture(e.pointerId);
});
view.addEventListener('pointermove', (e) => {
  if (!dragFrom) return;
  view.scrollLeft = dragFrom.left - (e.clientX - dragFrom.x);
  view.scrollTop = dragFrom.top - (e.clientY - dragFrom.y);
});
const endDrag = () => { dragFrom = null; view.classList.remove('dragging'); };
view.addEventListener('pointerup', endDrag);
view.addEventListener('pointercancel', endDrag);

// Save what is shown, at its full resolution.
saveButton.onclick = () => {
  const d = image.decodedImage();
  if (!d) return;
  const canvas = document.createElement('canvas');
  canvas.width = d.width;
  canvas.height = d.height;
  canvas.getContext('2d').putImageData(new ImageData(d.data, d.width, d.height), 0, 0);
  canvas.toBlob((blob) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `${fileName}${d.layer < (image.info?.highestLayer ?? d.layer) ? `-layer${d.layer}` : ''}.png`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 10000);
  }, 'image/png');
};

document.getElementById('file').addEventListener('change', (e) => openFile(e.target.files[0]));
window.addEventListener('dragover', (e) => { e.preventDefault(); drop.hidden = false; });
window.addEventListener('dragleave', (e) => { if (!e.relatedTarget) drop.hidden = true; });
window.addEventListener('drop', (e) => {
  e.preventDefault();
  drop.hidden = true;
  openFile(e.dataTransfer.files[0]);
});

const start = new URLSearchParams(location.search).get('src');
if (start) open(start, decodeURIComponent(start.split('/').pop() || 'image'));
