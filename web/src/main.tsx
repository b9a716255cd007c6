import { createRoot } from 'react-dom/client';
// Tokens and shared controls first, then each region's styles (with its views), then the
// narrow-window layout over them.
import './ui/theme.css';
import { credentialDriver } from './backend/credentialDriver';
import { CoreHost, loadStudioCore } from './core/coreHost';
import { demoStageDriver } from './engines/demoStageRenderer';
import { fluxFrameLoopDriver } from './engines/fluxFrameLoop';
import { gpuWorkerDriver } from './engines/gpuWebrtcEngine';
import { cloudEngine, liveEnginesDriver } from './engines/liveEngines';
import { pictureEncoderDriver } from './looks/pictureEncoder';
import { speechRecognizerDriver } from './voice/speechRecognizerDriver';
import { installKeyboard, keyboardDriver } from './platform/keyboard';
import { blobDriver, blobRegistry } from './platform/blobRegistry';
import { installDeviceWatch, mediaDriver } from './platform/mediaDriver';
import { portraitToDataUrl } from './platform/pictureLoader';
import { basicHandlers, browserPlatform } from './platform/basicCommands';
import { composeHandlers } from './platform/commandHandlers';
import { recorderDriver, snapshotDriver } from './platform/recorderDriver';
import { talkingVideoDriver } from './talkingVideo/talkingVideoDriver';
import { chooseSpeechRecognition } from './voice/hostRecognizer';
import { micLevelStore } from './voice/micMeter';
import { voiceDriver } from './voice/voiceDriver';
import { peerDriver } from './peer/peerDriver';
import { StudioApp } from './ui/StudioApp';
import './ui/layout.css';

declare global {
  interface Window {
    // Automation surface for the test suites and for diagnosing a running studio.
    brivana?: {
      host: CoreHost;
      portraitToDataUrl: typeof portraitToDataUrl;
      chooseSpeechRecognition: typeof chooseSpeechRecognition;
      blobRegistry: typeof blobRegistry;
      micLevels: typeof micLevelStore;
    };
  }
}

function capabilities() {
  const media = navigator.mediaDevices;
  return {
    mediaCapture: typeof media?.getUserMedia === 'function',
    enumerateDevices: typeof media?.enumerateDevices === 'function',
    recorderVp9Opus:
      typeof MediaRecorder !== 'undefined' && MediaRecorder.isTypeSupported('video/webm;codecs=vp9,opus'),
    speechSynthesis: typeof window.speechSynthesis !== 'undefined',
  };
}

async function boot(): Promise<void> {
  const root = document.getElementById('root');
  if (!root) throw new Error('entry page has no #root');
  const module = await loadStudioCore();
  const execute = composeHandlers({
    ...basicHandlers(browserPlatform()),
    ...blobDriver(),
    ...mediaDriver(),
    ...demoStageDriver(),
    ...liveEnginesDriver(),
    ...gpuWorkerDriver(),
    ...cloudEngine.commands,
    ...fluxFrameLoopDriver(),
    ...pictureEncoderDriver(),
    ...recorderDriver(),
    ...snapshotDriver(),
    ...keyboardDriver(),
    ...voiceDriver(),
    ...peerDriver(),
    ...speechRecognizerDriver(),
    ...credentialDriver(),
    ...talkingVideoDriver(),
  });
  const host = new CoreHost(module, execute);
  window.brivana = { host, portraitToDataUrl, chooseSpeechRecognition, blobRegistry, micLevels: micLevelStore };
  const seed = crypto.getRandomValues(new Uint32Array(1))[0] ?? 0;
  host.dispatch({ type: 'start', seed, origin: window.location.origin, capabilities: capabilities() });
  installKeyboard(host);
  installDeviceWatch(host);
  createRoot(root).render(<StudioApp host={host} />);
}

void boot();
