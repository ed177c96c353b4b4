// Starts an upload of argv[1] and leaves main while it runs, as soon as the file argv[2]
// exists (the test makes it once the host holds the PUT): the process must still end
// promptly and cleanly. The upload must be over once the
// application object is gone, before any static of Qt's or ours is destroyed: the
// worker may be inside Qt (its MIME database, its settings) at that moment.

#include "model/paths.h"
#include "sharing/clips_uploader.h"
#include "sharing/upload_workers.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    int rc = 0;
    {
        QCoreApplication app(argc, argv);
        auto* uploader = new vesk::upload::ClipsUploader(&app);
        uploader->upload(vesk::editor::to_path(QString::fromLocal8Bit(argv[1])), QString(),
                         QString(), 0);
        const QString leave = QString::fromLocal8Bit(argv[2]);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &app, [&leave] {
            if (QFileInfo::exists(leave))
                QCoreApplication::quit();
        });
        poll.start(20);
        rc = app.exec();
    }
    if (const int running = vesk::upload::UploadWorkers::instance().running()) {
        std::fprintf(stderr, "%d upload(s) still running after the application object went\n",
                     running);
        return 3;
    }
    return rc;
}
