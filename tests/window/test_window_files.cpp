// The window's project files, autosave, recovery, recent projects, layout file and
// post-save options, driven through its public operations and menu actions (offscreen).
#include "model/editor_settings.h"
#include "model/paths.h"
#include "model/project.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "window/layout_file.h"
#include "window/popup_prefs.h"
#include "window/project_files.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <memory>

using namespace vesk::editor;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

Project* project_of(ClipEditorWindow& w)
{
    // findChild returns the first Project found among the window's descendants, or nullptr. Every
    // caller dereferences the result at once, so the tests rely on the window always owning a
    // Project object.
    return w.findChild<Project*>();
}

ProjectClip some_clip(const char* label, double start)
{
    // Only the label and the timeline start vary between callers. Starts of 0, 3, 6 and 9 space
    // the clips by the same 3.0 that is set as t_out.
    ProjectClip c;
    c.source = "/clips/source.mp4";
    c.label = label;
    c.t_out = 3.0;
    c.timeline_start = start;
    return c;
}

QByteArray bytes_of(const fs::path& file)
{
    QFile f(to_qstring(file));
    // An unreadable file yields the marker text rather than an empty array. A missing file
    // therefore never compares equal to saved contents that happen to be empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void make_newer(const fs::path& autosave, const fs::path& file, int seconds)
{
    // The autosave's time is set to the file's time plus the given seconds. For example, 5 makes
    // the autosave five seconds newer, which is what makes opening the file offer recovery.
    fs::last_write_time(autosave, fs::last_write_time(file) + std::chrono::seconds(seconds));
}

QStringList recent_entries(ClipEditorWindow& w)
{
    QStringList out;
    // Separators are skipped, so the result is the entry texts in menu order, with "Clear Recent"
    // last.
    QAction* open_recent = find_action(w, "Open &Recent");
    for (QAction* a : open_recent->menu()->actions()) {
        if (!a->isSeparator())
            out << a->text();
    }
    return out;
}

} // namespace

// Each test builds its own ClipEditorWindow offscreen and drives it through public calls, menu
// actions and modal handlers. It then checks the status text, the files on disk and the shared
// EditorSettings singleton.
class TestWindowFiles : public QObject
{
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> tmp;

    // The path lies inside this test's temporary directory. init recreates that directory before
    // every test, so files never carry over from one test to the next.
    fs::path at(const QString& name) const { return to_path(tmp->filePath(name)); }

    // A saved project of two clips and a window that has it open.
    std::unique_ptr<ClipEditorWindow> window_with_saved_project(const fs::path& file)
    {
        // The empty path and null parent give a window with no project opened at start.
        auto w = std::make_unique<ClipEditorWindow>(fs::path(), nullptr);
        project_of(*w)->add_clip(some_clip("one", 0), QStringLiteral("test"));
        project_of(*w)->add_clip(some_clip("two", 3), QStringLiteral("test"));
        // Callers check the status, the file and the recent list straight after this returns.
        // Saving is therefore expected to finish before save_project_as returns.
        w->save_project_as(file);
        return w;
    }

private Q_SLOTS:
    void init()
    {
        // Qt Test calls init before every test function. It resets the settings singleton and
        // deletes the settings, popup prefs and layout files and the autosave folder. Without
        // this, a recent list, layout or autosave left by one test would change what the next test
        // sees.
        tmp = std::make_unique<QTemporaryDir>();
        EditorSettings::instance() = EditorSettings();
        fs::remove(editor_settings_path());
        fs::remove(popup_prefs_path());
        fs::remove(layout_file_path());
        fs::remove_all(app_data_dir() / "autosave");
    }

    void empty_window_says_so()
    {
        ClipEditorWindow w(fs::path(), nullptr);
        QCOMPARE(w.windowTitle(), QStringLiteral("Vesk Clips Editor"));
        QCOMPARE(status_text(w),
                 QStringLiteral("Empty project - File \u2192 Import Clip to begin"));
        QCOMPARE(status_colour(w), QStringLiteral("neutral"));
        Project* p = project_of(w);
        QCOMPARE(p->clip_count(), 0);
        QCOMPARE(p->track_count(), 2);
        QCOMPARE(p->tracks[0].name, std::string("V1"));
        QCOMPARE(p->tracks[1].name, std::string("A1"));
        // These are the defaults, which hold only because init removed any stored layout file.
        QCOMPARE(w.size(), QSize(1280, 760));
        QCOMPARE(w.minimumSize(), QSize(800, 500));
        // No libmpv window of its own: every top-level window is ours.
        for (QWindow* win : QGuiApplication::topLevelWindows())
            QVERIFY(win->objectName().isEmpty() || !win->objectName().contains("mpv"));
    }

