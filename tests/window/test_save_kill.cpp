// A project file and its autosave survive the process being killed at any moment: after
// SIGKILL at random points of a save loop, both files load, and what the kills left
// half-written beside them is removed when the project is next opened.
#include "model/paths.h"
#include "model/project.h"
#include "tests/support/test_env.h"
#include "window/leftovers.h"
#include "window/project_files.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>

using namespace vesk::editor;

class TestSaveKill : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killed_mid_save_leaves_loadable_files()
    {
        QTemporaryDir tmp;
        const QString file = tmp.filePath(QStringLiteral("big project.veskproj"));
        QRandomGenerator random(20261212); // seeded: the same moments every run
        int loaded = 0;
        for (int i = 0; i < 20; ++i) {
            QProcess helper;
            helper.start(QStringLiteral(VESK_SAVE_KILL_HELPER), {file});
            QVERIFY(helper.waitForStarted(10000));
            QVERIFY(helper.waitForReadyRead(30000)); // "ready": both files written once
            QTest::qWait(static_cast<int>(random.bounded(20, 400)));
            ::kill(static_cast<pid_t>(helper.processId()), SIGKILL);
            QVERIFY(helper.waitForFinished(30000));
            for (const auto& path : {to_path(file), autosave_path_for(to_path(file))}) {
                Project p;
                QString error;
                QVERIFY2(p.load(path, &error), qPrintable(error));
                QCOMPARE(p.clip_count(), 1000);
                ++loaded;
            }
        }
        QCOMPARE(loaded, 40);
        // The next start of work on the project removes the temporary files the killed
        // saves left beside it, and nothing else.
        const QStringList left =
            QDir(tmp.path()).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
        qInfo("%d temporary files left by the kills", int(left.size()));
        QCOMPARE(remove_project_leftovers(to_path(file)), int(left.size()));
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("big project.veskproj"),
                              QStringLiteral("big project.veskproj.autosave")}));
    }
};

VESK_TEST_MAIN(TestSaveKill)
#include "test_save_kill.moc"
