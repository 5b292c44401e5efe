// Build step: the PDF renderer's character maps and standard fonts, served at /cmaps/ and
// /standard_fonts/ from the same bundle as the renderer that reads them.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Plugin } from 'vite';

const kFolders = ['cmaps', 'standard_fonts'];

export function pdfAssetsPlugin(): Plugin {
  return {
    name: 'dravnel-pdf-assets',
    apply: 'build',
    generateBundle() {
      const root = path.dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json'));
      for (const folder of kFolders) {
        for (const name of readdirSync(path.join(root, folder))) {
          this.emitFile({ type: 'asset', fileName: `${folder}/${name}`, source: readFileSync(path.join(root, folder, name)) });
        }
      }
    },
  };
}
