// The recognizer commands on the platform's speech recognition, or the desktop host's where the
// web engine has none. The core numbers each recognition and decides every start, stop and
// restart; this driver only runs them and reports what the recogniser says.
import type { CoreHost } from '../core/coreHost';
import type { CommandHandlers } from '../platform/commandHandlers';
import { mediaRegistry } from '../platform/mediaRegistry';
import { chooseSpeechRecognition, type SpeechRecognitionChoice, type SpeechRecognitionLike } from './hostRecognizer';

export function speechRecognizerDriver(choose: () => Promise<SpeechRecognitionChoice | null> = chooseSpeechRecognition) {
  const recognitions = new Map<number, SpeechRecognitionLike>();
  let choice: Promise<SpeechRecognitionChoice | null> | null = null;

  const create = (recognition: number, language: string, made: SpeechRecognitionChoice, host: CoreHost) => {
    const r = made.create();
    r.continuous = true;
    r.interimResults = true;
    r.lang = language;
    r.onresult = (event) => {
      const results = [];
      for (let i = event.resultIndex; i < event.results.length; i++) {
        const result = event.results[i];
        if (result) results.push({ transcript: result[0]?.transcript ?? '', isFinal: result.isFinal });
      }
      host.dispatch({ type: 'recognizerResult', recognition, results });
    };
    r.onerror = (event) => host.dispatch({ type: 'recognizerError', recognition, error: event.error });
    r.onend = () => host.dispatch({ type: 'recognizerEnded', recognition });
    recognitions.set(recognition, r);
    return r;
  };

  return {
    recognizerStart: ({ recognition, language, streamId }, host) => {
      choice ??= choose();
      void choice.then((made) => {
        if (!made) {
          host.dispatch({ type: 'recognizerStarted', recognition, outcome: 'unavailable' });
          return;
        }
        const r = recognitions.get(recognition) ?? create(recognition, language, made, host);
        try {
          r.start(mediaRegistry.get(streamId)?.getAudioTracks()[0]);
          host.dispatch({ type: 'recognizerStarted', recognition, outcome: 'started' });
        } catch {
          host.dispatch({ type: 'recognizerStarted', recognition, outcome: 'refused' });
        }
      });
    },
    recognizerStop: ({ recognition }) => {
      try {
        recognitions.get(recognition)?.stop();
      } catch {
        // a recogniser that was not running has nothing to stop
      }
    },
    recognizerRelease: ({ recognition }) => {
      const r = recognitions.get(recognition);
      recognitions.delete(recognition);
      if (!r) return;
      r.onresult = r.onerror = r.onend = null;
      try {
        r.stop();
      } catch {
        // as above
      }
    },
  } satisfies CommandHandlers;
}
