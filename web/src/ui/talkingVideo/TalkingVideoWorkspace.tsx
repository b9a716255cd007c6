import { useRef, useState, type DragEvent, type KeyboardEvent, type ReactNode } from 'react';
import {
  Clapperboard,
  Download,
  Film,
  ImagePlus,
  Languages,
  Loader2,
  Play,
  RotateCcw,
  ShieldCheck,
  Sparkles,
  Square,
  Trash2,
  X,
} from 'lucide-react';
import type { Catalogues, EventInput, TalkingClipView, TalkingVideoOption, TalkingVideoView } from '../../core/protocol';
import { blobRegistry } from '../../platform/blobRegistry';
import { useCatalogues, useDispatch, useStudio } from '../studioContext';
import './talkingVideo.css';

type Dispatch = (intent: EventInput) => void;
type Choice = Extract<EventInput, { type: 'talkingVideoChoose' }>['choice'];
type Flag = Extract<EventInput, { type: 'talkingVideoSetFlag' }>['flag'];

const PORTRAIT_TYPES = 'image/png,image/jpeg,image/webp';
const VIDEO_TYPES = 'video/mp4,video/webm,video/quicktime';

export function StudioTalkingVideo() {
  const view = useStudio((v) => v.talkingVideo);
  return <TalkingVideoWorkspace view={view} personas={useCatalogues().personas} dispatch={useDispatch()} />;
}

export interface TalkingVideoWorkspaceProps {
  view: TalkingVideoView;
  personas: Catalogues['personas'];
  dispatch: Dispatch;
}

