import { fileURLToPath } from 'node:url';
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

// Lightning CSS treats `-webkit-backdrop-filter` as the same property as `backdrop-filter` and
// keeps only the later of the two, usually the prefixed one. The host's engine (Chromium 102)
// ignores the prefixed form, so every rule that ends up with only it gets the standard one back.
function standardBackdropFilter(): Plugin {
  const declarationBlock = /\{[^{}]*\}/g;
  const prefixed = /-webkit-backdrop-filter:([^;}]*)/;
  const standard = /(^|[{;\s])backdrop-filter:/;
  return {
    name: 'standard-backdrop-filter',
    enforce: 'post',
    generateBundle(_options, bundle) {
      for (const file of Object.values(bundle)) {
        if (file.type !== 'asset' || !file.fileName.endsWith('.css')) continue;
        file.source = String(file.source).replace(declarationBlock, (block) => {
          const match = prefixed.exec(block);
          if (!match || standard.test(block)) return block;
          const at = match.index + match[0].length;
          return `${block.slice(0, at)};backdrop-filter:${match[1]}${block.slice(at)}`;
        });
      }
    },
  };
}

// The host's web view is the Chromium inside Qt 6.4. `--mode e2e` builds the browser tests'
// bundle into its own folder: the vendor kits may be pointed at loopback fakes there, and
// LiveKit is a double (no LiveKit server can run offline). The product's bundle has neither.
export default defineConfig(({ mode }) => {
  const e2e = mode === 'e2e';
  return {
    plugins: [react(), studioPictures(), standardBackdropFilter()],
    publicDir: false,
    define: { __BRIVANA_KIT_TEST_OVERRIDES__: JSON.stringify(e2e) },
    resolve: e2e
      ? { alias: { 'livekit-client': fileURLToPath(new URL('./e2e/doubles/livekitClient.ts', import.meta.url)) } }
      : {},
    optimizeDeps: { rolldownOptions: { transform: { target: 'chrome102' } } },
    build: {
      target: 'chrome102',
      outDir: e2e ? 'dist-e2e' : 'dist',
      emptyOutDir: true,
      assetsInlineLimit: 0,
      reportCompressedSize: false,
    },
  };
});
