// Starts an upload of argv[1] and leaves main while it runs (the host holds its PUT):
// the process must still end promptly and cleanly.

#include "model/paths.h"
#include "sharing/clips_uploader.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    auto* uploader = new vesk::upload::ClipsUploader(&app);
    uploader->upload(vesk::editor::to_path(QString::fromLocal8Bit(argv[1])), QString(), QString(),
                     0);
    QTimer::singleShot(800, &app, &QCoreApplication::quit);
    return app.exec();
}
