/*
 * Tests the OBS dock that lists the pending-clip queue: what it shows, how its buttons change the
 * queue, and how it manages the single clip editor window. Each test seeds the shared queue file,
 * either through PendingQueue handles or by writing the file directly. It then builds a VeskDock
 * and waits for the count at the end of its window title before clicking buttons or calling its
 * methods. Results are read back from the title, the selected clip, the queue file, the files on
 * disk and the top-level editor windows. init empties the queue and cleanup deletes leftover
 * editors, so tests do not see each other's state.
 */
#include "model/paths.h"
#include "obs_plugin/vesk_dock.h"
#include "sharing/json_file.h"
#include "sharing/pending_queue.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "window/clip_editor_window.h"
#include "widgets/mpv_software_surface.h"
#include "window/layout_file.h"

#include <QApplication>
#include <QDir>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QFile>
#include <QOpenGLWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

namespace fs = std::filesystem;
using vesk::dock::VeskDock;
using vesk::editor::ClipEditorWindow;
using vesk::queue::PendingQueue;

namespace {

// First push button under `root` whose text matches exactly; null when there is none.
QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Counts visible top-level widgets, used to show that an action opened no new window.
int visible_windows()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

// The text after the last ": " of the title, e.g. "Vesk-Works - Pending Clips: 2" gives "2".
QString title_count(const QWidget& dock)
{
    return dock.windowTitle().section(QStringLiteral(": "), -1);
}

// Every top-level editor window, visible or not, including ones closed but not yet deleted.
QList<ClipEditorWindow*> editor_windows()
{
    QList<ClipEditorWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* e = qobject_cast<ClipEditorWindow*>(w))
            found << e;
    return found;
}

// The one editor window the dock has open, or null.
ClipEditorWindow* the_editor()
{
    // Null for zero windows and also for two or more, so tests relying on it also catch a
    // duplicate editor.
    const QList<ClipEditorWindow*> all = editor_windows();
    return all.size() == 1 ? all.first() : nullptr;
}

// The widgets in the dock's strip, left to right: the tile counting clips not shown
// (when there is one) and the clips' tiles.
QList<QWidget*> strip_tiles(QWidget& dock)
{
    QList<QWidget*> tiles;
    auto* scroll = dock.findChild<QScrollArea*>();
    // With no scroll area the list stays empty. Layout items without a widget, such as stretches,
    // are skipped below.
    QLayout* row = scroll ? scroll->widget()->layout() : nullptr;
    for (int i = 0; row && i < row->count(); ++i)
        if (QWidget* w = row->itemAt(i)->widget())
            tiles << w;
    return tiles;
}

QString more_tile_text(QWidget& dock)
{
    auto* more = dock.findChild<QLabel*>(QStringLiteral("moreClipsTile"));
    // Visibility is taken relative to the dock, so this works on a dock that was never shown. A
    // hidden counting tile reads as no tile at all.
    return more && more->isVisibleTo(&dock) ? more->text() : QString();
}

// The name label of a clip's tile (its second label); null for the counting tile.
QLabel* tile_name_label(QWidget* tile)
{
    // Returns null for the counting tile, for a tile without a layout, and for one with fewer than
    // two items.
    if (tile->objectName() == QLatin1String("moreClipsTile") || !tile->layout() ||
        tile->layout()->count() < 2)
        return nullptr;
    return qobject_cast<QLabel*>(tile->layout()->itemAt(1)->widget());
}

} // namespace