    void save_and_open_round_trip()
    {
        const fs::path file = at("trip.veskproj");
        auto w = window_with_saved_project(file);
        QCOMPARE(status_text(*w), QStringLiteral("Saved"));
        QCOMPARE(status_colour(*w), QStringLiteral("green"));
        QCOMPARE(w->project_file(), file);
        QCOMPARE(EditorSettings::instance().recent_projects.value(0), to_qstring(file));
        QCOMPARE(recent_entries(*w), (QStringList{"trip.veskproj", "Clear Recent"}));

        ClipEditorWindow other(fs::path(), nullptr);
        // The file is read on a thread of its own; the window says so meanwhile.
        other.open_project_file(file);
        // The status is checked straight after the call, before any event processing, so the load
        // must not finish synchronously. wait_status then spins until the status starts with the
        // given prefix.
        QCOMPARE(status_text(other), QStringLiteral("Loading trip.veskproj..."));
        QVERIFY(wait_status(other, QStringLiteral("Loaded <- ")));
        QCOMPARE(status_text(other), QStringLiteral("Loaded <- trip.veskproj"));
        QCOMPARE(status_colour(other), QStringLiteral("green"));
        QCOMPARE(project_of(other)->clip_count(), 2);
        QCOMPARE(project_of(other)->clips[1].label, std::string("two"));

        // Opening a file that does not exist must fail and keep the two clips already loaded,
        // rather than leave an empty project behind.
        other.open_project_file(at("missing.veskproj"));
        QVERIFY(wait_status(other, QStringLiteral("Load failed: ")));
        QCOMPARE(project_of(other)->clip_count(), 2);
    }

    void save_as_keeps_the_name_given()
    {
        ClipEditorWindow w(fs::path(), nullptr);
        project_of(w)->add_clip(some_clip("a", 0), QStringLiteral("test"));
        // The name is used as given: no ".veskproj" is appended. The recent list stores exactly
        // this path.
        w.save_project_as(at("no extension"));
        QVERIFY(fs::is_regular_file(at("no extension")));
        QVERIFY(!fs::exists(at("no extension.veskproj")));
        QCOMPARE(EditorSettings::instance().recent_projects.value(0),
                 tmp->filePath("no extension"));
    }

    void recent_list_through_the_menu()
    {
        // With a cap of 3, four saves keep only the three newest paths, newest first. "1.veskproj"
        // falls off the list.
        EditorSettings::instance().recent_projects_cap = 3;
        ClipEditorWindow w(fs::path(), nullptr);
        project_of(w)->add_clip(some_clip("a", 0), QStringLiteral("test"));
        for (const char* name : {"1.veskproj", "2.veskproj", "3.veskproj", "4.veskproj"})
            w.save_project_as(at(QString::fromLatin1(name)));
        QCOMPARE(recent_entries(w),
                 (QStringList{"4.veskproj", "3.veskproj", "2.veskproj", "Clear Recent"}));
        // Saving the third entry again moves it to the front, once.
        w.save_project_as(at("2.veskproj"));
        // The settings hold full paths, while the menu shows only the file names. Re-saving
        // "2.veskproj" produces no duplicate entry.
        QCOMPARE(EditorSettings::instance().recent_projects,
                 (QStringList{tmp->filePath("2.veskproj"), tmp->filePath("4.veskproj"),
                              tmp->filePath("3.veskproj")}));
        // A file that has gone is dropped when chosen.
        fs::remove(at("3.veskproj"));
        find_action(w, "3.veskproj")->trigger();
        // The missing file is named in the status, and its entry is removed from both the menu and
        // the settings.
        QCOMPARE(status_text(w), QStringLiteral("Project not found: 3.veskproj"));
        QCOMPARE(recent_entries(w), (QStringList{"2.veskproj", "4.veskproj", "Clear Recent"}));
        // Choosing an entry opens it.
        find_action(w, "4.veskproj")->trigger();
        QVERIFY(wait_status(w, QStringLiteral("Loaded <- ")));
        QCOMPARE(status_text(w), QStringLiteral("Loaded <- 4.veskproj"));
        QCOMPARE(w.project_file(), at("4.veskproj"));
        // Clear Recent empties the list in memory and also rewrites the settings file. Reloading
        // the settings from disk shows this.
        find_action(w, "Clear Recent")->trigger();
        QCOMPARE(recent_entries(w), QStringList{"Clear Recent"});
        QVERIFY(EditorSettings::instance().recent_projects.isEmpty());
        EditorSettings stored;
        QVERIFY(load_editor_settings(stored));
        QVERIFY(stored.recent_projects.isEmpty());
    }

