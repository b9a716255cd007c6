import { useEffect, useRef, useState } from 'react';
import { Check, Copy, RefreshCw } from 'lucide-react';
import type { ViewModel } from '../../core/protocol';
import { bindStream } from '../../platform/mediaRegistry';
import { useDispatch, useStudio } from '../studioContext';
import { Section } from './Section';
import './callTab.css';

type RoomStatus = ViewModel['roomStatus'];

// How long the copy button shows its check mark after a copy.
const COPIED_MS = 1600;
const MAX_CODE_LENGTH = 12;

export interface CallTabProps {
  roomCode: string;
  roomStatus: RoomStatus;
  roomDetail: string;
  remotePeerStream: string | null;
  onGenerateRoom: () => void;
  onChangeRoomCode: (code: string) => void;
  onJoinRoom: () => void;
  onLeaveRoom: () => void;
  // Resolves once the text is on the clipboard.
  writeClipboard?: (text: string) => Promise<void>;
}

export function CallTab({
  roomCode,
  roomStatus,
  roomDetail,
  remotePeerStream,
  onGenerateRoom,
  onChangeRoomCode,
  onJoinRoom,
  onLeaveRoom,
  writeClipboard = (text) => navigator.clipboard.writeText(text),
}: CallTabProps) {
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = () => {
    if (!roomCode) return;
    writeClipboard(roomCode)
      .then(() => {
        setCopied(true);
        clearTimeout(copiedTimer.current);
        copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
      })
      // A refused clipboard leaves the copy icon as it was.
      .catch(() => undefined);
  };

  const canConnect = roomStatus === 'disconnected' || roomStatus === 'error';
  const tone = roomStatus === 'connected' ? ' ok' : roomStatus === 'error' ? ' warn' : '';

  return (
    <>
      <Section id="peer-room-title" title="Private Peer Room" hint="Direct WebRTC">
        <div className="room-code-box">
          <span className="room-code-value">
            {roomCode || '------'}
          </span>
          <div className="room-code-actions">
            <button
              type="button"
              className="btn btn-sm btn-icon"
              title="Generate new code"
              aria-label="Generate new room code"
              onClick={onGenerateRoom}
            >
              <RefreshCw size={14} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="btn btn-sm btn-icon"
              title="Copy room code"
              aria-label={copied ? 'Room code copied' : 'Copy room code'}
              onClick={copy}
            >
              {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
            </button>
          </div>
        </div>
        <label className="field">
          <span>Or enter a partner&apos;s room code</span>
          <input
            className="mono"
            type="text"
            value={roomCode}
            maxLength={MAX_CODE_LENGTH}
            placeholder="e.g. BRIVANA84"
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => onChangeRoomCode(e.target.value.toUpperCase().slice(0, MAX_CODE_LENGTH))}
            // Enter connects, as the button beside it would.
            onKeyDown={(e) => {
              if (e.key === 'Enter' && canConnect) onJoinRoom();
            }}
          />
        </label>
        {canConnect ? (
          <button type="button" className="btn btn-primary btn-full" onClick={onJoinRoom}>
            Connect Private Room
          </button>
        ) : (
          <button type="button" className="btn btn-danger btn-full" onClick={onLeaveRoom}>
            Leave Room
          </button>
        )}
        <p className={`info-strip room-status${tone}`} role="status" data-status={roomStatus}>
          <span>
            <strong>Status:</strong> {roomStatus}
            {roomDetail ? ` — ${roomDetail}` : ''}
          </span>
        </p>
      </Section>
      {remotePeerStream && <RemotePeerFeed stream={remotePeerStream} />}
      <Section id="stream-out-title" title="Stream to Zoom / Discord / OBS">
        <p className="info-strip">
          <span>
            Click <strong>Clean Feed</strong> in the top bar to hide studio chrome, capture the Brivana window in OBS
            Studio, and turn on <strong>OBS Virtual Camera</strong>.
          </span>
        </p>
      </Section>
    </>
  );
}

// The peer's live output with its sound: not muted.
function RemotePeerFeed({ stream }: { stream: string }) {
  const video = useRef<HTMLVideoElement | null>(null);
  useEffect(() => bindStream(video.current, stream), [stream]);
  return (
    <Section id="remote-feed-title" title="Remote Peer Feed">
      <div className="remote-preview-wrap">
        <video ref={video} data-feed="peer" aria-label="Remote peer video" autoPlay playsInline />
      </div>
    </Section>
  );
}

// The Call tab as the studio shows it.
export function StudioCallTab() {
  const dispatch = useDispatch();
  const room = useStudio((v) => ({
    roomCode: v.roomCode,
    roomStatus: v.roomStatus,
    roomDetail: v.roomDetail,
    remotePeerStream: v.remotePeerStream,
  }));
  return (
    <CallTab
      {...room}
      onGenerateRoom={() => dispatch({ type: 'generateRoom' })}
      onChangeRoomCode={(code) => dispatch({ type: 'changeRoomCode', code })}
      onJoinRoom={() => dispatch({ type: 'joinRoom' })}
      onLeaveRoom={() => dispatch({ type: 'leaveRoom' })}
    />
  );
}
