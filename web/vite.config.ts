import { defineConfig } from 'vitest/config';
import solid from 'vite-plugin-solid';

// DRAVNEL_WEB_OUT lets the back-end build put the bundle in its own build tree.
export default defineConfig({
  plugins: [solid()],
  server: { port: 5173, strictPort: true },
  build: {
    outDir: process.env.DRAVNEL_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
  },
  test: {
    environment: 'jsdom',
  },
});