    void recovery_data()
    {
        QTest::addColumn<int>("newer_by"); // seconds the autosave is newer; 0 same time
        QTest::addColumn<int>("answer");   // 0 Yes, 1 No, 2 Escape, -1 no box expected
        QTest::addColumn<bool>("corrupt"); // the autosave holds no project
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("label"); // first clip's label afterwards
        QTest::addColumn<bool>("autosave_kept");
        // The autosave is not newer, so no question is asked and the file loads as usual.
        QTest::newRow("same time") << 0 << -1 << false << "Loaded <- p.veskproj"
                                   << "saved" << true;
        QTest::newRow("newer, Yes") << 5 << 0 << false << "Recovered from autosave: p.veskproj"
                                    << "autosaved" << true;
        // Answering No deletes the autosave, while Escape (the next row) keeps it. Only an
        // explicit refusal discards the recovered data.
        QTest::newRow("newer, No") << 5 << 1 << false << "Loaded <- p.veskproj"
                                   << "saved" << false;
        QTest::newRow("newer, Escape") << 5 << 2 << false << "Loaded <- p.veskproj"
                                       << "saved" << true;
        // A newer autosave that cannot be parsed is still offered. Accepting it reports the
        // failure, and the saved file's clips are shown instead.
        QTest::newRow("unreadable, Yes")
            << 5 << 0 << true << "Could not recover from the autosave: "
            << "saved" << true;
    }
    void recovery()
    {
        QFETCH(int, newer_by);
        QFETCH(int, answer);
        QFETCH(bool, corrupt);
        QFETCH(QString, status);
        QFETCH(QString, label);
        QFETCH(bool, autosave_kept);
        const fs::path file = at("p.veskproj");
        const fs::path autosave = autosave_path_for(file);
        {
            // One Project is saved twice: first labelled "autosaved" to the autosave path, then
            // relabelled "saved" to the project file. The first clip's label after loading
            // therefore shows which source won.
            Project p;
            p.clips.push_back(some_clip("autosaved", 0));
            QVERIFY(p.save(autosave));
            p.clips[0].label = "saved";
            QVERIFY(p.save(file));
        }
        if (corrupt) {
            QFile f(to_qstring(autosave));
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("{not json");
        }
        // The autosave was written first, so its time can be earlier than the file's. Copying the
        // file's time makes the "same time" row exact, and make_newer then moves it forward by
        // newer_by seconds.
        fs::last_write_time(autosave, fs::last_write_time(file));
        if (newer_by)
            make_newer(autosave, file, newer_by);

        ClipEditorWindow w(fs::path(), nullptr);
        bool asked = false;
        int clips_while_asked = -1;
        if (answer >= 0) {
            // when_modal handles the next modal widget that appears. It is registered only for
            // rows that expect the recover question.
            when_modal([&w, &asked, &clips_while_asked, answer](QWidget* m) {
                auto* box = qobject_cast<QMessageBox*>(m);
                QVERIFY(box);
                QCOMPARE(box->windowTitle(), QStringLiteral("Recover autosave"));
                asked = true;
                // The clip count is captured while the box is open. The check below requires it to
                // still be 0, so nothing is loaded before the answer.
                clips_while_asked = project_of(w)->clip_count();
                if (answer == 0)
                    box->button(QMessageBox::Yes)->click();
                else if (answer == 1)
                    box->button(QMessageBox::No)->click();
                else
                    QTest::keyClick(box, Qt::Key_Escape);
            });
        }
        w.open_project_file(file);
        // QVERIFY2 prints the actual status when the expected prefix never appears.
        QVERIFY2(wait_status(w, status), qPrintable(status_text(w)));
        QCOMPARE(asked, answer >= 0);
        // Nothing is replaced while the question waits: not the file's clips first and
        // the autosave's after them.
        if (asked)
            QCOMPARE(clips_while_asked, 0);
        // Only the "Could not recover" status is red; every other outcome in this table is green.
        QCOMPARE(status_colour(w),
                 status.startsWith("Could") ? QStringLiteral("red") : QStringLiteral("green"));
        QCOMPARE(QString::fromStdString(project_of(w)->clips.at(0).label), label);
        QCOMPARE(fs::exists(autosave), autosave_kept);
        QCOMPARE(w.project_file(), file);
    }

