#pragma once
// Which OpenGL the preview may draw through. libmpv's OpenGL renderer on Mesa's
// software rasterizers (llvmpipe, softpipe, swrast: what Xvfb and a machine without a
// GPU driver give) draws scaled and composed pictures with black grid lines, or as
// scattered dots, in what it renders itself; the software-drawn preview shows the same
// frames right there, so the player draws in software on them.

#include <QString>

namespace vesk::editor {

// True when `gl_renderer` (an OpenGL GL_RENDERER string) names one of Mesa's software
// rasterizers.
bool is_software_rasterizer(const QString& gl_renderer);

// GL_RENDERER of an OpenGL context made current on an offscreen surface; empty when no
// context can be made or made current. Call on the GUI thread of a GUI application.
QString probe_gl_renderer();

} // namespace vesk::editor
