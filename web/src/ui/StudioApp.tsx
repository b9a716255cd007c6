import { useSyncExternalStore } from 'react';
import type { CoreHost } from '../core/coreHost';
import { ToastStack } from './ToastStack';

// The studio's root view: renders the core's view model and sends the user's intents.
export function StudioApp({ host }: { host: CoreHost }) {
  const view = useSyncExternalStore(host.subscribe, host.getViewModel);
  return (
    <div className="studio-shell" data-studio-app="" data-settings-loaded={view.settingsLoaded}>
      <header className="top-bar">
        <div className="brand">
          <img src="/logo.png" alt="Brivana" width={28} height={28} />
          <h1>Brivana</h1>
        </div>
      </header>
      <main className="studio-body" aria-label="Live Video Stage">
        <p className="stage-standby">Standby</p>
      </main>
      <ToastStack toasts={view.toasts} />
    </div>
  );
}
