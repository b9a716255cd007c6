// The live output as it leaves the studio, which recording and the peer link take: the video of
// the stream the core names and one audio track for the window's life, mixed by Web Audio from
// that stream's own audio and the shared voice output as it plays. What the track carries is the
// core's choice; switching it changes only the mix, never a track a recorder or a peer connection
// holds, so neither restarts.
import type { CommandOf } from '../core/protocol';
import { mediaRegistry } from '../platform/mediaRegistry';

// Chromium's unprefixed capture of what a media element plays; it leaves the element's own output
// (and its output device) as it is.
type CapturableMedia = HTMLMediaElement & { captureStream?: () => MediaStream };

interface Mix {
  context: AudioContext;
  track: MediaStreamTrack;
  sourceGain: GainNode;
  voiceGain: GainNode;
}

export function liveOutputDriver(createAudioContext: () => AudioContext, voiceOutput: () => CapturableMedia) {
  let mix: Mix | null = null;
  let carries: CommandOf<'liveOutputAudio'> = { type: 'liveOutputAudio', sourceAudio: true, voiceOutput: false };
  let sourceInput: { outputId: string; node: MediaStreamAudioSourceNode } | null = null;
  const voiceInputs = new Map<MediaStreamTrack, MediaStreamAudioSourceNode>();

  const setGains = (m: Mix) => {
    m.sourceGain.gain.value = carries.sourceAudio ? 1 : 0;
    m.voiceGain.gain.value = carries.voiceOutput ? 1 : 0;
  };

  // The shared output's capture gets a new track whenever the element plays a new clip.
  const listenToVoiceOutput = (m: Mix) => {
    const captured = voiceOutput().captureStream?.();
    if (!captured) return;
    const connect = (track: MediaStreamTrack) => {
      if (track.kind !== 'audio' || voiceInputs.has(track)) return;
      const node = m.context.createMediaStreamSource(new MediaStream([track]));
      node.connect(m.voiceGain);
      voiceInputs.set(track, node);
    };
    captured.getAudioTracks().forEach(connect);
    captured.addEventListener('addtrack', ({ track }) => connect(track));
    captured.addEventListener('removetrack', ({ track }) => {
      voiceInputs.get(track)?.disconnect();
      voiceInputs.delete(track);
    });
  };

  // None where the platform has no Web Audio; the output is then its source as it is (no avatar
  // voice can run there either: hearing the microphone needs Web Audio too).
  let unavailable = false;
  const ensureMix = (): Mix | null => {
    if (unavailable) return null;
    try {
      return buildMix();
    } catch {
      unavailable = true;
      return null;
    }
  };

  const buildMix = (): Mix => {
    if (!mix) {
      const context = createAudioContext();
      const destination = context.createMediaStreamDestination();
      const sourceGain = context.createGain();
      const voiceGain = context.createGain();
      sourceGain.connect(destination);
      voiceGain.connect(destination);
      mix = { context, track: destination.stream.getAudioTracks()[0]!, sourceGain, voiceGain };
      setGains(mix);
      listenToVoiceOutput(mix);
    }
    if (mix.context.state === 'suspended') mix.context.resume().catch(() => {});
    return mix;
  };

  return {
    // Inside a user gesture, so the mix runs where the platform asks for one.
    wake: () => void ensureMix(),
    handlers: {
      liveOutputCompose: ({ outputId, sourceStreamId }: CommandOf<'liveOutputCompose'>) => {
        const m = ensureMix();
        sourceInput?.node.disconnect();
        sourceInput = null;
        const source = mediaRegistry.get(sourceStreamId);
        if (!m) {
          if (source) mediaRegistry.registerAs(outputId, source, sourceStreamId);
          return;
        }
        const audio = source?.getAudioTracks() ?? [];
        if (audio.length > 0) {
          const node = m.context.createMediaStreamSource(new MediaStream(audio));
          node.connect(m.sourceGain);
          sourceInput = { outputId, node };
        }
        mediaRegistry.registerAs(outputId, new MediaStream([...(source?.getVideoTracks() ?? []), m.track]), sourceStreamId);
      },
      liveOutputRelease: ({ outputId }: CommandOf<'liveOutputRelease'>) => {
        if (sourceInput?.outputId === outputId) {
          sourceInput.node.disconnect();
          sourceInput = null;
        }
        mediaRegistry.forget(outputId);
      },
      liveOutputAudio: (command: CommandOf<'liveOutputAudio'>) => {
        carries = command;
        if (mix) setGains(mix);
      },
    },
  };
}