// The "Image to Video" workspace: five numbered sections of controls and the player. Every
// text, limit and enabled rule comes from the core's view; files become blobs here.
export function TalkingVideoWorkspace({ view, personas, dispatch }: TalkingVideoWorkspaceProps) {
  const portraitPicker = useRef<HTMLInputElement>(null);
  const choose = (choice: Choice, value: string) => dispatch({ type: 'talkingVideoChoose', choice, value });
  const setFlag = (flag: Flag, on: boolean) => dispatch({ type: 'talkingVideoSetFlag', flag, on });
  const takePortrait = (file: File) =>
    dispatch({ type: 'talkingVideoPortraitFile', blob: blobRegistry.register(file), name: file.name });
  const takeReference = (file: File) =>
    dispatch({ type: 'talkingVideoReferenceFile', blob: blobRegistry.register(file), name: file.name, sizeBytes: file.size });

  return (
    <div className="tv-workspace">
      <section className="tv-controls" aria-label="Image to Video Pro Controls">
        <Section
          title="1. Avatar / Portrait Image"
          side={
            <>
              {view.offerStudioAvatar && (
                <button type="button" className="link-btn" onClick={() => dispatch({ type: 'talkingVideoUseStudioAvatar' })}>
                  Use Studio Avatar
                </button>
              )}
              {view.portrait && (
                <button
                  type="button"
                  className="btn btn-sm btn-icon"
                  aria-label="Remove portrait"
                  onClick={() => dispatch({ type: 'talkingVideoRemovePortrait' })}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              )}
            </>
          }
        >
          <DropZone
            accept={PORTRAIT_TYPES}
            kind="image/"
            onFile={takePortrait}
            inputRef={portraitPicker}
            className="tv-portrait-zone"
          >
            {view.portrait ? (
              <BlobImage blob={view.portrait.blob} alt="Uploaded portrait" className="tv-portrait-thumb" />
            ) : (
              <span className="tv-zone-icon" aria-hidden="true">
                <ImagePlus size={20} />
              </span>
            )}
            <span className="tv-zone-text">
              <strong>{view.portraitTitle}</strong>
              <small>{view.portraitHint}</small>
            </span>
          </DropZone>
          <div className="tv-personas" role="group" aria-label="Quick studio portraits">
            {personas.map((persona) => (
              <button
                key={persona.id}
                type="button"
                className={`tv-persona${view.activePersonaId === persona.id ? ' active' : ''}`}
                title={`Use ${persona.name} (${persona.role})`}
                aria-label={`Use ${persona.name} (${persona.role})`}
                aria-pressed={view.activePersonaId === persona.id}
                onClick={() => dispatch({ type: 'talkingVideoPickPersona', personaId: persona.id })}
              >
                <img src={persona.thumbnailUrl} alt="" />
                <span>{persona.name.split(' ')[0]}</span>
              </button>
            ))}
          </div>
          <div className="tv-subhead">
            <span>Reference Motion Video (Optional)</span>
            {view.reference ? (
              <button
                type="button"
                className="btn btn-sm btn-icon"
                aria-label="Remove reference video"
                onClick={() => dispatch({ type: 'talkingVideoRemoveReference' })}
              >
                <X size={14} aria-hidden="true" />
              </button>
            ) : (
              <small>{view.referenceHint}</small>
            )}
          </div>
          <DropZone
            accept={VIDEO_TYPES}
            kind="video/"
            onFile={takeReference}
            className={`tv-reference-zone${view.reference ? ' attached' : ''}`}
          >
            {view.reference ? (
              <BlobVideo blob={view.reference.blob} />
            ) : (
              <span className="tv-zone-icon" aria-hidden="true">
                <Clapperboard size={20} />
              </span>
            )}
            <span className="tv-zone-text">
              <strong>{view.reference ? view.reference.name : 'Upload reference motion video'}</strong>
              <small>
                {view.reference
                  ? view.reference.detail
                  : 'Optional · Make your image copy actions from a 5-15s clip (Kling v4, Wan 3.0, Seedance 2.5)'}
              </small>
            </span>
          </DropZone>
        </Section>

        <Section title="2. AI Video Engine" side={<small>{view.engineHint}</small>}>
          <div className="tv-models" role="radiogroup" aria-label="Video generation model">
            {view.models.map((m) => (
              <button
                key={m.id}
                type="button"
                role="radio"
                aria-checked={m.selected}
                disabled={m.disabled}
                className={`tv-model${m.selected ? ' active' : ''}`}
                onClick={() => dispatch({ type: 'talkingVideoSelectModel', modelId: m.id })}
              >
                <span className="tv-model-head">
                  <strong>{m.label}</strong>
                  <span className={`tv-pill tone-${m.tone}`}>{m.pill}</span>
                </span>
                <small>{m.text}</small>
              </button>
            ))}
          </div>
        </Section>

        <Section title="3. Format, Style & Length Cap" side={<small>{view.formatHint}</small>}>
          <OptionButtons className="tv-row tv-aspects" label="Video aspect ratio" options={view.aspectRatios} onChoose={(id) => choose('aspectRatio', id)} />
          <OptionButtons className="tv-styles" label="Visual style theme" options={view.styleThemes} onChoose={(id) => choose('styleTheme', id)} />
          <label className="tv-field">
            <span>Expression &amp; Motion</span>
            <select value={view.motionIntensity} onChange={(e) => choose('motionIntensity', e.target.value)}>
              {view.motionIntensities.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.label}
                </option>
              ))}
            </select>
          </label>
          {view.fixedLength ? (
            <div className="tv-field">
              <span className="tv-subhead">
                <span>Clip Length (Standard Safety Cap)</span>
                <small>Seconds, not minutes</small>
              </span>
              <OptionButtons className="tv-row" label="Clip duration in seconds" options={view.clipLengths} onChoose={(id) => choose('clipLength', id)} />
            </div>
          ) : (
            <p className="info-strip tv-cap">
              <ShieldCheck size={14} aria-hidden="true" />
              <span>
                Standard safety cap: <strong>{view.safetyCapBold}</strong> {view.safetyCapRest}
              </span>
            </p>
          )}
        </Section>

        <Section title="4. Voice Skin & Lip-Sync">
          <div className="segmented tv-gender" role="group" aria-label="Voice gender">
            {(['female', 'male'] as const).map((gender) => {
              const active = gender === 'female' ? view.femaleActive : view.maleActive;
              return (
                <button
                  key={gender}
                  type="button"
                  aria-pressed={active}
                  className={`segment${active ? ' active' : ''}`}
                  onClick={() => dispatch({ type: 'talkingVideoSelectGender', gender })}
                >
                  {gender === 'female' ? 'Female' : 'Male'}
                </button>
              );
            })}
          </div>
          {view.customVoiceLabel && (
            <CheckRow label={view.customVoiceLabel} checked={view.useCustomVoice} onChange={(on) => setFlag('customVoice', on)} />
          )}
          {!view.useCustomVoice && (
            <div className="tv-accent-row">
              <select aria-label="Voice regional accent" value={view.voiceId} onChange={(e) => choose('voice', e.target.value)}>
                {view.voices.map((v) => (
                  <option key={v.id} value={v.id}>
                    {v.label}
                  </option>
                ))}
              </select>
              <button
                type="button"
                className="btn btn-sm tv-audition"
                title={view.auditionTitle}
                aria-busy={view.auditionLoading}
                onClick={() => dispatch({ type: 'talkingVideoAudition' })}
              >
                {view.auditionLoading ? (
                  <Loader2 size={14} className="spin-icon" aria-hidden="true" />
                ) : view.auditionPlaying ? (
                  <Square size={12} fill="currentColor" aria-hidden="true" />
                ) : (
                  <Play size={12} fill="currentColor" aria-hidden="true" />
                )}
                <span>{view.auditionLabel}</span>
              </button>
            </div>
          )}
          <CheckRow label="Translate script before speaking" checked={view.translateFirst} onChange={(on) => setFlag('translateFirst', on)} />
          {view.translateFirst && (
            <div className="tv-row tv-languages">
              <LanguageSelect label="Script Language" value={view.sourceLang} languages={view.languages} onChange={(l) => choose('sourceLang', l)} />
              <LanguageSelect label="Spoken Output" value={view.targetLang} languages={view.languages} onChange={(l) => choose('targetLang', l)} />
            </div>
          )}
        </Section>

        <Section title={view.scriptTitle} side={<small>{view.scriptHint}</small>}>
          {/* No maxLength: the browser would cut a paste without a word; the core cuts it and says so. */}
          <textarea
            className="tv-script"
            aria-label={view.scriptTitle.replace(/^5\. /, '')}
            aria-describedby="tv-script-notice"
            value={view.script}
            placeholder={view.scriptPlaceholder}
            onChange={(e) => dispatch({ type: 'talkingVideoScript', text: e.target.value })}
          />
          <p id="tv-script-notice" className="info-strip warn tv-script-notice" role="status">
            {view.scriptNotice}
          </p>
          <div className="tv-templates">
            {view.templates.map((label, index) => (
              <button key={label} type="button" className="btn btn-sm" onClick={() => dispatch({ type: 'talkingVideoUseTemplate', index })}>
                {label}
              </button>
            ))}
          </div>
          <CheckRow label="Burn synced subtitles on local preview" checked={view.burnCaptions} onChange={(on) => setFlag('burnCaptions', on)} />
          <p className={`info-strip${view.cloudReady ? ' ok' : ''}`}>{view.infoStrip}</p>
        </Section>

        <button
          type="button"
          className="btn btn-primary tv-generate"
          disabled={view.generateDisabled}
          aria-busy={view.busy}
          onClick={() => dispatch({ type: 'talkingVideoGenerate' })}
        >
          {view.busy ? <Loader2 size={16} className="spin-icon" aria-hidden="true" /> : <Sparkles size={16} aria-hidden="true" />}
          <span>{view.generateLabel}</span>
        </button>

      </section>

      <TalkingVideoPlayer view={view} dispatch={dispatch} onUpload={() => portraitPicker.current?.click()} />
    </div>
  );
}

