import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// Local-midnight arithmetic must be tested away from UTC, where off-by-offset bugs hide.
if (process.env.VITEST) process.env.TZ ??= 'America/New_York';

export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    // The shell serves exactly what the build emits; a source map would only add to the executable.
    sourcemap: false,
    // The minifier rewrites unicode-range values ("U+1F00-1FFF" becomes "U+1F??"); the font-face
    // rules ship as the font packages write them.
    cssMinify: false,
    // Fonts of one weight come in several subsets; tiny ones are written into the stylesheet.
    assetsInlineLimit: 4096,
    chunkSizeWarningLimit: 300,
  },
  test: {
    // A worker that takes over a minute to start fails its files; on a crowded machine a few
    // workers start in time where many do not.
    maxWorkers: 2,
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['tests/unit/**/*.test.{ts,tsx}'],
          // A bound for a hang only: rendering on a crowded machine takes seconds.
          testTimeout: 60_000,
        },
      },
      {
        extends: true,
        test: {
          name: 'e2e',
          environment: 'node',
          include: ['tests/e2e/**/*.test.ts'],
          testTimeout: 30_000,
          hookTimeout: 60_000,
          // A crowded machine takes seconds to render; a poll waits for the state, not for a deadline.
          expect: { poll: { timeout: 10_000 } },
          fileParallelism: false,
        },
      },
    ],
  },
});
