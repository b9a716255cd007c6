// The voice's platform half: the shared output element (and its output device), the preview
// player, the platform's speech synthesis, the phrase capture's audio graph and the clip upload.
// Every decision is the core's; this file plays, routes and reports what happened.
import type { CoreHost } from '../core/coreHost';
import type { CommandOf, VoicePlayer } from '../core/protocol';
import { blobRegistry } from '../platform/blobRegistry';
import { mediaRegistry } from '../platform/mediaRegistry';
import type { CommandHandlers } from '../platform/commandHandlers';
import { liveOutputDriver } from './liveOutput';
import { micMeterDriver } from './micMeter';

type SinkAudio = HTMLAudioElement & { setSinkId?: (id: string) => Promise<void> };

export interface VoicePlatform {
  createAudio(): SinkAudio;
  speech: SpeechSynthesis | null;
  createAudioContext(): AudioContext;
  getUserMedia(constraints: MediaStreamConstraints): Promise<MediaStream>;
  fetch: typeof fetch;
}

export function browserVoicePlatform(): VoicePlatform {
  return {
    createAudio: () => {
      const audio = new Audio() as SinkAudio;
      audio.preload = 'auto';
      return audio;
    },
    speech: typeof window.speechSynthesis === 'undefined' ? null : window.speechSynthesis,
    createAudioContext: () => new AudioContext(),
    getUserMedia: (constraints) => navigator.mediaDevices.getUserMedia(constraints),
    fetch: window.fetch.bind(window),
  };
}

// Standard Base64 of the bytes, built in slices so a long clip never makes one huge argument list.
export function bytesToBase64(bytes: Uint8Array): string {
  const slice = 32768;
  let binary = '';
  for (let at = 0; at < bytes.length; at += slice)
    binary += String.fromCharCode(...bytes.subarray(at, Math.min(at + slice, bytes.length)));
  return btoa(binary);
}

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : typeof error === 'string' ? error : '');

// The shared output, routed to the chosen device: live speech and converted speech play on it.
function sharedOutput(platform: VoicePlatform) {
  let element: SinkAudio | null = null;
  return {
    get(): SinkAudio {
      element ??= platform.createAudio();
      return element;
    },
    existing: () => element,
  };
}

interface CaptureGraph {
  context: AudioContext;
  source: MediaStreamAudioSourceNode;
  processor: ScriptProcessorNode;
  silent: GainNode;
  stream: MediaStream;
}

