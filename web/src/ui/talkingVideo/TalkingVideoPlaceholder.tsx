import { Film } from 'lucide-react';
import './talkingVideo.css';

// Stands in for the talking-video workspace until that view exists.
export function TalkingVideoPlaceholder() {
  return (
    <section className="talking-video-placeholder" aria-label="Image to Video">
      <div className="stage-empty-icon" aria-hidden="true">
        <Film size={24} />
      </div>
      <h2>Image to Video</h2>
    </section>
  );
}
