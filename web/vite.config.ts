import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

const picturesDir = new URL('../assets', import.meta.url).pathname;

// The logos and portraits are served from the app's root; the generator beside them is not.
function studioPictures(): Plugin {
  const pictures = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      if (statSync(path).isDirectory()) return name === 'generator' ? [] : pictures(path);
      return /\.(png|jpe?g)$/i.test(name) ? [path] : [];
    });
  return {
    name: 'studio-pictures',
    generateBundle() {
      for (const path of pictures(picturesDir)) {
        this.emitFile({
          type: 'asset',
          fileName: relative(picturesDir, path).split(sep).join('/'),
          source: readFileSync(path),
        });
      }
    },
  };
}

// The host's web view is the Chromium inside Qt 6.4.
export default defineConfig({
  plugins: [react(), studioPictures()],
  publicDir: false,
  build: {
    target: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
});
