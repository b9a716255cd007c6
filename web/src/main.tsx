import { createRoot } from 'react-dom/client';
import { CoreHost, loadStudioCore } from './core/coreHost';
import { browserPlatform, platformCommands } from './studio/platformCommands';
import { StudioApp } from './ui/StudioApp';
import './ui/theme.css';

declare global {
  interface Window {
    // Automation surface for the test suites and for diagnosing a running studio.
    brivana?: { host: CoreHost };
  }
}

async function boot(): Promise<void> {
  const root = document.getElementById('root');
  if (!root) throw new Error('entry page has no #root');
  const module = await loadStudioCore();
  const host = new CoreHost(module, platformCommands(browserPlatform()));
  window.brivana = { host };
  const seed = crypto.getRandomValues(new Uint32Array(1))[0] ?? 0;
  host.dispatch({ type: 'start', seed, origin: window.location.origin });
  createRoot(root).render(<StudioApp host={host} />);
}

void boot();
