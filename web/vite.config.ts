import { defineConfig } from 'vitest/config';
import solid from 'vite-plugin-solid';
import { readDeployment } from './build/deployment.ts';
import { dropWoffFallbacks, entryPagePlugin } from './build/entryPage.ts';
import { pdfAssetsPlugin } from './build/pdfAssets.ts';

// DRAVNEL_WEB_OUT lets the back-end build put the bundle in its own build tree; DRAVNEL_APP_CONFIG
// names the deployment configuration the back end is built with, DRAVNEL_TEST_HOOKS (ON) marks a
// test build.
export default defineConfig(({ command }) => {
  const deployment = readDeployment(process.env, command === 'serve');
  return {
    plugins: [entryPagePlugin(deployment.hosts), dropWoffFallbacks(), pdfAssetsPlugin(), solid()],
    define: {
      __DRAVNEL_SERVICE_SETTINGS__: JSON.stringify(deployment.service),
      __DRAVNEL_ANALYTICS_SETTINGS__: JSON.stringify(deployment.analytics),
      __DRAVNEL_BUILD_KIND__: JSON.stringify(deployment.build),
    },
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
      // Component tests import large modules (highlighter, editors); on a busy machine the default
      // five seconds is hit by loading, not by a fault. Speed is measured in bench/, not here.
      testTimeout: 30000,
    },
  };
});
