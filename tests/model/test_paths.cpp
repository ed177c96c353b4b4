/*
 * Tests the path helpers: where the app data folder is placed (under LOCALAPPDATA, falling back to
 * XDG_DATA_HOME), that it is created for the owner only, that conversion between QString and
 * std::filesystem::path is exact for awkward names, and how thumbnail paths are formed. Tests that
 * change LOCALAPPDATA put it back right after the call under test and before any check, so a
 * failing check cannot leave it changed.
 */
#include "model/paths.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace vesk::editor;

class TestPaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void app_data_dir_under_localappdata()
    {
        // The folder is removed first, so the call itself must create it.
        const fs::path expected = fs::path(qgetenv("LOCALAPPDATA").toStdString()) / "vesk_clips";
        fs::remove_all(expected);
        QCOMPARE(app_data_dir(), expected);
        QVERIFY(fs::is_directory(expected));
        struct stat st
        {};
        QCOMPARE(::stat(expected.c_str(), &st), 0);
        // Only the owner's read, write and search bits may be set.
        QCOMPARE(st.st_mode & 0777, 0700u);
    }

    void app_data_dir_falls_back_to_xdg_data_home()
    {
        const QByteArray saved = qgetenv("LOCALAPPDATA");
        QTemporaryDir xdg;
        // With LOCALAPPDATA gone, XDG_DATA_HOME is used as the base instead.
        qunsetenv("LOCALAPPDATA");
        qputenv("XDG_DATA_HOME", xdg.path().toUtf8());
        const fs::path dir = app_data_dir();
        qputenv("LOCALAPPDATA", saved);
        QCOMPARE(dir, fs::path(xdg.path().toStdString()) / "vesk_clips");
        QVERIFY(fs::is_directory(dir));
    }

    void app_data_dir_returns_path_even_when_it_cannot_be_made()
    {
        QTemporaryDir tmp;
        // A regular file stands where the base folder should be, so nothing can be created under
        // it. The expected path is still returned, and nothing exists there.
        const QString blocker = tmp.filePath(QStringLiteral("not-a-folder"));
        {
            QFile f(blocker);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        const QByteArray saved = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", blocker.toUtf8());
        const fs::path dir = app_data_dir();
        qputenv("LOCALAPPDATA", saved);
        QCOMPARE(dir, fs::path(blocker.toStdString()) / "vesk_clips");
        QVERIFY(!fs::exists(dir));
    }

    void path_round_trip_data()
    {
        QTest::addColumn<QString>("name");
        // The emoji lie outside the Basic Multilingual Plane, so they are stored as UTF-16
        // surrogate pairs in QString.
        QTest::newRow("cyrillic and accents") << QStringLiteral("Zoë Видео clip.mp4");
        QTest::newRow("emoji") << QStringLiteral("clip \U0001F3AE\U0001F525.mp4");
        QTest::newRow("quotes") << QStringLiteral("it's \"quoted\".mp4");
        QTest::newRow("percent colon comma") << QStringLiteral("100% at 5:30, done.mp4");
        QTest::newRow("cjk") << QStringLiteral("録画 クリップ.mkv");
    }
    void path_round_trip()
    {
        QFETCH(QString, name);
        QTemporaryDir tmp;
        const QString full = tmp.filePath(name);
        const fs::path p = to_path(full);
        // QString to path and back must give the exact same text.
        QCOMPARE(to_qstring(p), full);

        // The path names the same file that Qt's file classes see.
        {
            QFile f(full);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        QVERIFY(fs::exists(p));
        // The directory holds exactly one file, spelled exactly as the original name.
        QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList{name});
    }

    void thumbnail_path_data()
    {
        QTest::addColumn<QString>("clip");
        QTest::addColumn<QString>("thumb");
        // The thumbnail goes into ".veskthumbs" beside the clip, with only the last extension
        // changed to .jpg, so game.final.mp4 becomes game.final.jpg. A dot file keeps its whole
        // name and gains .jpg, and a bare relative name stays relative.
        QTest::newRow("last extension only") << "/caps/game.final.mp4"
                                             << "/caps/.veskthumbs/game.final.jpg";
        QTest::newRow("bare name") << "game.mp4"
                                   << ".veskthumbs/game.jpg";
        QTest::newRow("dot file") << "/caps/.hidden"
                                  << "/caps/.veskthumbs/.hidden.jpg";
        QTest::newRow("no extension") << "/caps/replay"
                                      << "/caps/.veskthumbs/replay.jpg";
        QTest::newRow("non-ascii") << "/Видео/клип 1.mkv"
                                   << "/Видео/.veskthumbs/клип 1.jpg";
    }
    void thumbnail_path()
    {
        QFETCH(QString, clip);
        QFETCH(QString, thumb);
        QCOMPARE(to_qstring(thumbnail_path_for(to_path(clip))), thumb);
    }
};

VESK_TEST_MAIN(TestPaths)
#include "test_paths.moc"
