// Whether the build output is missing or older than the interface sources.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

function newestMtime(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  let newest = st.mtimeMs;
  for (const name of readdirSync(path)) newest = Math.max(newest, newestMtime(join(path, name)));
  return newest;
}

export function distIsStale(ui, dist) {
  const page = join(dist, 'index.html');
  if (!existsSync(page)) return true;
  const inputs = ['src', 'index.html', 'vite.config.ts', 'package.json', 'package-lock.json'];
  const newest = Math.max(...inputs.map((p) => join(ui, p)).filter(existsSync).map(newestMtime));
  return statSync(page).mtimeMs < newest;
}
