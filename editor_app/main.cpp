// vesk-clips-editor: one editor window on an optional clip named on the command line.
#include "model/paths.h"
#include "sharing/clips_uploader.h"
#include "window/clip_editor_window.h"
#include "window/leftovers.h"

#include <QApplication>
#include <QStringList>
#include <QTimer>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

bool has_display()
{
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    return true;
#else
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#endif
}

} // namespace

int main(int argc, char** argv)
{
#ifdef SIGPIPE
    // A peer that closes an upload's TLS connection must fail that write, not end the
    // editor (libcurl itself is told not to touch signals).
    std::signal(SIGPIPE, SIG_IGN);
#endif
    // Without a display Qt would abort with advice about reinstalling.
    if (!has_display()) {
        std::fputs("vesk-clips-editor needs a graphical display: neither DISPLAY nor "
                   "WAYLAND_DISPLAY is set\n",
                   stderr);
        return 2;
    }
    QApplication app(argc, argv);
    // libmpv refuses to start unless numbers are read the C way.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName(QStringLiteral("VeskWorks"));
    QApplication::setApplicationName(QStringLiteral("Vesk Clips Editor"));

    // Exports, renders and state files a killed editor (or OBS) left half-written.
    vesk::editor::remove_leftovers();

    std::filesystem::path clip;
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1 && !args.at(1).isEmpty())
        clip = vesk::editor::to_path(args.at(1));

    int rc = 0;
    {
        vesk::editor::ClipEditorWindow window(clip, nullptr);
        window.show();
        // Untitled work an earlier editor left behind (closed or killed) is offered once
        // the window is up; a clip named on the command line is what the user asked for.
        if (clip.empty())
            QTimer::singleShot(0, &window, [&window] { window.offer_untitled_recovery(); });
        rc = app.exec();
    }
    // An upload still running is cancelled before the application object goes.
    vesk::upload::shutdown_uploads();
    return rc;
}
