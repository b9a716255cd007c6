import { defineConfig } from 'vite';

// The browser probes of bench/: built on their own, never part of the studio's bundle.
export default defineConfig({
  root: 'bench',
  publicDir: false,
  build: {
    target: 'chrome102',
    outDir: '../../build/bench-web',
    emptyOutDir: true,
    rollupOptions: { input: new URL('./bench/demoFrame.html', import.meta.url).pathname },
  },
});