    void new_project_starts_a_new_document()
    {
        const fs::path file = at("old.veskproj");
        auto w = window_with_saved_project(file);
        const QByteArray saved = bytes_of(file);
        find_action(*w, "&New Project")->trigger();
        QCOMPARE(status_text(*w), QStringLiteral("New project"));
        Project* p = project_of(*w);
        QCOMPARE(p->clip_count(), 0);
        // The undo stack is emptied too, so undo cannot bring back the previous project's clips.
        QCOMPARE(p->undo_stack.count(), 0);
        p->add_clip(some_clip("unrelated", 0), QStringLiteral("test"));
        // Save asks for a name; cancelling leaves the old file as it was.
        bool asked = false;
        // The new project has no file, so Save must ask for a name. Rejecting the dialog must not
        // write to the previously opened old.veskproj.
        when_modal([&asked](QWidget* m) {
            auto* fd = qobject_cast<QFileDialog*>(m);
            QVERIFY(fd);
            QCOMPARE(fd->windowTitle(), QStringLiteral("Save project as"));
            asked = true;
            fd->reject();
        });
        find_action(*w, "&Save Project")->trigger();
        QVERIFY(asked);
        QCOMPARE(bytes_of(file), saved);
    }

    void a_failed_save_says_why_and_keeps_the_autosave()
    {
        const fs::path file = at("p.veskproj");
        auto w = window_with_saved_project(file);
        project_of(*w)->add_clip(some_clip("three", 6), QStringLiteral("test"));
        // The tick is called directly rather than waiting for the timer. wait_for_autosaves then
        // waits until the write has finished before the status is read.
        w->on_autosave_tick();
        wait_for_autosaves(*w);
        QCOMPARE(status_text(*w), QStringLiteral("Autosaved"));
        QVERIFY(fs::exists(autosave_path_for(file)));
        // A folder now stands where the project file was: no file can replace it.
        fs::remove(file);
        fs::create_directory(file);
        find_action(*w, "&Save Project")->trigger();
        QVERIFY2(status_text(*w).startsWith(QStringLiteral("Save failed: ")),
                 qPrintable(status_text(*w)));
        QCOMPARE(status_colour(*w), QStringLiteral("red"));
        // The failed save must not delete the autosave, since it is now the only copy of the third
        // clip.
        QVERIFY(fs::exists(autosave_path_for(file)));
        // Below a regular file: fails for root too.
        w->save_project_as(at("p.veskproj.autosave") / "x.veskproj");
        QVERIFY(status_text(*w).startsWith(QStringLiteral("Save failed: ")));
    }

