#pragma once

namespace brivana::host {

// The web view's frames reach the window through Qt Quick, which draws with OpenGL. When that
// OpenGL is a software rasterizer (no GPU: virtual machines, remote desktops) the web engine
// already composites in software, and the rasterizer only redraws each frame again: its
// threads took half of two cores beside a live stage. Qt Quick's own software renderer then
// draws the window instead. Call after the QApplication exists and before the first window.
void drawInSoftwareWithoutGpu();

}  // namespace brivana::host
