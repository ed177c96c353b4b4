// Rules of project files: autosave names, when an autosave is offered, the recent list and
// the recovery question.
#include "model/paths.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "window/project_files.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QSysInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <functional>

using namespace vesk::editor;
using vesk::test::when_modal;
namespace fs = std::filesystem;

namespace {

// Writes "{}" into the file, creating it or cutting it to zero first, so that every file made here
// is a small non-empty file. QVERIFY on failure only returns from this helper, so the calling test
// records the failure but carries on.
void touch(const fs::path& file)
{
    QFile f(to_qstring(file));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{}");
}

} // namespace

// Lets RecoveryAnswer serve as a column type for QTest::addColumn and QFETCH in the data-driven
// recovery test.
Q_DECLARE_METATYPE(RecoveryAnswer)

class TestProjectFiles : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

    // Builds a path inside the one temporary folder shared by every test of this object. Files
    // left by one test or data row stay there for the next, which is why autosave_newer_table
    // removes its files before each row.
    fs::path at(const char* name) const { return to_path(tmp.filePath(QString::fromUtf8(name))); }

private Q_SLOTS:
    // The autosave of a named project is its full path with ".autosave" appended, spaces and
    // non-ASCII letters kept as they are. The untitled one sits in the app data "autosave" folder
    // and its name begins with "untitled-<pid>-".
    void autosave_names()
    {
        QCOMPARE(to_qstring(autosave_path_for(to_path("/p/trip.veskproj"))),
                 QStringLiteral("/p/trip.veskproj.autosave"));
        QCOMPARE(to_qstring(autosave_path_for(to_path("/p/Ärger noname"))),
                 QStringLiteral("/p/Ärger noname.autosave"));

        const fs::path untitled = untitled_autosave_path();
        QCOMPARE(untitled.parent_path(), app_data_dir() / "autosave");
        const QString name = to_qstring(untitled.filename());
        const QString prefix =
            QStringLiteral("untitled-%1-").arg(QCoreApplication::applicationPid());
        QVERIFY2(name.startsWith(prefix), qPrintable(name));
        QVERIFY(name.endsWith(QStringLiteral(".veskproj")));
        // ".veskproj" is 9 characters, so a name longer than prefix + 9 has at least one character
        // between the pid part and the extension.
        QVERIFY(name.size() > prefix.size() + 9);     // a start time follows the pid
        QCOMPARE(untitled_autosave_path(), untitled); // stable for the session
    }

    // Untitled autosaves left by editors that are gone: newest first, the ones a running
    // editor holds the lock of left out, and only the newest few kept. A lock left by a
    // killed process (another pid, not running) does not count.
    void untitled_autosaves_left_behind()
    {
        // A folder of its own, so the scan sees only the files made here.
        const fs::path folder = to_path(tmp.filePath(QStringLiteral("autosave-left")));
        fs::create_directories(folder);
        const auto now = fs::file_time_type::clock::now();
        std::vector<fs::path> files;
        // Eight untitled autosaves with 100 to 107 in their names, file i dated 10·i minutes
        // before now: files[0] is dated now and files[7] 70 minutes ago, so newest-first order
        // matches the index.
        for (int i = 0; i < 8; ++i) {
            const fs::path f = folder / to_path(QStringLiteral("untitled-%1-x.veskproj").arg(100 + i));
            touch(f);
            fs::last_write_time(f, now - std::chrono::minutes(10 * i)); // 0 is the newest
            files.push_back(f);
        }
        // Its name lacks the untitled pattern, so both the scan and the prune must ignore it.
        touch(folder / "trip.veskproj"); // not an untitled autosave
        // 0 (the newest) is owned by a running editor: this process.
        QLockFile owner(to_qstring(untitled_autosave_lock_path(files[0])));
        // A stale time of 0 keeps QLockFile from ever treating this lock as stale by age.
        // tryLock(0) does not wait, and the lock stays held until owner leaves scope at the end of
        // the test.
        owner.setStaleLockTime(0);
        QVERIFY(owner.tryLock(0));
        // 1 carries the lock of a killed editor.
        {
            // The lock is written by hand in QLockFile's layout of pid, application name and host
            // name, without locking it. The pid is one the test counts as not running on this
            // host. The inner scope closes the file before the scan.
            QFile stale(to_qstring(untitled_autosave_lock_path(files[1])));
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write("999999\nvesk-clips-editor\n" + QSysInfo::machineHostName().toUtf8() +
                        "\n");
        }

        // Of the eight, only files[0] is held, so 7 remain, newest first: files[1] through
        // files[7].
        const std::vector<fs::path> unowned = unowned_untitled_autosaves(folder);
        QCOMPARE(unowned.size(), size_t(7));
        QCOMPARE(unowned.front(), files[1]);
        QCOMPARE(unowned.back(), files[7]);

        // Keeping the 5 newest of the 7 unowned (files[1] to files[5]) removes files[6] and
        // files[7], so the count is 2. Files 0 to 5 then exist, which is the i < 6 check below.
        QCOMPARE(prune_untitled_autosaves(folder, 5), 2);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(fs::exists(files[size_t(i)]), i < 6);
        QVERIFY(fs::exists(folder / "trip.veskproj"));
        QVERIFY(fs::exists(files[0])); // owned ones are never removed
    }

    // The value 999 means no autosave is written. In the last row both files get the same time,
    // but the project file is then removed, and an autosave with no file beside it counts as
    // newer.
    void autosave_newer_table_data()
    {
        QTest::addColumn<int>("autosave_offset_s"); // relative to the file; 999: no autosave
        QTest::addColumn<bool>("file_exists");
        QTest::addColumn<bool>("newer");
        QTest::newRow("same time") << 0 << true << false;
        QTest::newRow("autosave newer") << 5 << true << true;
        QTest::newRow("autosave older") << -5 << true << false;
        QTest::newRow("no autosave") << 999 << true << false;
        QTest::newRow("file gone, autosave left") << 0 << false << true;
    }
    void autosave_newer_table()
    {
        QFETCH(int, autosave_offset_s);
        QFETCH(bool, file_exists);
        QFETCH(bool, newer);
        // The folder is shared across rows, so both files from the previous row are removed first.
        const fs::path file = at("p.veskproj");
        const fs::path autosave = autosave_path_for(file);
        fs::remove(file);
        fs::remove(autosave);
        touch(file);
        // The offset is applied to the time the filesystem actually gave the project file, so a
        // row of 5 puts the autosave exactly 5 seconds after it.
        const auto base = fs::last_write_time(file);
        if (autosave_offset_s != 999) {
            touch(autosave);
            fs::last_write_time(autosave, base + std::chrono::seconds(autosave_offset_s));
        }
        if (!file_exists)
            fs::remove(file);
        QCOMPARE(autosave_is_newer(file, autosave), newer);
    }

    // The list is newest first and any earlier copy of the added path is dropped. With a cap of 3,
    // adding "/c" to a/b/c gives c/a/b, not four entries. Adding "/d" under the same cap drops
    // "/b"'s successor "/c" from the end. Paths compare case-sensitively, and a cap of 0 leaves
    // nothing.
    void recent_list_data()
    {
        QTest::addColumn<QStringList>("list");
        QTest::addColumn<QString>("add");
        QTest::addColumn<int>("cap");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("new goes first")
            << QStringList{"/a", "/b"} << "/c" << 10 << QStringList{"/c", "/a", "/b"};
        QTest::newRow("third moves to the front once")
            << QStringList{"/a", "/b", "/c"} << "/c" << 3 << QStringList{"/c", "/a", "/b"};
        QTest::newRow("duplicates removed")
            << QStringList{"/a", "/c", "/a"} << "/a" << 10 << QStringList{"/a", "/c"};
        QTest::newRow("cap drops the oldest")
            << QStringList{"/a", "/b", "/c"} << "/d" << 3 << QStringList{"/d", "/a", "/b"};
        QTest::newRow("case differs: two entries")
            << QStringList{"/A"} << "/a" << 10 << QStringList{"/a", "/A"};
        QTest::newRow("cap 0 empties") << QStringList{"/a"} << "/b" << 0 << QStringList{};
    }
    void recent_list()
    {
        QFETCH(QStringList, list);
        QFETCH(QString, add);
        QFETCH(int, cap);
        QFETCH(QStringList, expected);
        QCOMPARE(with_recent_project(list, add, cap), expected);
    }

    // The list keeps its order and loses only the path that does not exist. The temporary folder
    // itself (list[3]) stays, so a directory passes as existing too.
    void existing_paths_keep_order()
    {
        touch(at("one.veskproj"));
        touch(at("two.veskproj"));
        const QStringList list{tmp.filePath("two.veskproj"), tmp.filePath("gone.veskproj"),
                               tmp.filePath("one.veskproj"), tmp.path()};
        QCOMPARE(existing_paths(list), (QStringList{list[0], list[2], list[3]}));
    }

    // Enter is expected to give Recover, so Yes is the box's default button.
    void recovery_question_data()
    {
        QTest::addColumn<int>("how"); // 0 Yes, 1 No, 2 Escape, 3 close, 4 Enter (default)
        QTest::addColumn<RecoveryAnswer>("answer");
        QTest::newRow("Yes") << 0 << RecoveryAnswer::Recover;
        QTest::newRow("No") << 1 << RecoveryAnswer::Discard;
        QTest::newRow("Escape") << 2 << RecoveryAnswer::Dismissed;
        QTest::newRow("close button") << 3 << RecoveryAnswer::Dismissed;
        QTest::newRow("Enter takes the default") << 4 << RecoveryAnswer::Recover;
    }
    void recovery_question()
    {
        QFETCH(int, how);
        QFETCH(RecoveryAnswer, answer);
        QString seen_title, seen_text;
        // The handler is registered before ask_recovery, because that call blocks in the box's own
        // event loop until the box is answered. The captured strings are read after it returns.
        when_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            seen_title = box->windowTitle();
            seen_text = box->text();
            switch (how) {
            case 0:
                box->button(QMessageBox::Yes)->click();
                break;
            case 1:
                box->button(QMessageBox::No)->click();
                break;
            case 2:
                QTest::keyClick(box, Qt::Key_Escape);
                break;
            case 3:
                // Closing by the title-bar path has to give the same answer as Escape.
                box->close();
                break;
            default:
                QTest::keyClick(box, Qt::Key_Return);
                break;
            }
        });
        QCOMPARE(ask_recovery(nullptr, QStringLiteral("trip.veskproj")), answer);
        QCOMPARE(seen_title, QStringLiteral("Recover autosave"));
        QCOMPARE(seen_text, QStringLiteral("An autosave of \"trip.veskproj\" exists and is newer "
                                           "than the saved file.\nRecover from autosave?"));
    }

    // A project's file name is shown as written, markup and all.
    void recovery_question_shows_the_name_literally()
    {
        // A name that would show as a link and an image if the box took it as rich text.
        const QString name = QStringLiteral("<a href=\"http://x\">trip</a><img src=\"y\">.veskproj");
        QString seen_text;
        Qt::TextFormat format = Qt::AutoText;
        when_modal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            seen_text = box->text();
            format = box->textFormat();
            box->button(QMessageBox::No)->click();
        });
        QCOMPARE(ask_recovery(nullptr, name), RecoveryAnswer::Discard);
        // The quoted name must appear unchanged, with no escaping, and the box must be in
        // plain-text mode, so it is shown as its characters.
        QVERIFY(seen_text.contains(QStringLiteral("\"") + name + QStringLiteral("\"")));
        QCOMPARE(format, Qt::PlainText);
    }
};

VESK_TEST_GUI_MAIN(TestProjectFiles)
#include "test_project_files.moc"
