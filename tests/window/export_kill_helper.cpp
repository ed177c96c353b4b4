// Opens a clip in an editor window, starts its export or the project's render, prints
// the ffmpeg's process id and the temporary output it writes once that file exists, and
// waits to be killed; used by test_window_export.
// Usage: export_kill_helper <clip> <output> export|render
#include "model/paths.h"
#include "model/project.h"
#include "widgets/timeline_widget.h"
#include "window/clip_editor_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <filesystem>

using namespace vesk::editor;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QStringList args = app.arguments();
    ClipEditorWindow window(to_path(args.at(1)));
    auto* project = window.findChild<Project*>();
    QElapsedTimer waited;
    waited.start();
    while ((project->clips.empty() || project->clips[0].src_w <= 0) && waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (project->clips.empty())
        return 3;
    project->clips[0].trim_mode = TrimModePrecise;
    auto* timeline = window.findChild<TimelineWidget*>();
    timeline->selection = {0};
    Q_EMIT timeline->clip_selected(0);
    if (args.at(3) == QLatin1String("render"))
        window.render_project_to(to_path(args.at(2)));
    else
        window.export_selected_to(to_path(args.at(2)));

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QProcess* p : window.findChildren<QProcess*>()) {
            const QString written = p->arguments().value(p->arguments().size() - 1);
            if (p->state() == QProcess::Running && written.endsWith(".partial.mp4") &&
                std::filesystem::exists(to_path(written))) {
                std::printf("%lld %s\n", static_cast<long long>(p->processId()),
                            written.toUtf8().constData());
                std::fflush(stdout);
                poll.stop();
                return;
            }
        }
        if (waited.elapsed() > 120000)
            QCoreApplication::exit(4);
    });
    poll.start(50);
    return app.exec();
}
