import { defineConfig } from 'vitest/config';
import solid from 'vite-plugin-solid';
import { deploymentHosts } from './build/deployment.ts';
import { dropWoffFallbacks, entryPagePlugin } from './build/entryPage.ts';
import { pdfAssetsPlugin } from './build/pdfAssets.ts';

// DRAVNEL_WEB_OUT lets the back-end build put the bundle in its own build tree.
export default defineConfig({
  plugins: [entryPagePlugin(deploymentHosts(process.env)), dropWoffFallbacks(), pdfAssetsPlugin(), solid()],
  worker: { format: 'es' },
  server: { port: 5173, strictPort: true },
  build: {
    outDir: process.env.DRAVNEL_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
  },
});
