// The live avatar voice without a voice-changing vendor, in the real window: from the end of a
// spoken sentence (the microphone falling quiet) to the first sample of its re-spoken words
// playing on the shared output. The host recognises offline, the reference backend speaks with
// espeak-ng. Beside it, the two halves: recognition (sentence end → the text sent to be spoken)
// and synthesis (the text sent → its audio playing).
//   node bench/avatar_voice.mjs HOST_EXE SERVER_EXE [sentences]
import { signUp, startBackend } from './listening_process.mjs';
import { withWebView } from './webview_process.mjs';

const [hostExe, serverExe, sentencesArg] = process.argv.slice(2);
const sentences = Number(sentencesArg ?? 4);
const fixture = new URL('../web/e2e/fixtures/welcome-to-the-show.wav', import.meta.url).pathname;

// Watches every microphone the page opens: the start and end of each stretch of sound (loud, then
// quiet for 150 ms). Notes each text sent to be spoken and when the shared output starts playing it.
const INSTRUMENT = `(() => {
  const trace = (window.trace = { speechStarts: [], speechEnds: [], spoken: [], playing: [] });
  const getUserMedia = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
  navigator.mediaDevices.getUserMedia = async (constraints) => {
    const stream = await getUserMedia(constraints);
    const track = stream.getAudioTracks()[0];
    if (track) {
      const context = new AudioContext();
      context.resume();
      const analyser = context.createAnalyser();
      analyser.fftSize = 512;
      context.createMediaStreamSource(new MediaStream([track.clone()])).connect(analyser);
      const samples = new Float32Array(analyser.fftSize);
      let lastLoud = 0;
      setInterval(() => {
        analyser.getFloatTimeDomainData(samples);
        let sum = 0;
        for (const s of samples) sum += s * s;
        const now = performance.now();
        if (Math.sqrt(sum / samples.length) > 0.0085) {
          if (!lastLoud) trace.speechStarts.push(now);
          lastLoud = now;
        }
        else if (lastLoud && now - lastLoud > 150) { trace.speechEnds.push(lastLoud); lastLoud = 0; }
      }, 5);
    }
    return stream;
  };
  const host = window.brivana.host;
  const execute = host.execute;
  host.execute = (command, ...rest) => {
    if (command.type === 'httpRequest' && command.url.endsWith('/api/translate/speech'))
      trace.spoken.push({ text: JSON.parse(command.body).text, at: performance.now() });
    return execute(command, ...rest);
  };
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    if (this.volume === 0.76 && !this.src.startsWith('data:'))
      this.addEventListener('playing', () => trace.playing.push(performance.now()), { once: true });
    return play.call(this);
  };
  return true;
})()`;

const backend = await startBackend(serverExe, { logRequests: false });
try {
  await signUp(backend.url, 'bench@example.com', 'bench password 1');
  const env = {
    QTWEBENGINE_CHROMIUM_FLAGS: `--use-fake-device-for-media-stream --use-fake-ui-for-media-stream --use-file-for-fake-audio-capture=${fixture}`,
  };
  const trace = await withWebView(hostExe, [], env, async ({ run, until }) => {
    await until(`!!document.querySelector('[data-settings-loaded="true"]')`, 'the studio');
    await run(INSTRUMENT);
    await run(`window.brivana.host.dispatch({ type: 'signIn', serverUrl: ${JSON.stringify(backend.url)}, email: 'bench@example.com', password: 'bench password 1', createAccount: false })`);
    await until('window.brivana.host.getViewModel().signedIn', 'signed in');
    await run(`window.brivana.host.dispatch({ type: 'toggleAvatarVoice' })`);
    await until(`window.trace.playing.length >= ${sentences}`, `${sentences} sentences spoken back`, 60_000 + sentences * 20_000);
    return run('window.trace');
  });
  // Each text sent belongs to the last sentence that ended before it, unless the next one had
  // already begun (an early hand-over of words still being spoken); its audio is the next to play.
  const rows = trace.spoken.flatMap(({ at }) => {
    const end = Math.max(...trace.speechEnds.filter((t) => t < at));
    const playing = trace.playing.find((t) => t > at);
    const midSentence = trace.speechStarts.some((t) => t > end && t < at);
    return Number.isFinite(end) && playing && !midSentence ? [{ end, sent: at, playing }] : [];
  });
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  const spread = (v) => `${median(v).toFixed(0)} (${Math.min(...v).toFixed(0)}–${Math.max(...v).toFixed(0)})`;
  console.log(`heard ${JSON.stringify(trace.spoken.map((s) => s.text))}; ${rows.length} after a sentence's end, median ms (min–max)`);
  console.log(`  end of the sentence to its re-spoken audio playing  ${spread(rows.map((r) => r.playing - r.end))}`);
  console.log(`  end of the sentence to the text sent (recognition)  ${spread(rows.map((r) => r.sent - r.end))}`);
  console.log(`  text sent to its audio playing (synthesis)          ${spread(rows.map((r) => r.playing - r.sent))}`);
} finally {
  backend.stop();
}
