// The built page in a bare WebKitGTK window (scripts/webkit-page.py), the engine the application
// ships, on the caller's display or on an Xvfb display of its own.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const PAGE = join(dirname(fileURLToPath(import.meta.url)), 'webkit-page.py');

/** The environment for WebKitGTK on X; starts Xvfb when there is no display. `close()` ends it. */
export async function webkitDisplay() {
  // GL on the CPU, where the application has its page painted on the CPU too.
  const env = {
    WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1',
    ...process.env,
    GDK_BACKEND: 'x11',
    NO_AT_BRIDGE: '1',
    LIBGL_ALWAYS_SOFTWARE: '1',
  };
  delete env.WAYLAND_DISPLAY;
  let xvfb = null;
  // Another run may take the free number first: then Xvfb ends at once and the next is tried.
  for (let n = 150, tries = 0; !env.DISPLAY && tries < 20; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    tries++;
    const server = spawn('Xvfb', [`:${n}`, '-screen', '0', '1400x1000x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    let ended = false;
    server.once('exit', () => (ended = true));
    server.once('error', () => (ended = true));
    while (!ended && !existsSync(`/tmp/.X11-unix/X${n}`)) await new Promise((r) => setTimeout(r, 50));
    if (ended) continue;
    xvfb = server;
    env.DISPLAY = `:${n}`;
  }
  if (!env.DISPLAY) throw new Error('no Xvfb display could be started');
  return {
    env,
    close() {
      if (xvfb) xvfb.kill();
    },
  };
}

/**
 * Loads DIST's page with SCRIPT run at document start, in a window of WIDTH x HEIGHT. Resolves to
 * the text after "done " of the page's last message, and every earlier message in `lines`.
 */
export function runWebKitPage({ dist, script, env, width = 1120, height = 780 }) {
  return new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/python3', [PAGE, dist, script, String(width), String(height)], { env });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    child.on('error', reject);
    child.on('close', () => {
      const lines = out.split('\n');
      const done = lines.find((l) => l.startsWith('done'));
      if (!done) reject(new Error(`WebKitGTK page ended without an answer: ${err.slice(-2000)}`));
      else resolve({ done: done.slice(5), lines });
    });
  });
}