function TalkingVideoPlayer({ view, dispatch, onUpload }: { view: TalkingVideoView; dispatch: Dispatch; onUpload: () => void }) {
  const player = useRef<HTMLVideoElement>(null);
  const clip = view.clips.find((c) => c.selected) ?? null;
  return (
    <section className="tv-player" aria-label="Generated Video Player">
      <div className="tv-frame">
        {clip ? (
          <>
            {/* A new element for each clip, so it starts from the beginning. */}
            <video
              key={clip.id}
              ref={player}
              className="tv-video"
              src={clipAddress(clip) ?? undefined}
              controls
              autoPlay
              playsInline
            />
            <span className="tv-tag tv-tag-left">{clip.modelTag}</span>
            <span className="tv-tag tv-tag-right">{clip.voiceTag}</span>
          </>
        ) : view.portrait ? (
          <>
            <BlobImage blob={view.portrait.blob} alt="" className="tv-ready-portrait" />
            <div className="tv-ready">
              <Film size={22} aria-hidden="true" />
              <strong>{view.readyTitle}</strong>
              <span>{view.readyDetail}</span>
            </div>
          </>
        ) : (
          <div className="tv-empty">
            <Film size={28} aria-hidden="true" />
            <h2>Image to Video Pro Studio</h2>
            <p>
              Pick a portrait, choose between <strong>OmniHuman v1.5</strong>, <strong>Kling AI Avatar v2</strong>,{' '}
              <strong>Alibaba Wan 3.0</strong>, or <strong>Seedance 2.5</strong>, set your aspect ratio, style, and voice
              accent, then generate.
            </p>
            <button type="button" className="btn btn-primary" onClick={onUpload}>
              Upload Portrait Photo
            </button>
          </div>
        )}
        {/* The progress shows where the clip will play, and is announced as it changes. */}
        <div className={`tv-busy${view.busy ? ' shown' : ''}`} role="status">
          {view.busy && (
            <>
              <Loader2 size={18} className="spin-icon" aria-hidden="true" />
              <span>{view.generateLabel}</span>
            </>
          )}
        </div>
      </div>
      {clip && (
        <div className="tv-output">
          <span className="tv-output-label">
            <Languages size={14} aria-hidden="true" />
            {clip.outputLabel}
          </span>
          <span className="tv-output-text" title={clip.spokenText}>
            {clip.spokenText}
          </span>
          <button
            type="button"
            className="btn btn-sm"
            onClick={() => {
              const video = player.current;
              if (!video) return;
              video.currentTime = 0;
              void video.play().catch(() => undefined);
              // A clip without audio of its own is read aloud again.
              dispatch({ type: 'talkingVideoReplay', clipId: clip.id });
            }}
          >
            <RotateCcw size={14} aria-hidden="true" />
            Replay
          </button>
          <button type="button" className="btn btn-sm btn-primary" onClick={() => dispatch({ type: 'talkingVideoDownloadClip', clipId: clip.id })}>
            <Download size={14} aria-hidden="true" />
            {clip.downloadLabel}
          </button>
        </div>
      )}
      {view.clips.length > 0 && (
        <div className="tv-history">
          <h3>{view.historyTitle}</h3>
          <div className="tv-history-row">
            {view.clips.map((c) => (
              <button
                key={c.id}
                type="button"
                aria-pressed={c.selected}
                className={`tv-history-chip${c.selected ? ' active' : ''}`}
                onClick={() => dispatch({ type: 'talkingVideoSelectClip', clipId: c.id })}
              >
                <BlobImage blob={c.portraitBlob} alt="" />
                <span>{c.chipText}</span>
              </button>
            ))}
          </div>
        </div>
      )}
    </section>
  );
}