class TestVeskDock : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    // Numbers the scratch clips, so every name in the shared temporary folder is new.
    int counter = 0;
    QString real_a, real_b; // playable recordings with odd sizes and rates

    // Adds each path through one short-lived handle. The dock sees them only through the queue
    // file they share.
    void queue_clips(const QStringList& clips)
    {
        PendingQueue q;
        for (const QString& c : clips)
            q.add(vesk::editor::to_path(c));
    }

    // Writes bytes that are not a video, so these clips suit only tests that never play them. The
    // non-ASCII character in the name exercises path conversion.
    QString new_clip()
    {
        const QString path = tmp.filePath(QStringLiteral("Spiel \u2713 %1.mp4").arg(++counter));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("not really a video");
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Real playable recordings with non-ASCII names, used where the editor actually opens a
        // clip.
        real_a = tmp.filePath(QStringLiteral("Runde ä 1.mp4"));
        real_b = tmp.filePath(QStringLiteral("Runde ä 2.mp4"));
        QVERIFY(vesk::test::make_test_clip(real_a, 2.0, 322, 182, 30.0));
        QVERIFY(vesk::test::make_test_clip(real_b, 2.0, 240, 136, 25.0));
    }
    // A fresh handle clears the shared queue file before each test.
    void init() { PendingQueue().clear(); }
    // Deletes editors left by a test, so the next one starts with editor_windows() empty.
    void cleanup()
    {
        for (ClipEditorWindow* w : editor_windows())
            delete w;
    }

    void empty_queue()
    {
        VeskDock dock;
        // The title reaches its count only after the dock has read the queue, hence a wait rather
        // than a direct compare.
        QTRY_COMPARE_WITH_TIMEOUT(dock.windowTitle(),
                                  QStringLiteral("Vesk-Works - Pending Clips: 0"), 30000);
        QVERIFY(!button(&dock, QStringLiteral("Open Trimmer"))->isEnabled());
        QVERIFY(!button(&dock, QStringLiteral("Skip"))->isEnabled());
        // Clear All stays enabled even when the queue is empty.
        QVERIFY(button(&dock, QStringLiteral("Clear All"))->isEnabled());
        QCOMPARE(dock.objectName(), QStringLiteral("veskDock"));
    }

    void a_clip_queued_elsewhere_appears_within_one_poll()
    {
        VeskDock dock;
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("0"), 30000);
        const QString clip = new_clip();
        PendingQueue().add(vesk::editor::to_path(clip)); // another handle, as the pipeline's
        // Allows one full poll interval plus margin for the dock to notice the outside change.
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("1"),
                                  VeskDock::kPollIntervalMs + 30000);
        QCOMPARE(dock.selected_clip(), clip);
        QVERIFY(button(&dock, QStringLiteral("Open Trimmer"))->isEnabled());
        QVERIFY(button(&dock, QStringLiteral("Skip"))->isEnabled());
    }

    void skipping_the_second_selects_the_first()
    {
        const QString first = new_clip(), second = new_clip();
        PendingQueue q;
        q.add(vesk::editor::to_path(first));
        q.add(vesk::editor::to_path(second));
        VeskDock dock;
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("2"), 30000);
        // With no click, the oldest queued clip is selected.
        QCOMPARE(dock.selected_clip(), first); // the oldest
        dock.on_clip_clicked(second);
        QCOMPARE(dock.selected_clip(), second);
        button(&dock, QStringLiteral("Skip"))->click();
        // Skipping updates the title at once, without waiting for a poll.
        QCOMPARE(title_count(dock), QStringLiteral("1"));
        QCOMPARE(dock.selected_clip(), first);
        QVERIFY(QFile::exists(second)); // skipping leaves the file
    }

    void open_on_a_deleted_clip_removes_it_without_a_window()
    {
        const QString gone = new_clip(), next = new_clip();
        PendingQueue q;
        q.add(vesk::editor::to_path(gone));
        q.add(vesk::editor::to_path(next));
        VeskDock dock;
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("2"), 30000);
        QCOMPARE(dock.selected_clip(), gone);
        // Removed after the dock has listed it, so the dock still believes it exists when Open is
        // pressed.
        QVERIFY(QFile::remove(gone));
        dock.show();
        const int windows = visible_windows();
        button(&dock, QStringLiteral("Open Trimmer"))->click();
        QCOMPARE(title_count(dock), QStringLiteral("1"));
        QCOMPARE(dock.selected_clip(), next);
        QCOMPARE(visible_windows(), windows);
        // The queue file itself lost the entry, not just the dock's view of it.
        QCOMPARE(PendingQueue().list().size(), size_t(1));
    }

    void open_shows_the_clip_in_one_editor_window()
    {
        queue_clips({real_a, real_b});
        VeskDock dock;
        dock.show();
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("2"), 30000);
        QVERIFY(editor_windows().isEmpty());

        button(&dock, QStringLiteral("Open Trimmer"))->click();
        // A guarded pointer, so the test can tell when the window has been deleted.
        QPointer<ClipEditorWindow> first = the_editor();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        QVERIFY(first->parent() == nullptr); // its own top-level window, not inside OBS's
        QVERIFY(first->testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(first->windowTitle(), QStringLiteral("Vesk Clips - Runde ä 1.mp4"));
        QCOMPARE(title_count(dock), QStringLiteral("2")); // opening keeps the clip queued
        // Inside OBS nothing of the editor draws with OpenGL: its preview is painted
        // from frames libmpv renders into memory.
        QVERIFY(first->findChild<vesk::editor::MpvSoftwareSurface*>());
        QVERIFY(!first->findChild<QOpenGLWidget*>());

        // A second Open hands the clip to the same window.
        dock.on_clip_clicked(real_b);
        button(&dock, QStringLiteral("Open Trimmer"))->click();
        QCOMPARE(editor_windows().size(), 1);
        QCOMPARE(the_editor(), first.data());
        QCOMPARE(first->windowTitle(), QStringLiteral("Vesk Clips - Runde ä 2.mp4"));

        // Once the user closes it, the next Open makes a new one.
        QVERIFY(first->close());
        // With WA_DeleteOnClose, closing schedules a deferred deletion, so the test waits for
        // events to run.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 30000);
        QVERIFY(editor_windows().isEmpty());
        button(&dock, QStringLiteral("Open Trimmer"))->click();
        ClipEditorWindow* second = the_editor();
        QVERIFY(second);
        QVERIFY(second->isVisible());
        QCOMPARE(second->windowTitle(), QStringLiteral("Vesk Clips - Runde ä 2.mp4"));
    }

    void a_clip_saved_in_the_editor_refreshes_the_dock()
    {
        const QString gone = new_clip();
        queue_clips({real_a, gone});
        VeskDock dock;
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("2"), 30000);
        button(&dock, QStringLiteral("Open Trimmer"))->click();
        ClipEditorWindow* editor = the_editor();
        QVERIFY(editor);

        // No event runs between the change and the signal, so neither the watcher nor
        // the poll can be what notices it.
        QVERIFY(QFile::remove(gone));
        // Still 2: no refresh has happened yet between the file removal and the signal.
        QCOMPARE(title_count(dock), QStringLiteral("2"));
        // The saved path need not exist. The signal alone triggers the refresh, which drops the
        // missing clip.
        Q_EMIT editor->clip_saved(vesk::editor::to_path(tmp.filePath(QStringLiteral("out.mp4"))));
        QCOMPARE(title_count(dock), QStringLiteral("1"));
    }

    void closing_for_exit_deletes_the_window_at_once_and_keeps_its_layout()
    {
        queue_clips({real_a});
        const fs::path layout = vesk::editor::layout_file_path();
        std::error_code ec;
        // Removed first, so its existence afterwards proves that closing for exit wrote it.
        fs::remove(layout, ec);
        VeskDock dock;
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("1"), 30000);
        dock.close_editor_for_exit(); // nothing open: nothing happens
        button(&dock, QStringLiteral("Open Trimmer"))->click();
        QPointer<ClipEditorWindow> editor = the_editor();
        QVERIFY(editor);
        // Waits until the editor is actually shown before closing it for exit.
        QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), 30000);
        QVERIFY(!fs::exists(layout));

        dock.close_editor_for_exit();
        QVERIFY(editor.isNull()); // without an event loop turn: OBS's exit runs none
        QVERIFY(fs::exists(layout));
        QVERIFY(!vesk::editor::read_layout_file(layout).isEmpty());

        // After an exit close, Open still creates a fresh window.
        button(&dock, QStringLiteral("Open Trimmer"))->click();
        QVERIFY(the_editor());
    }

    void the_dock_takes_an_open_editor_window_with_it()
    {
        queue_clips({real_a});
        QPointer<ClipEditorWindow> editor;
        {
            VeskDock dock;
            QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("1"), 30000);
            button(&dock, QStringLiteral("Open Trimmer"))->click();
            editor = the_editor();
            QVERIFY(editor);
        }
        // The editor has no parent (see open_shows_the_clip_in_one_editor_window), yet it is
        // deleted together with the dock.
        QVERIFY(editor.isNull());
    }

    void clear_all_empties_the_queue_and_keeps_the_files()
    {
        const QString a = new_clip(), b = new_clip();
        PendingQueue q;
        q.add(vesk::editor::to_path(a));
        q.add(vesk::editor::to_path(b));
        VeskDock dock;
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("2"), 30000);
        button(&dock, QStringLiteral("Clear All"))->click();
        // The count drops at once, the selection empties and Open is disabled, while both files
        // stay on disk.
        QCOMPARE(title_count(dock), QStringLiteral("0"));
        QVERIFY(dock.selected_clip().isEmpty());
        QVERIFY(!button(&dock, QStringLiteral("Open Trimmer"))->isEnabled());
        QVERIFY(QFile::exists(a) && QFile::exists(b));
    }

    // A streamer who never clears the queue: 10,000 clips, some queued twice under
    // another spelling. The strip holds the newest 50 and a tile counting the rest.
    void a_queue_of_thousands_shows_the_newest_and_counts_the_rest()
    {
        const QString dir = tmp.filePath(QStringLiteral("thousands"));
        QVERIFY(QDir().mkpath(dir));
        QJsonArray clips;
        QStringList paths;
        for (int i = 0; i < 10000; ++i) {
            // Zero-padded to five digits, e.g. 7 gives "Replay 00007", so names sort in queue
            // order.
            paths << QStringLiteral("%1/Replay %2.mp4").arg(dir).arg(i, 5, 10, QLatin1Char('0'));
            QFile f(paths.last());
            QVERIFY(f.open(QIODevice::WriteOnly));
            clips.append(vesk::queue::QueueItem{vesk::editor::to_path(paths.last()), i, {}}.to_json());
            // Matches i = 7, 107, …, 9907, i.e. 100 duplicates. The file then holds 10,100 entries
            // while the title must still read 10000.
            if (i % 100 == 7) { // the same clip again, spelled with a doubled separator
                QString twice = paths.last();
                twice.replace(QStringLiteral("/Replay"), QStringLiteral("//Replay"));
                clips.append(vesk::queue::QueueItem{vesk::editor::to_path(twice), i, {}}.to_json());
            }
        }
        // Writes all entries in one file write instead of 10,000 separate adds.
        QVERIFY(vesk::queue::write_json_atomic(
            vesk::queue::queue_file_path(),
            QJsonDocument(QJsonObject{{QStringLiteral("clips"), clips}})));

        VeskDock dock;
        dock.resize(900, 220);
        dock.show();
        QTRY_COMPARE_WITH_TIMEOUT(title_count(dock), QStringLiteral("10000"), 60000);
        auto shown_names = [&] {
            QStringList names;
            for (QWidget* tile : strip_tiles(dock))
                if (QLabel* name = tile_name_label(tile))
                    names << name->text();
            return names;
        };
        // 50 clip tiles plus the counting tile.
        QCOMPARE(strip_tiles(dock).size(), 51);
        // 10000 clips minus the 50 shown gives 9950.
        QCOMPARE(more_tile_text(dock), QStringLiteral("+9950 more queued"));
        QStringList names = shown_names();
        QCOMPARE(names.size(), 50);
        QCOMPARE(names.first(), QStringLiteral("Replay 09950"));
        QCOMPARE(names.last(), QStringLiteral("Replay 09999"));
        // Selection starts at the oldest clip shown, index 9950.
        QCOMPARE(dock.selected_clip(), paths.at(9950)); // the oldest clip shown

        // One more saved replay: still 50 tiles, the newest last.
        const QString newest = dir + QStringLiteral("/Replay 10000.mp4");
        QFile f(newest);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(PendingQueue().add(vesk::editor::to_path(newest)));
        // Refreshes directly instead of waiting for a poll.
        dock.refresh();
        QCOMPARE(title_count(dock), QStringLiteral("10001"));
        // 10001 minus 50 gives 9951. The window slides by one, so 09950 drops off the front.
        QCOMPARE(more_tile_text(dock), QStringLiteral("+9951 more queued"));
        names = shown_names();
        QCOMPARE(names.size(), 50);
        QCOMPARE(names.first(), QStringLiteral("Replay 09951"));
        QCOMPARE(names.last(), QStringLiteral("Replay 10000"));
        QCOMPARE(dock.selected_clip(), paths.at(9951));
        // Saves a picture of the crowded strip next to the test binary.
        const QString shots = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
        QVERIFY(QDir().mkpath(shots));
        QVERIFY(dock.grab().save(shots + QStringLiteral("/dock_thousands.png")));
    }

    // After its first look the dock only reads: polls write nothing to the queue's folder
    // (no lock file comes and goes), so its watcher has nothing to report.
    void an_idle_dock_leaves_the_queue_folder_alone()
    {
        const QString a = new_clip(), gone = new_clip();
        queue_clips({a, gone});
        // Deleted before the dock starts, so its first look prunes it: the only write this test
        // expects.
        QVERIFY(QFile::remove(gone));
        VeskDock dock;
        dock.show();
        QTRY_COMPARE(title_count(dock), QStringLiteral("1")); // pruned once
        // Lets that pruning write settle before the watcher starts listening.
        QTest::qWait(500);
        QFileSystemWatcher folder;
        QVERIFY(folder.addPath(vesk::editor::to_qstring(vesk::queue::queue_file_path().parent_path())));
        QSignalSpy changes(&folder, &QFileSystemWatcher::directoryChanged);
        // Covers two full polls plus a second.
        QTest::qWait(2 * VeskDock::kPollIntervalMs + 1000);
        // No change in the folder means no poll wrote or created anything there.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(title_count(dock), QStringLiteral("1"));
    }
};

VESK_TEST_GUI_MAIN(TestVeskDock)
#include "test_vesk_dock.moc"
