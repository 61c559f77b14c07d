// The browser tests' own static server, on 127.0.0.1 at a random port:
//   /web/...          build/web/ (the built page, element and module)
//   /fixtures/NAME    the test files (fixtures.mjs)
//   /trickle/NAME     the same, sent slowly in small pieces, to watch layers
//                     arrive in order; finishedAt(NAME) tells when it ended
//   /embed.html       a page that only embeds <jbig-image> as the README shows
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png', '.jbg': 'image/x-jbig',
};

export async function startServer({ webDir, files, tricklePiece = 1024, trickleDelayMs = 25 }) {
  const finished = new Map();
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const send = (status, body, type = 'text/plain') => {
      res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store' });
      res.end(body);
    };
    if (url.pathname === '/embed.html') {
      const src = url.searchParams.get('src') || '/fixtures/fax.jbg';
      send(200, `<!DOCTYPE html><meta charset="utf-8"><title>embed</title>
<script type="module" src="/web/jbig-image.js"></script><jbig-image src="${src}"></jbig-image>`, TYPES['.html']);
      return;
    }
    let m = url.pathname.match(/^\/(fixtures|trickle)\/([\w.-]+)$/);
    if (m) {
      const file = files[m[2]];
      if (!file) { send(404, 'no such fixture'); return; }
      if (m[1] === 'fixtures') { send(200, file.bytes, TYPES['.jbg']); return; }
      res.writeHead(200, { 'content-type': TYPES['.jbg'], 'cache-control': 'no-store' });
      let at = 0;
      const step = () => {
        if (res.destroyed) return;
        res.write(file.bytes.subarray(at, at + tricklePiece));
        at += tricklePiece;
        if (at >= file.bytes.length) {
          // The file counts as sent when its last piece is written, not a
          // tick later: the page may have read it all and finished by then.
          finished.set(m[2], Date.now());
          res.end();
          return;
        }
        setTimeout(step, trickleDelayMs);
      };
      step();
      return;
    }
    m = url.pathname.match(/^\/web\/([\w.-]+)$/);
    if (m) {
      const p = path.join(webDir, m[1]);
      if (!fs.existsSync(p)) { send(404, 'not found'); return; }
      send(200, fs.readFileSync(p), TYPES[path.extname(p)] || 'application/octet-stream');
      return;
    }
    send(404, 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    finishedAt: (name) => finished.get(name),
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}