export function voiceDriver(platform: VoicePlatform = browserVoicePlatform()) {
  const shared = sharedOutput(platform);
  const liveOutput = liveOutputDriver(() => platform.createAudioContext(), shared.get);
  let preview: SinkAudio | null = null;
  let capture: CaptureGraph | null = null;
  let captureNumber = 0;

  const report = (host: CoreHost, player: VoicePlayer, playId: number, phase: 'started' | 'ended' | 'error' | 'refused', message = '') =>
    host.dispatch({ type: 'voicePlayback', player, playId, phase, message });

  const play = (element: SinkAudio, { player, playId, blob, volume }: CommandOf<'voicePlay'>, host: CoreHost) => {
    element.pause();
    if (volume !== null) element.volume = volume;
    element.onended = () => report(host, player, playId, 'ended');
    element.onerror = () => report(host, player, playId, 'error');
    const url = blobRegistry.objectUrl(blob);
    if (!url) {
      report(host, player, playId, 'error');
      return;
    }
    element.src = url;
    element.play().then(
      () => report(host, player, playId, 'started'),
      (error: unknown) => report(host, player, playId, 'refused', errorMessage(error)),
    );
  };

  const stopPreview = () => {
    if (preview) {
      preview.onended = preview.onerror = null;
      preview.pause();
      preview.currentTime = 0;
    }
    preview = null;
    platform.speech?.cancel();
  };

  const stopCapture = () => {
    const graph = capture;
    capture = null;
    if (!graph) return;
    graph.processor.onaudioprocess = null;
    for (const node of [graph.processor, graph.source, graph.silent]) {
      try {
        node.disconnect();
      } catch {
        // already disconnected
      }
    }
    graph.context.close().catch(() => {});
    graph.stream.getTracks().forEach((t) => t.stop());
  };

  return {
    ...micMeterDriver(),
    ...liveOutput.handlers,
    voiceUnlock: ({ silentClip }) => {
      liveOutput.wake();
      const element = shared.get();
      const volume = element.volume;
      element.volume = 0;
      element.src = silentClip;
      const restore = () => (element.volume = volume === 0 ? 1 : volume);
      element.play().then(
        () => {
          element.pause();
          restore();
        },
        restore,
      );
    },
    voiceStopAll: () => {
      const element = shared.existing();
      if (element) {
        element.onended = element.onerror = null;
        element.pause();
        element.currentTime = 0;
        element.removeAttribute('src');
        element.load();
      }
      platform.speech?.cancel();
    },
    voiceRoute: ({ deviceId }, host) => {
      const element = shared.get();
      const answer = (outcome: 'routed' | 'unsupported' | 'refused' | 'missing') =>
        host.dispatch({ type: 'voiceOutputRouted', deviceId, outcome });
      if (typeof element.setSinkId !== 'function') {
        answer(deviceId === '' ? 'routed' : 'unsupported');
        return;
      }
      element.setSinkId(deviceId === '' ? 'default' : deviceId).then(
        () => answer('routed'),
        (error: unknown) => {
          if (deviceId === '') answer('routed');
          else answer(error instanceof DOMException && error.name === 'NotFoundError' ? 'missing' : 'refused');
        },
      );
    },
    voicePlay: (command, host) => {
      if (command.player === 'shared') {
        play(shared.get(), command, host);
        return;
      }
      stopPreview();
      preview = platform.createAudio();
      play(preview, command, host);
    },
    voiceStopPreview: stopPreview,
    speechSpeak: ({ playId, text, lang, rate }, host) => {
      const speech = platform.speech;
      if (!speech) {
        report(host, 'shared', playId, 'refused');
        return;
      }
      speech.cancel();
      const utterance = new SpeechSynthesisUtterance(text);
      utterance.lang = lang;
      utterance.rate = rate;
      utterance.onstart = () => report(host, 'shared', playId, 'started');
      utterance.onend = () => report(host, 'shared', playId, 'ended');
      utterance.onerror = () => report(host, 'shared', playId, 'error');
      speech.speak(utterance);
    },
    phraseCaptureStart: ({ capture: number, streamId, blockSize, microphone }, host) => {
      stopCapture();
      captureNumber = number;
      const answer = (ok: boolean, error: string, sampleRate: number) =>
        host.dispatch({ type: 'phraseCaptureStarted', capture: number, ok, error, sampleRate });
      const given = mediaRegistry.get(streamId);
      const clones = given?.getAudioTracks().map((t) => t.clone()) ?? [];
      const streamReady =
        clones.length > 0
          ? Promise.resolve(new MediaStream(clones))
          : platform.getUserMedia({
              audio: {
                echoCancellation: microphone.echoCancellation,
                noiseSuppression: microphone.noiseSuppression,
                autoGainControl: microphone.autoGainControl,
              },
            });
      streamReady
        .then(async (stream) => {
          if (captureNumber !== number) {
            stream.getTracks().forEach((t) => t.stop()); // stopped or restarted meanwhile
            return;
          }
          let context: AudioContext | null = null;
          try {
            context = platform.createAudioContext();
            if (context.state === 'suspended') await context.resume().catch(() => {});
            const source = context.createMediaStreamSource(stream);
            // The processor hands over blocks of exactly blockSize samples; the silent gain keeps it
            // running without making the microphone audible.
            const processor = context.createScriptProcessor(blockSize, 1, 1);
            const silent = context.createGain();
            silent.gain.value = 0;
            source.connect(processor);
            processor.connect(silent);
            silent.connect(context.destination);
            const rate = context.sampleRate;
            processor.onaudioprocess = (event) =>
              host.dispatchSamples({ kind: 'phraseAudio', sampleRate: rate }, event.inputBuffer.getChannelData(0));
            capture = { context, source, processor, silent, stream };
            answer(true, '', Math.round(rate));
          } catch (error) {
            context?.close().catch(() => {});
            stream.getTracks().forEach((t) => t.stop());
            answer(false, errorMessage(error), 0);
          }
        })
        .catch((error: unknown) => {
          if (captureNumber === number) answer(false, errorMessage(error), 0);
        });
    },
    phraseCaptureStop: () => {
      captureNumber += 1;
      stopCapture();
    },
    voiceSampleUpload: ({ requestId, url, headers, blob, name, mimeType, durationSec }, host) => {
      const file = blobRegistry.get(blob);
      const failed = () => host.dispatch({ type: 'httpResponse', requestId, status: 0, body: '', networkError: true });
      if (!file) {
        failed();
        return;
      }
      file
        .arrayBuffer()
        .then((buffer) => {
          const body = JSON.stringify({ name, mimeType, durationSec, audioBase64: bytesToBase64(new Uint8Array(buffer)) });
          return platform.fetch(url, { method: 'POST', headers: { ...headers, 'Content-Type': 'application/json' }, body });
        })
        .then(async (response) =>
          host.dispatch({ type: 'httpResponse', requestId, status: response.status, body: await response.text(), networkError: false }),
        )
        .catch(failed);
    },
  } satisfies CommandHandlers;
}