function clipAddress(clip: TalkingClipView): string | null {
  return clip.videoBlob ? blobRegistry.objectUrl(clip.videoBlob) : clip.videoUrl;
}

// A group of toggle buttons, one per option, the chosen one pressed.
function OptionButtons(props: { label: string; className: string; options: TalkingVideoOption[]; onChoose: (id: string) => void }) {
  return (
    <div className={props.className} role="group" aria-label={props.label}>
      {props.options.map((o) => (
        <button
          key={o.id}
          type="button"
          aria-pressed={o.selected}
          className={`btn btn-sm${o.selected ? ' btn-active' : ''}`}
          onClick={() => props.onChoose(o.id)}
        >
          {o.label}
          {o.hint && <small>{o.hint}</small>}
        </button>
      ))}
    </div>
  );
}

function Section({ title, side, children }: { title: string; side?: ReactNode; children: ReactNode }) {
  return (
    <div className="tv-section">
      <div className="tv-section-head">
        <h3>{title}</h3>
        {side && <div className="tv-section-side">{side}</div>}
      </div>
      {children}
    </div>
  );
}

function CheckRow({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="tv-check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function LanguageSelect(props: { label: string; value: string; languages: string[]; onChange: (label: string) => void }) {
  return (
    <label className="tv-field">
      <span>{props.label}</span>
      <select value={props.value} onChange={(e) => props.onChange(e.target.value)}>
        {props.languages.map((l) => (
          <option key={l} value={l}>
            {l}
          </option>
        ))}
      </select>
    </label>
  );
}

function BlobImage({ blob, alt, className }: { blob: string; alt: string; className?: string }) {
  const src = blobRegistry.objectUrl(blob);
  return src ? <img src={src} alt={alt} className={className} /> : null;
}

function BlobVideo({ blob }: { blob: string }) {
  const src = blobRegistry.objectUrl(blob);
  return src ? <video className="tv-reference-preview" src={src} muted loop autoPlay playsInline /> : null;
}

// A zone that opens its file picker on click, Enter or Space and takes a dropped file of its kind.
function DropZone(props: {
  accept: string;
  kind: string;
  className: string;
  onFile: (file: File) => void;
  inputRef?: React.RefObject<HTMLInputElement | null>;
  children: ReactNode;
}) {
  const ownInput = useRef<HTMLInputElement>(null);
  const input = props.inputRef ?? ownInput;
  const [dragOver, setDragOver] = useState(false);
  const open = () => input.current?.click();
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== 'Enter' && event.key !== ' ') return;
    event.preventDefault();
    open();
  };
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
    const file = event.dataTransfer.files[0];
    if (file && file.type.startsWith(props.kind)) props.onFile(file);
  };
  return (
    <div
      role="button"
      tabIndex={0}
      className={`dropzone tv-zone ${props.className}${dragOver ? ' drag-over' : ''}`}
      onClick={open}
      onKeyDown={onKeyDown}
      onDragOver={(event) => {
        event.preventDefault();
        setDragOver(true);
      }}
      onDragLeave={() => setDragOver(false)}
      onDrop={onDrop}
    >
      {props.children}
      <input
        ref={input}
        type="file"
        accept={props.accept}
        hidden
        onClick={(event) => event.stopPropagation()}
        onChange={(event) => {
          const file = event.target.files?.[0];
          // Cleared so the same file can be picked again.
          event.target.value = '';
          if (file) props.onFile(file);
        }}
      />
    </div>
  );
}
