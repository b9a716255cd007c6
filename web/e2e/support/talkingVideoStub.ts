// A studio backend stand-in for what the reference one never answers in the talking-video
// workspace: speech as MP3 without a length, or no speech at all (`generate` is the answer the
// test sets), and the voice previews of the audition (a two-second WAV, each request kept).
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A 330 Hz tone of `seconds` as Base64, in the format its extension names.
function tone(dir: string, seconds: number, extension: string): string {
  const file = join(dir, `tone-${seconds}.${extension}`);
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=330:sample_rate=24000:duration=${seconds}`, file]);
  return readFileSync(file).toString('base64');
}

export async function startTalkingVideoStub() {
  const dir = mkdtempSync(join(tmpdir(), 'brivana-speech-'));
  const stub = {
    url: '',
    generate: {} as Record<string, unknown>,
    previews: [] as Record<string, unknown>[],
    // Six seconds of MP3 speech, for an answer that gives no length.
    mp3: tone(dir, 6, 'mp3'),
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
  const sample = tone(dir, 2, 'wav');
  const server = createServer((req, res) => {
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('Access-Control-Allow-Headers', 'Authorization, Content-Type');
    if (req.method === 'OPTIONS') return void res.writeHead(204).end();
    let body = '';
    req.on('data', (chunk) => (body += String(chunk)));
    req.on('end', () => {
      const reply = (value: unknown) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(value));
      if (req.url === '/api/voices/preview') {
        stub.previews.push(JSON.parse(body));
        return reply({ audioBase64: sample, audioMimeType: 'audio/wav' });
      }
      if (req.url === '/api/talking-video/generate') return reply(stub.generate);
      res.writeHead(404).end('{}');
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  stub.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return stub;
}
