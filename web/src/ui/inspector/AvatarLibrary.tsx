import { useRef, useState, type DragEvent } from 'react';
import { Check, ChevronLeft, ChevronRight, ImagePlus, Trash2 } from 'lucide-react';
import type { UploadedAvatarView } from '../../core/protocol';
import { droppedPictures, registerFile } from '../../looks/uploads';
import { blobRegistry } from '../../platform/blobRegistry';
import { useDispatch, useStudio } from '../studioContext';
import { SectionHeader } from './SectionHeader';
import { StudioVoiceCards } from './VoiceCards';

export interface AvatarLibraryProps {
  avatars: UploadedAvatarView[];
  activeAvatarId: string | null;
  onUpload: (files: File[]) => void;
  onSelect: (avatarId: string) => void;
  onMove: (avatarId: string, step: -1 | 1) => void;
  onRemove: (avatarId: string) => void;
}

// The uploaded portraits: an "Add Photo" tile, then one tile per portrait in the library's order.
// The grid takes dropped picture files too.
export function AvatarLibrary({ avatars, activeAvatarId, onUpload, onSelect, onMove, onRemove }: AvatarLibraryProps) {
  const picker = useRef<HTMLInputElement>(null);
  const [dragOver, setDragOver] = useState(false);
  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setDragOver(false);
    const pictures = droppedPictures(event.dataTransfer.files);
    if (pictures.length > 0) onUpload(pictures);
  };

  return (
    <section className="section-block" aria-labelledby="uploaded-avatars-title">
      <SectionHeader
        id="uploaded-avatars-title"
        title={`Your Uploaded Avatars (${avatars.length})`}
        hint="Reorder or swap"
      />
      <input
        ref={picker}
        type="file"
        accept="image/png,image/jpeg,image/webp"
        multiple
        hidden
        aria-hidden="true"
        tabIndex={-1}
        data-testid="avatar-picker"
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = '';
          if (files.length > 0) onUpload(files);
        }}
      />
      <div
        className={`avatar-grid uploaded-grid dropzone${dragOver ? ' drag-over' : ''}`}
        data-testid="uploaded-avatar-grid"
        onDragOver={(event) => {
          event.preventDefault();
          setDragOver(true);
        }}
        onDragLeave={() => setDragOver(false)}
        onDrop={onDrop}
      >
        <button type="button" className="avatar-tile add-photo" onClick={() => picker.current?.click()}>
          <ImagePlus size={20} aria-hidden="true" />
          <span className="add-photo-title">Add Photo</span>
          <span className="add-photo-hint">PNG / JPG</span>
        </button>
        {avatars.map((avatar, index) => (
          <UploadedTile
            key={avatar.id}
            avatar={avatar}
            active={avatar.id === activeAvatarId}
            first={index === 0}
            last={index === avatars.length - 1}
            onSelect={onSelect}
            onMove={onMove}
            onRemove={onRemove}
          />
        ))}
      </div>
      <StudioVoiceCards />
    </section>
  );
}

function UploadedTile({
  avatar,
  active,
  first,
  last,
  onSelect,
  onMove,
  onRemove,
}: {
  avatar: UploadedAvatarView;
  active: boolean;
  first: boolean;
  last: boolean;
} & Pick<AvatarLibraryProps, 'onSelect' | 'onMove' | 'onRemove'>) {
  const url = avatar.picture ? blobRegistry.objectUrl(avatar.picture) : null;
  return (
    <div className="uploaded-card" data-avatar-id={avatar.id}>
      <button
        type="button"
        className={`avatar-tile${active ? ' selected' : ''}`}
        aria-pressed={active}
        title={`Switch live avatar to ${avatar.name}`}
        onClick={() => onSelect(avatar.id)}
      >
        {url ? <img src={url} alt={avatar.name} /> : <span className="avatar-missing">{avatar.name}</span>}
        {active && (
          <span className="avatar-check" aria-hidden="true">
            <Check size={12} strokeWidth={3} />
          </span>
        )}
      </button>
      <div className="tile-actions">
        <button
          type="button"
          className="btn btn-sm btn-icon"
          aria-label="Move avatar left"
          title="Move left"
          disabled={first}
          onClick={() => onMove(avatar.id, -1)}
        >
          <ChevronLeft size={13} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="btn btn-sm btn-icon"
          aria-label="Move avatar right"
          title="Move right"
          disabled={last}
          onClick={() => onMove(avatar.id, 1)}
        >
          <ChevronRight size={13} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="btn btn-sm btn-icon"
          aria-label="Delete uploaded avatar"
          title="Delete uploaded avatar"
          onClick={() => onRemove(avatar.id)}
        >
          <Trash2 size={13} aria-hidden="true" />
        </button>
      </div>
    </div>
  );
}

// The library as the studio shows it.
export function StudioAvatarLibrary() {
  const dispatch = useDispatch();
  const library = useStudio((v) => ({ avatars: v.looks.uploadedAvatars, activeAvatarId: v.looks.activeAvatarId }));
  return (
    <AvatarLibrary
      {...library}
      onUpload={(files) => files.forEach((f) => dispatch({ type: 'uploadAvatar', ...registerFile(f) }))}
      onSelect={(avatarId) => dispatch({ type: 'selectUploadedAvatar', avatarId })}
      onMove={(avatarId, step) => dispatch({ type: 'moveUploadedAvatar', avatarId, step })}
      onRemove={(avatarId) => dispatch({ type: 'removeUploadedAvatar', avatarId })}
    />
  );
}
