#!/usr/bin/env node
// The web interface's test command: unit suites, then the browser end-to-end suites against
// the build output (built first when missing or older than the sources). Its last line is the
// plain "N passed, N failed" that CI reads.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { distIsStale } from './freshness.mjs';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(ui, '..', 'dist');

let passed = 0;
let failed = 0;

if (distIsStale(ui, dist)) {
  const build = spawnSync(process.execPath, [join(ui, 'node_modules/vite/bin/vite.js'), 'build'], {
    cwd: ui,
    stdio: 'inherit',
  });
  if (build.status !== 0) {
    console.error('the interface build failed');
    failed += 1;
  }
}

function runProject(project) {
  const work = mkdtempSync(join(tmpdir(), 'tavo-ui-vitest-'));
  const report = join(work, 'report.json');
  const run = spawnSync(
    process.execPath,
    [
      join(ui, 'node_modules/vitest/vitest.mjs'),
      'run',
      '--project',
      project,
      '--reporter=default',
      '--reporter=json',
      `--outputFile.json=${report}`,
    ],
    { cwd: ui, stdio: 'inherit' },
  );
  let p = 0;
  let f = 0;
  try {
    const r = JSON.parse(readFileSync(report, 'utf8'));
    p = r.numPassedTests;
    f = r.numFailedTests;
    // A suite that cannot even load has no failing test of its own.
    if (run.status !== 0 && f === 0) f = Math.max(1, r.numFailedTestSuites);
  } catch {
    f = 1;
  }
  rmSync(work, { recursive: true, force: true });
  passed += p;
  failed += f;
}

// A type error fails the run like a failing test.
const types = spawnSync(process.execPath, [join(ui, 'node_modules/typescript/bin/tsc'), '--noEmit', '-p', '.'], {
  cwd: ui,
  stdio: 'inherit',
});
if (types.status === 0) passed += 1;
else {
  console.error('type check failed');
  failed += 1;
}

runProject('unit');
if (existsSync(join(dist, 'index.html'))) runProject('e2e');
else failed += 1;

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