    void autosave_writes_only_changes()
    {
        ClipEditorWindow w(fs::path(), nullptr);
        // With no clips there is nothing worth keeping, so no untitled autosave file is created.
        w.on_autosave_tick(); // no clips: nothing
        QVERIFY(!fs::exists(w.untitled_autosave_file()));
        project_of(w)->add_clip(some_clip("a", 0), QStringLiteral("test"));
        w.on_autosave_tick();
        wait_for_autosaves(w);
        const fs::path untitled = w.untitled_autosave_file();
        // The untitled autosave's name starts with the stem of untitled_autosave_path. It is kept
        // in the autosave folder under the app data directory.
        QVERIFY(to_qstring(untitled.filename()).startsWith(to_qstring(
            untitled_autosave_path().stem()))); // a file of this session
        QCOMPARE(untitled.parent_path(), app_data_dir() / "autosave");
        QVERIFY(fs::is_regular_file(untitled));
        QCOMPARE(status_text(w),
                 QStringLiteral("Autosaved (untitled \u2014 Save to keep working file)"));
        QCOMPARE(status_colour(w), QStringLiteral("neutral"));
        // Nothing changed since: the next tick writes nothing.
        fs::remove(untitled);
        w.on_autosave_tick();
        wait_for_autosaves(w);
        QVERIFY(!fs::exists(untitled));

        // A saved project: no autosave while it equals the file.
        const fs::path file = at("named.veskproj");
        // After save_project_as, the project equals its file, so the tick writes no autosave
        // beside it.
        w.save_project_as(file);
        w.on_autosave_tick();
        wait_for_autosaves(w);
        QVERIFY(!fs::exists(autosave_path_for(file)));
    }

    void last_changes_are_autosaved_at_close()
    {
        const fs::path file = at("close.veskproj");
        {
            // The window is destroyed at the end of this block. An unchanged project leaves no
            // autosave behind.
            auto w = window_with_saved_project(file);
        }
        QVERIFY(!fs::exists(autosave_path_for(file)));
        {
            auto w = window_with_saved_project(file);
            // A clip added after the save and never saved must end up in the autosave when the
            // window closes. Loading the autosave shows it as the last clip.
            project_of(*w)->add_clip(some_clip("late", 9), QStringLiteral("test"));
        }
        QVERIFY(fs::exists(autosave_path_for(file)));
        Project back;
        QVERIFY(back.load(autosave_path_for(file)));
        QCOMPARE(back.clips.back().label, std::string("late"));
    }

