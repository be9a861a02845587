// Build step: app/manifest.json, the 32x32 window icon (decoded to RGBA) and the tray mark's PNG
// bytes become constants of the program.
// usage: node gen_constants.mjs <app dir> <out.cpp>
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';

const [appDir, outPath] = process.argv.slice(2);
const m = JSON.parse(readFileSync(join(appDir, 'manifest.json'), 'utf8'));

// 8-bit RGBA, non-interlaced PNG to raw pixels.
function decodePng(buf) {
  const sig = [137, 80, 78, 71, 13, 10, 26, 10];
  if (!sig.every((b, i) => buf[i] === b)) throw new Error('not a PNG');
  let pos = 8, w, h, idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos), type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      w = data.readUInt32BE(0); h = data.readUInt32BE(4);
      if (data[8] !== 8 || data[9] !== 6 || data[12] !== 0) throw new Error('window icon must be 8-bit RGBA, not interlaced');
    } else if (type === 'IDAT') idat.push(data);
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat)), stride = w * 4, out = Buffer.alloc(h * stride);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? out[y * stride + x - 4] : 0, b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? out[(y - 1) * stride + x - 4] : 0;
      let p = line[x];
      if (f === 1) p += a; else if (f === 2) p += b; else if (f === 3) p += (a + b) >> 1;
      else if (f === 4) { const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c); p += pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      out[y * stride + x] = p & 255;
    }
  }
  return { w, h, pixels: out };
}

const s = (v) => JSON.stringify(String(v)).replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');
const b = (v) => (v ? 'true' : 'false');
const bytes = (buf) => Array.from(buf, (x) => x).join(',').replace(/((?:\d+,){40})/g, '$1\n');
const list = (name, xs) => `const char* const ${name}[] = {${xs.map(s).join(', ')}};`;

const icon = decodePng(readFileSync(join(appDir, m.bundle.windowIcon)));
if (icon.w !== 32 || icon.h !== 32) throw new Error('window icon must be 32 x 32');
const tray = readFileSync(join(appDir, 'icons', 'tray.png'));
const id = m.identity, w = m.window;

writeFileSync(outPath, `// Generated from app/manifest.json and app/icons by gen_constants.mjs; do not edit.
#include "shell/core/manifest.h"
#include "desktop/desktop.h"

namespace tavo::shell {
namespace {
${list('kIcons', m.bundle.icons)}
${list('kExternalBins', m.bundle.externalBins)}
${list('kGrantPermissions', m.grant.permissions)}
const unsigned char kWindowIcon[${icon.pixels.length}] = {
${bytes(icon.pixels)}};
}  // namespace

const ManifestData kManifest = {
  ${s(id.productName)}, ${s(id.version)}, ${s(id.identifier)}, ${s(id.packageName)}, ${s(id.authors)},
  ${s(id.description)},
  {${s(w.label)}, ${s(w.url)}, ${s(w.title)}, ${w.width}, ${w.height}, ${w.minWidth}, ${w.minHeight},
   ${b(w.center)}, ${b(w.visible)}, ${b(w.resizable)}, ${b(w.maximizable)}, ${b(w.minimizable)}, ${b(w.closable)}},
  ${s(m.build.frontendDist)}, ${s(m.build.devUrl)},
  kIcons, kExternalBins, ${s(m.grant.window)}, kGrantPermissions, kWindowIcon,
};

}  // namespace tavo::shell

namespace tavo::desktop {
const unsigned char TRAY_ICON_PNG[${tray.length}] = {
${bytes(tray)}};
const std::size_t TRAY_ICON_PNG_SIZE = ${tray.length};
}  // namespace tavo::desktop
`);
