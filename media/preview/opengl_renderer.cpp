#include "media/preview/opengl_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace vesk::editor {

bool is_software_rasterizer(const QString& gl_renderer)
{
    // Mesa names them first: "llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe",
    // "Software Rasterizer" (classic swrast). A GPU driver's string merely mentioning
    // one of the words later (a virtual GPU on top of llvmpipe) does not count.
    const QString name = gl_renderer.trimmed().toLower();
    for (const char* word : {"llvmpipe", "softpipe", "software rasterizer", "swrast"}) {
        if (name.startsWith(QLatin1String(word)))
            return true;
    }
    return false;
}

QString probe_gl_renderer()
{
    QOpenGLContext probe;
    if (!probe.create())
        return QString();
    QOffscreenSurface surface;
    surface.setFormat(probe.format());
    surface.create();
    if (!surface.isValid() || !probe.makeCurrent(&surface))
        return QString();
    const auto* text = reinterpret_cast<const char*>(probe.functions()->glGetString(GL_RENDERER));
    const QString renderer = text ? QString::fromLatin1(text) : QString();
    probe.doneCurrent();
    return renderer;
}

} // namespace vesk::editor
