// The C++ protocol and its TypeScript mirror must describe the same messages.
import { beforeAll, describe, expect, it } from 'vitest';
import { CataloguesSchema, CommandSchemas, EventSchemas, ViewModelSchema, type ViewModel } from './protocol';
import { loadStudioCore } from './coreHost';
import type { StudioCoreModule } from './wasmModule';

let module: StudioCoreModule;
beforeAll(async () => {
  module = await loadStudioCore();
});

type Sample = { type: string } & Record<string, unknown>;

// Where a value leaves something out: the paths of its nulls and empty lists.
const gaps = (value: unknown, path: string): string[] => {
  if (value === null) return [path];
  if (Array.isArray(value)) return value.length ? value.flatMap((v, i) => gaps(v, `${path}[${i}]`)) : [path];
  if (typeof value === 'object') return Object.entries(value).flatMap(([k, v]) => gaps(v, `${path}.${k}`));
  return [];
};

describe('core protocol contract', () => {
  it('both sides know the same event and command kinds', () => {
    const samples = JSON.parse(module.contractSamples()) as { events: Sample[]; commands: Sample[] };
    expect(samples.events.map((e) => e.type).sort()).toEqual(Object.keys(EventSchemas).sort());
    expect(samples.commands.map((c) => c.type).sort()).toEqual(Object.keys(CommandSchemas).sort());
  });

  it("every C++ sample matches the shell's schema for its kind exactly", () => {
    const samples = JSON.parse(module.contractSamples()) as { events: Sample[]; commands: Sample[] };
    for (const event of samples.events) {
      const result = EventSchemas[event.type as keyof typeof EventSchemas].safeParse(event);
      expect(result.success, `${event.type}: ${result.error?.message}`).toBe(true);
    }
    for (const command of samples.commands) {
      const result = CommandSchemas[command.type as keyof typeof CommandSchemas].safeParse(command);
      expect(result.success, `${command.type}: ${result.error?.message}`).toBe(true);
    }
  });

  it('the samples are maximal: every optional field set, every list non-empty', () => {
    const samples = JSON.parse(module.contractSamples()) as { events: Sample[]; commands: Sample[] };
    expect([...samples.events, ...samples.commands].flatMap((s) => gaps(s, s.type))).toEqual([]);
  });

  it('the view model matches its schema in every state the studio passes through', () => {
    const core = new module.StudioCore();
    let now = 1;
    const send = (event: object) =>
      JSON.parse(core.dispatch(JSON.stringify({ now: now++, wallNow: 1_700_000_000_000 + now, ...event }))) as Sample[];
    const find = (commands: Sample[], type: string) => {
      const found = commands.find((c) => c.type === type);
      expect(found, type).toBeDefined();
      return found as Sample;
    };
    const states: [string, unknown][] = [];
    const step = (name: string, ...events: object[]): Sample[] => {
      const commands = events.flatMap((e) => send(e));
      states.push([name, JSON.parse(core.viewModel())]);
      return commands;
    };
    const device = (deviceId: string, kind: string) => ({ deviceId, kind, label: `${kind} ${deviceId}`, groupId: 'g' });

    step('initial');
    step('started', {
      type: 'start',
      seed: 7,
      origin: 'brivana://studio',
      capabilities: { mediaCapture: true, enumerateDevices: true, recorderVp9Opus: true, speechSynthesis: true },
    });
    step(
      'stored records, devices and credential store read',
      { type: 'storageLoaded', key: 'brivana.settings.v1', value: JSON.stringify({ decartApiKey: 'k', futureKey: [1] }) },
      {
        type: 'storageLoaded',
        key: 'brivana.uploaded_avatars.v1',
        value: JSON.stringify([{ id: 'av-1', name: 'me.png', dataUrl: 'data:image/png;base64,QUJD', voiceLabel: 'Ciara' }]),
      },
      {
        type: 'mediaDevicesListed',
        failed: false,
        devices: [device('c1', 'videoinput'), device('m1', 'audioinput'), device('o1', 'audiooutput')],
      },
      { type: 'credentialLoaded', value: null, available: true },
    );
    const signInAs = (password: string) => ({ type: 'signIn', serverUrl: '', email: 'ada@example.com', password, createAccount: false });
    const refused = find(step('signing in', signInAs('wrong')), 'httpRequest');
    step('sign-in refused', { type: 'httpResponse', requestId: refused.requestId, status: 401, body: '{}', networkError: false });
    const signIn = find(step('signing in again', signInAs('pw')), 'httpRequest');
    step('signed in, with a provider model', {
      type: 'httpResponse',
      requestId: signIn.requestId,
      status: 200,
      body: JSON.stringify({ token: 't', email: 'ada@example.com', providers: { fal: true }, falLiveModel: 'fal-ai/live' }),
      networkError: false,
    });
    const preview = find(
      step(
        'a voice sample loaded, a preview loading',
        { type: 'voiceSampleLoaded', blob: 'blob:shell:1', name: 'me.wav', mimeType: 'audio/wav', sizeBytes: 2048, durationSec: 1.5, playable: true },
        { type: 'playVoicePreview', source: 'persona', personaId: 'demo-anchor' },
      ),
      'httpRequest',
    );
    step('a preview playing', {
      type: 'httpResponse',
      requestId: preview.requestId,
      status: 200,
      body: JSON.stringify({ audioBase64: 'UklGRg==', audioMimeType: 'audio/wav' }),
      networkError: false,
    });
    const check = find(step('settings open on the room tab', { type: 'openSettings' }, { type: 'changeTab', tab: 'room' }, { type: 'checkConnection' }), 'httpRequest');
    step('connection checked', { type: 'httpResponse', requestId: check.requestId, status: 200, body: '{"ok":true}', networkError: false });
    step(
      'a portrait chosen and a room photo set',
      { type: 'selectUploadedAvatar', avatarId: 'av-1' },
      { type: 'uploadBackground', file: 'blob:shell:1', name: 'room.jpg', contentType: 'image/jpeg', size: 10 },
    );
    step('settings closed, demo engine chosen', { type: 'closeSettings' }, { type: 'changeEngineMode', engineMode: 'demo' });
    const connecting = step('connecting', { type: 'startLive' });
    const capture = find(connecting, 'mediaCapture');
    // Go Live asks for the session's current flags and starts its engine with them.
    const refresh = find(connecting, 'httpRequest');
    const demo = find(
      step(
        'camera captured, flags refreshed',
        { type: 'mediaCaptured', requestId: capture.requestId, stream: { id: 'cam', audioTracks: 1, videoTracks: 1 } },
        { type: 'httpResponse', requestId: refresh.requestId, status: 200, body: JSON.stringify({ providers: { fal: true }, falLiveModel: 'fal-ai/live' }), networkError: false },
      ),
      'demoStart',
    );
    step('live', {
      type: 'engineRemoteStream',
      engine: 'demo',
      generation: demo.generation,
      stream: { id: 'demo-out', audioTracks: 1, videoTracks: 1 },
    });
    const socket = find(step('joining the peer room', { type: 'joinRoom' }), 'peerSocketOpen');
    const peerMessage = (text: string) => ({ type: 'peerSocketMessage', socketId: socket.socketId, text });
    const peer = find(
      step('in the room, a peer joins', { type: 'peerSocketOpened', socketId: socket.socketId }, peerMessage('{"type":"joined","peerCount":1}'), peerMessage('{"type":"peer-joined"}')),
      'peerConnectionOpen',
    );
    step('the peer\'s stream plays', { type: 'peerRemoteTrack', connectionId: peer.connectionId, stream: { id: 'peer-1', audioTracks: 1, videoTracks: 1 } });
    const recorder = find(step('recording starts', { type: 'toggleRecord' }), 'recorderStart');
    step('recording, original view, focus view', { type: 'recorderStarted', recordingId: recorder.recordingId }, { type: 'changeViewMode', viewMode: 'original' }, { type: 'enterObsMode' });
    step('many toasts', ...['1', '2', '3', '4', '5'].map(() => ({ type: 'toggleMirror' })));
    step('stopped', { type: 'exitObsMode' }, { type: 'toggleLive' });
    step(
      'image to video: persona and reference clip',
      { type: 'changeWorkspaceMode', workspaceMode: 'talking-video' },
      { type: 'talkingVideoPersonaLoaded', personaId: 'demo-anchor', blob: 'blob:shell:1' },
      { type: 'talkingVideoReferenceFile', blob: 'blob:shell:2', name: 'motion.mp4', sizeBytes: 1000 },
      { type: 'talkingVideoReferenceProbed', blob: 'blob:shell:2', durationSec: 6 },
    );
    const previewCall = find(step('generating', { type: 'talkingVideoGenerate' }), 'talkingVideoSubmit');
    const render = find(
      step('rendering a preview', {
        type: 'httpResponse',
        requestId: previewCall.requestId,
        status: 200,
        body: JSON.stringify({ spokenText: 'Hello there' }),
        networkError: false,
      }),
      'talkingVideoRenderPreview',
    );
    step('a preview clip', { type: 'talkingVideoPreviewRendered', jobId: render.jobId, blob: 'blob:shell:3', failure: null });
    const cloudCall = find(step('generating again', { type: 'talkingVideoGenerate' }), 'talkingVideoSubmit');
    step('a cloud clip beside it', {
      type: 'httpResponse',
      requestId: cloudCall.requestId,
      status: 200,
      body: JSON.stringify({ mode: 'cloud-fal', videoUrl: 'http://127.0.0.1/v.mp4', spokenText: 'Hi' }),
      networkError: false,
    });

    for (const [name, view] of states) expect(ViewModelSchema.safeParse(view).error, name).toBeUndefined();
    // Between them the states fill every list and every nullable field.
    const neverFilled = states.map(([, view]) => gaps(view, '')).reduce((a, b) => a.filter((path) => b.includes(path)));
    expect(neverFilled).toEqual([]);
    const live = states.find(([name]) => name === 'live')?.[1] as unknown as ViewModel;
    expect(live.isLive).toBe(true);
    const signedIn = states.find(([name]) => name === 'signed in, with a provider model')?.[1] as unknown as ViewModel;
    expect(signedIn.providers.falLiveModel).toBe('fal-ai/live');
    core.delete();
  });

  it('events the shell writes are accepted by the core, and its answers match the schemas', () => {
    const core = new module.StudioCore();
    const send = (event: object) =>
      JSON.parse(core.dispatch(JSON.stringify({ now: 1, wallNow: 1_700_000_000_000, ...event }))) as Sample[];

    const started = send({
      type: 'start',
      seed: 42,
      origin: 'brivana://studio',
      capabilities: { mediaCapture: true, enumerateDevices: true, recorderVp9Opus: false, speechSynthesis: false },
    });
    expect(started.map((c) => c.type)).toEqual([
      'storageRead',
      'storageRead',
      'mediaDevicesEnumerate',
      'credentialRead',
      'demoPrepare',
    ]);
    const saved = send({ type: 'settingsSaved', settings: { vpsUrl: 'https://x.example' } });
    expect(saved.map((c) => c.type).sort()).toEqual(['httpRequest', 'storageWrite', 'timerStart']);
    for (const command of [...started, ...saved])
      expect(CommandSchemas[command.type as keyof typeof CommandSchemas].safeParse(command).success).toBe(true);

    expect(ViewModelSchema.safeParse(JSON.parse(core.viewModel())).error).toBeUndefined();
    core.delete();
  });

  it('a malformed event leaves the core running and says why', () => {
    const core = new module.StudioCore();
    const before = core.viewModel();
    const malformed: [string, string][] = [
      ['not json', 'event is not JSON'],
      ['{"type":"warp"}', 'unknown event type: warp'],
      ['{"type":"timerFired","id":3}', 'field id: expected text'],
      ['{"type":"changeTab","tab":"bogus","now":1,"wallNow":1}', 'field tab: unknown InspectorTab bogus'],
      ['{"type":"storageLoaded","key":"k","now":1,"wallNow":1}', 'missing field value'],
    ];
    for (const [text, reason] of malformed) {
      const [command, ...rest] = JSON.parse(core.dispatch(text)) as Sample[];
      expect(rest).toEqual([]);
      expect(command).toMatchObject({ type: 'log', level: 'error' });
      expect(command.message, text).toContain(reason);
    }
    expect(core.viewModel()).toBe(before);
    core.delete();
  });

  it('the catalogues match their schema and hold the fixed tables', () => {
    const catalogues = CataloguesSchema.parse(JSON.parse(module.catalogues()));
    expect(catalogues.regionalVoices).toHaveLength(48);
    expect(catalogues.personas.map((p) => [p.imageUrl, p.thumbnailUrl])).toEqual(
      ['marcus', 'elena', 'nova', 'director', 'brivana3d', 'sora'].map((name) => [
        `/personas/${name}.jpg`,
        `/personas/thumbnails/${name}.jpg`,
      ]),
    );
    expect(catalogues.speechLanguages).toHaveLength(10);
  });
});