    void autosave_periods_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("expected_ms"); // 0: no timer
        // An interval below the minimum is raised. Per this row, 3 s becomes a 10000 ms timer.
        // When autosave is off, no such timer exists and 0 is expected.
        QTest::newRow("3 s gives 10 s") << true << 3 << 10000;
        QTest::newRow("45 s") << true << 45 << 45000;
        QTest::newRow("off") << false << 45 << 0;
    }
    void autosave_periods()
    {
        QFETCH(bool, on);
        QFETCH(int, interval);
        QFETCH(int, expected_ms);
        EditorSettings s;
        s.autosave_project = on;
        s.autosave_interval_s = interval;
        QVERIFY(save_editor_settings(s));
        ClipEditorWindow w(fs::path(), nullptr);
        int found = 0;
        // Only direct child timers are scanned, and only intervals of at least 10000 ms count.
        // Shorter timers of the window are ignored, and found stays 0 when there is no autosave
        // timer.
        for (QTimer* t : w.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (t->interval() >= 10000)
                found = t->interval();
        }
        QCOMPARE(found, expected_ms);
    }

    void layout_file_is_written_and_bad_ones_restore_nothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // This row holds only four bytes.
        QTest::newRow("short") << QByteArray("VES3");
        // This row has a different header, followed by text; 18 is the length of the literal.
        QTest::newRow("foreign") << QByteArray::fromRawData("PK\x03\x04 not a layout", 18);
        QByteArray big = encode_layout("g", "s");
        // A valid encoded layout is changed at bytes 4 and 7, which the row names tie to the value
        // N. This row makes N too large, and the next row makes it negative.
        big[4] = '\x7f';
        big[7] = '\x7f';
        QTest::newRow("N too large") << big;
        QByteArray negative = encode_layout("g", "s");
        negative[7] = '\x80';
        QTest::newRow("N negative") << negative;
    }
    void layout_file_is_written_and_bad_ones_restore_nothing()
    {
        QFETCH(QByteArray, bytes);
        // Each bad layout must be ignored when read. The window keeps its default size, the
        // project bin stays docked left, and the audio mixer stays hidden.
        QVERIFY(write_layout_file(layout_file_path(), bytes));
        {
            ClipEditorWindow w(fs::path(), nullptr);
            QCOMPARE(w.size(), QSize(1280, 760));
            QCOMPARE(w.dockWidgetArea(w.findChild<QDockWidget*>("projectBinDock")),
                     Qt::LeftDockWidgetArea);
            QVERIFY(!w.findChild<QDockWidget*>("audioMixerDock")->isVisibleTo(&w));
        }
        // The window destroyed above wrote a fresh layout file. It must start with the expected
        // four-byte header and decode without error.
        const QByteArray written = read_layout_file(layout_file_path());
        QCOMPARE(written.left(4), QByteArray("\x33\x53\x45\x56", 4));
        QVERIFY(decode_layout(written));
    }

    void preferences_write_the_post_save_options()
    {
        ClipEditorWindow w(fs::path(), nullptr);
        when_modal([](QWidget* m) {
            // The checkboxes are used in the order findChildren returns them, and the first one
            // must start unchecked. Clicking it and then OK writes the popup prefs file.
            const QList<QCheckBox*> boxes = m->findChildren<QCheckBox*>();
            QVERIFY(!boxes[0]->isChecked());
            boxes[0]->click();
            m->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        find_action(w, "&Preferences...")->trigger();
        // The file is compared byte for byte, keys included. Only open_folder_after_save changed
        // from the defaults.
        QCOMPARE(bytes_of(popup_prefs_path()),
                 QByteArray(R"({"audio_muted":false,"open_folder_after_save":true,)"
                            R"("upload_after_save":false,"volume_pct":100})"));
        // Cancel changes nothing.
        when_modal([](QWidget* m) {
            // Toggling the second box and then cancelling must leave upload_after_save false in
            // the file.
            m->findChildren<QCheckBox*>()[1]->click();
            m->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        find_action(w, "&Preferences...")->trigger();
        QVERIFY(!read_popup_prefs(popup_prefs_path())->upload_after_save);
    }

    void post_save_options_survive_the_settings_migration()
    {
        // Popup prefs are written in the old location before any window exists. The first window
        // takes them over and deletes that file.
        QVERIFY(write_popup_prefs(popup_prefs_path(), PostSaveOptions{true, true, 40, true}));
        {
            ClipEditorWindow first(fs::path(), nullptr);
        }
        QVERIFY(!fs::exists(popup_prefs_path()));      // taken over by the settings file
        // Resetting the singleton stands for a new process, so the next window must read the
        // options back from the settings file.
        EditorSettings::instance() = EditorSettings(); // a new process
        ClipEditorWindow next(fs::path(), nullptr);
        bool checked[2] = {false, false};
        when_modal([&checked](QWidget* m) {
            const QList<QCheckBox*> boxes = m->findChildren<QCheckBox*>();
            checked[0] = boxes[0]->isChecked();
            checked[1] = boxes[1]->isChecked();
            m->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
        });
        find_action(next, "&Preferences...")->trigger();
        // Both of the first two boxes showing checked proves the values survived the move into the
        // settings file.
        QVERIFY(checked[0]);
        QVERIFY(checked[1]);
    }

    void output_folder_and_canvas()
    {
        ClipEditorWindow w(fs::path(), nullptr);
        // Setting the output folder reports it in the status and makes it the default output
        // directory.
        w.set_output_dir(tmp->path());
        QCOMPARE(status_text(w), QStringLiteral("Output -> %1").arg(tmp->path()));
        QCOMPARE(w.default_output_dir(), to_path(tmp->path()));

        when_modal([](QWidget* m) {
            const QList<QSpinBox*> spins = m->findChildren<QSpinBox*>();
            // 1365 is rounded up to 1366, and 767 appears as 768 in the status, so the height is
            // rounded up as well. Frame rate and background keep their defaults, 30.00 fps and
            // #000000.
            spins[0]->setValue(1365); // odd: the project rounds it up
            spins[1]->setValue(767);
            m->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        find_action(w, "Edit &Canvas...")->trigger();
        QCOMPARE(status_text(w), QStringLiteral("Canvas 1366x768 @ 30.00 fps, bg #000000"));
        QCOMPARE(project_of(w)->canvas_w, 1366);
    }
};

// The test class is declared in this .cpp with Q_OBJECT, so the moc output for this file is
// included below.
VESK_TEST_GUI_MAIN(TestWindowFiles)
#include "test_window_files.moc"
