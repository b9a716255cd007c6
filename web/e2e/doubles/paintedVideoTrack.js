// The remote side's picture in the LiveKit stand-in: a moving bar, so frames keep coming. Plain
// JavaScript, so that a bare benchmark page loads the very same painter (bench/cloud_go_live.mjs).
export function paintedVideoTrack() {
  const canvas = document.createElement('canvas');
  canvas.width = 320;
  canvas.height = 180;
  const ctx = canvas.getContext('2d');
  let x = 0;
  const timer = setInterval(() => {
    ctx.fillStyle = '#203040';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#f0c040';
    ctx.fillRect((x = (x + 8) % canvas.width), 40, 40, 100);
  }, 33);
  const track = canvas.captureStream(30).getVideoTracks()[0];
  return { track, stop: () => clearInterval(timer) };
}
