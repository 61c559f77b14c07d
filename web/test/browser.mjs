// Debian's Chromium (or another Chromium found on PATH, or $CHROMIUM), driven
// headless by playwright-core, which downloads no browser of its own.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
      const p = path.join(dir, name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch { /* not here */ }
    }
  }
  throw new Error('no Chromium on PATH (scripts/deps.sh installs Debian\'s chromium; or set CHROMIUM)');
}

// A browser context with a new, empty profile; close() removes it.
export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'jbig-chromium-'));
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // Chromium will not start as root with its sandbox (Playwright passes
  // --no-sandbox too; users who are not root keep their sandbox).
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, viewport: { width: 1280, height: 800 },
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}
