// The plug-in inside a real OBS Studio on this test's X display, driven through
// obs-websocket: saves by request, by hotkey name and by key, with a foreground window
// of our own, scene names that try to leave the recording folder, a non-ASCII
// recording folder and a German locale. Then as a person uses it, with real key
// presses and clicks and screenshots of the screen: the dock from the Docks menu, the
// editor it opens playing the clip, the settings from the Tools menu, and a SIGINT
// with those windows open at the end.

#include "tests/media/tool_test_helpers.h"
#include "tests/obs_plugin/obs_desktop.h"
#include "tests/obs_plugin/obs_harness.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/progress_wait.h"
#include "tests/support/test_env.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>
#include <unistd.h>

using namespace vesk::test;

namespace {

const QString kFakeGame = QStringLiteral("Fake Game \u2713");

xcb_atom_t intern(xcb_connection_t* c, const char* name)
{
    auto* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
}

// True when the process no longer runs (gone, or a zombie nobody reaped yet).
bool process_gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

bool moov_first(const QString& p)
{
    const QStringList boxes = top_level_boxes(p);
    const int moov = boxes.indexOf(QStringLiteral("moov"));
    const int mdat = boxes.indexOf(QStringLiteral("mdat"));
    return moov >= 0 && mdat >= 0 && moov < mdat;
}

} // namespace

class TestObsReal : public QObject
{
    Q_OBJECT

    QString root;
    QString rec;
    std::unique_ptr<ObsInstance> obs;
    xcb_connection_t* x = nullptr;
    xcb_window_t helper = 0;
    int saves = 0;
    QString dock;   // the pending-clips dock's window, once shown
    QString editor; // the editor window the dock opened

    // Waits for the next clip the plug-in hands over; its final path.
    QString next_clip()
    {
        ++saves;
        if (!obs->wait_for_log_count(QStringLiteral("[vesk-clips-plugin] enqueued: "), saves,
                                     30000))
            return QStringLiteral("<no clip: %1>").arg(obs->error());
        return obs->log_values(QStringLiteral("[vesk-clips-plugin] enqueued: ")).value(saves - 1);
    }

    // The replay files OBS left in the recording folder itself.
    QStringList obs_leftovers() const
    {
        return QDir(rec).entryList({QStringLiteral("Replay*")}, QDir::Files);
    }

    // The clips listed in the pending-clips queue the plug-in writes.
    QStringList queued() const
    {
        QStringList out;
        const QJsonObject q =
            QJsonDocument::fromJson(
                read_all(obs->app_data_dir() + QStringLiteral("/vesk_clips/queue.json")))
                .object();
        for (const QJsonValue& v : q.value(QStringLiteral("clips")).toArray())
            out << v.toObject().value(QStringLiteral("path")).toString();
        return out;
    }

    void check_clip(const QString& clip, const QString& folder, const QString& name_start)
    {
        QCOMPARE(queued().value(saves - 1), clip); // queued in save order
        QFileInfo info(clip);
        QVERIFY2(info.isFile(), qPrintable(clip));
        QCOMPARE(info.absolutePath(), folder);
        QVERIFY2(info.fileName().startsWith(name_start), qPrintable(info.fileName()));
        QCOMPARE(info.suffix(), QStringLiteral("mp4"));
        // Queued first; the faststart re-mux then replaces the file at the same path.
        // The re-mux's progress: its copy growing beside the clip, then the clip's boxes.
        const QString copy = info.path() + QLatin1Char('/') + info.completeBaseName() +
                             QStringLiteral(".faststart.tmp.mp4");
        VESK_WAIT_FOR_PROGRESS(moov_first(clip), any_of({file_size_of(copy), [clip] {
                                                             return top_level_boxes(clip).join(' ');
                                                         }}));
        QCOMPARE(stream_count(clip, QStringLiteral("v")), 1);
        QVERIFY(obs_leftovers().isEmpty());
    }

    void save_request()
    {
        const auto r = obs->ws().request(QStringLiteral("SaveReplayBuffer"));
        QVERIFY2(r, qPrintable(obs->ws().last_error()));
    }

    // Pixels of `shot` within 40 of `colour` in each channel.
    static int count_colour(const QImage& shot, const QColor& colour)
    {
        int n = 0;
        for (int y = 0; y < shot.height(); y += 2)
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                n += std::abs(c.red() - colour.red()) < 40 &&
                     std::abs(c.green() - colour.green()) < 40 &&
                     std::abs(c.blue() - colour.blue()) < 40;
            }
        return n;
    }

    // The bounds of the one solid white shape of icon size (the play button's
    // triangle) within `area` of `shot`; an invalid rectangle when there is not one.
    static QRect white_blob(const QImage& shot, const QRect& area)
    {
        const QRect box = area.intersected(shot.rect());
        auto white = [&](int x, int y) {
            const QColor c = shot.pixelColor(x, y);
            return c.red() > 235 && c.green() > 235 && c.blue() > 235;
        };
        std::vector<char> seen(static_cast<size_t>(box.width() * box.height()), 0);
        auto at = [&](int x, int y) -> char& {
            return seen[static_cast<size_t>((y - box.top()) * box.width() + (x - box.left()))];
        };
        QList<QRect> found;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                if (at(x, y) || !white(x, y))
                    continue;
                QRect bounds(x, y, 1, 1);
                int pixels = 0;
                std::vector<QPoint> todo{{x, y}};
                at(x, y) = 1;
                while (!todo.empty()) {
                    const QPoint p = todo.back();
                    todo.pop_back();
                    ++pixels;
                    bounds |= QRect(p, QSize(1, 1));
                    for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
                        const QPoint q = p + d;
                        if (box.contains(q) && !at(q.x(), q.y()) && white(q.x(), q.y())) {
                            at(q.x(), q.y()) = 1;
                            todo.push_back(q);
                        }
                    }
                }
                const bool icon_sized = bounds.width() >= 8 && bounds.width() <= 40 &&
                                        bounds.height() >= 8 && bounds.height() <= 40;
                if (icon_sized && pixels * 3 >= bounds.width() * bounds.height())
                    found << bounds;
            }
        return found.size() == 1 ? found.front() : QRect();
    }

    bool replay_buffer_active()
    {
        return obs->ws()
            .request(QStringLiteral("GetReplayBufferStatus"))
            .value_or(QJsonObject{})
            .value(QStringLiteral("outputActive"))
            .toBool();
    }

    // Switches OBS's profile (`request` "SetCurrentProfile" or "CreateProfile", which
    // switches to the new one) with the replay buffer stopped; starts it again when
    // `restart`.
    void switch_profile(const QString& name, const QString& request, bool restart)
    {
        if (replay_buffer_active()) {
            QVERIFY2(obs->ws().request(QStringLiteral("StopReplayBuffer")),
                     qPrintable(obs->ws().last_error()));
            QTRY_VERIFY_WITH_TIMEOUT(!replay_buffer_active(), 10000);
        }
        QVERIFY2(obs->ws().request(request, {{QStringLiteral("profileName"), name}}),
                 qPrintable(obs->ws().last_error()));
        QTRY_COMPARE_WITH_TIMEOUT(obs->ws()
                                      .request(QStringLiteral("GetProfileList"))
                                      .value_or(QJsonObject{})
                                      .value(QStringLiteral("currentProfileName"))
                                      .toString(),
                                  name, 10000);
        if (!restart)
            return;
        QVERIFY2(obs->ws().request(QStringLiteral("StartReplayBuffer")),
                 qPrintable(obs->ws().last_error()));
        QTRY_VERIFY_WITH_TIMEOUT(replay_buffer_active(), 10000);
    }

    // Presses `key` through OBS's hotkey system; whether a clip was saved within
    // `wait_ms`. A save that must come is given tens of seconds, since on a busy machine
    // OBS takes its time; one that must not come is looked for over a few seconds, and
    // a late one still shows in the counts of saves checked afterwards.
    bool key_saves(const QString& key, int wait_ms)
    {
        const int written = obs->log_text().count(QStringLiteral("Wrote replay buffer"));
        const auto r = obs->ws().request(QStringLiteral("TriggerHotkeyByKeySequence"),
                                         {{QStringLiteral("keyId"), key}});
        if (!r)
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < wait_ms) {
            if (obs->log_text().count(QStringLiteral("Wrote replay buffer")) > written)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X server");
        root = sandbox_root() + QStringLiteral("/obs");
        rec = root + QStringLiteral("/Aufnahmen \u00fc \u7247\u6bb5");
        QDir().mkpath(rec);

        ObsOptions opt;
        opt.root = root;
        opt.recording_folder = rec;
        opt.module_path = QStringLiteral(VESK_PLUGIN_MODULE);
        opt.module_data_dir = QStringLiteral(VESK_PLUGIN_DATA);
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        opt.aliases = QJsonArray{
            QJsonObject{{QStringLiteral("value"), QStringLiteral("/usr/bin > System Tools")}},
            QJsonObject{{QStringLiteral("value"), self + QStringLiteral(" > ") + kFakeGame}}};
        obs = std::make_unique<ObsInstance>(opt);
        QVERIFY2(obs->start(), qPrintable(obs->error()));
        QVERIFY(obs->log_text().contains(QStringLiteral("[vesk-clips-plugin] loading v1.0.0")));

        x = xcb_connect(nullptr, nullptr);
        QVERIFY(!xcb_connection_has_error(x));
    }

    void cleanupTestCase()
    {
        if (x)
            xcb_disconnect(x);
        obs.reset();
    }

    void save_request_without_foreground_window_names_by_scene()
    {
        const QDateTime before = QDateTime::currentDateTime();
        save_request();
        const QString clip = next_clip();
        const QDateTime after = QDateTime::currentDateTime();
        const QString folder = rec + QStringLiteral("/Scene");
        // "Scene MM.DD HH-MM-SS", at a second between the request and the hand-over.
        const QString name = QFileInfo(clip).completeBaseName();
        bool dated = false;
        for (qint64 s = before.toSecsSinceEpoch() - 1; s <= after.toSecsSinceEpoch(); ++s)
            dated |= name == QStringLiteral("Scene ") + QDateTime::fromSecsSinceEpoch(s).toString(
                                                            QStringLiteral("MM.dd HH-mm-ss"));
        QVERIFY2(dated, qPrintable(name));
        check_clip(clip, folder, QStringLiteral("Scene "));
    }

    void foreground_window_names_by_alias_forced_and_sampled()
    {
        // A window of ours becomes the active window, as a window manager would say.
        helper = xcb_generate_id(x);
        const xcb_window_t root_win = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        xcb_create_window(x, XCB_COPY_FROM_PARENT, helper, root_win, 10, 10, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(x, helper);
        const uint32_t pid = static_cast<uint32_t>(::getpid());
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, helper, intern(x, "_NET_WM_PID"),
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, root_win, intern(x, "_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &helper);
        xcb_flush(x);

        const auto r = obs->ws().request(
            QStringLiteral("TriggerHotkeyByName"),
            {{QStringLiteral("hotkeyName"), QStringLiteral("vesk_clips.save_force_active_app")}});
        QVERIFY2(r, qPrintable(obs->ws().last_error()));
        check_clip(next_clip(), rec + QLatin1Char('/') + kFakeGame, kFakeGame + QLatin1Char(' '));

        // Mode 1 (the default): after a few samples the helper is the most recorded,
        // even once no window is active any more at save time.
        QThread::msleep(3500);
        xcb_delete_property(x, root_win, intern(x, "_NET_ACTIVE_WINDOW"));
        xcb_flush(x);
        save_request();
        check_clip(next_clip(), rec + QLatin1Char('/') + kFakeGame, kFakeGame + QLatin1Char(' '));

        xcb_change_property(x, XCB_PROP_MODE_REPLACE, root_win, intern(x, "_NET_ACTIVE_WINDOW"),
                            XCB_ATOM_WINDOW, 32, 1, &helper);
        xcb_flush(x);
    }

    void bound_key_forces_the_scene_name()
    {
        // The binding comes from the profile; the helper window is still in front.
        const auto r = obs->ws().request(QStringLiteral("TriggerHotkeyByKeySequence"),
                                         {{QStringLiteral("keyId"), QStringLiteral("OBS_KEY_F9")}});
        QVERIFY2(r, qPrintable(obs->ws().last_error()));
        check_clip(next_clip(), rec + QStringLiteral("/Scene"), QStringLiteral("Scene "));
    }

    void save_hotkeys_follow_the_profile()
    {
        // A second profile, made by OBS, then given the first one's settings but for
        // "name from scene" on F7 instead of F9 while it is not the current one.
        switch_profile(QStringLiteral("Zwei"), QStringLiteral("CreateProfile"), false);
        if (QTest::currentTestFailed())
            return;
        switch_profile(QStringLiteral("Untitled"), QStringLiteral("SetCurrentProfile"), false);
        if (QTest::currentTestFailed())
            return;
        const QString profiles = obs->config_dir() + QStringLiteral("/basic/profiles");
        QByteArray other = read_all(profiles + QStringLiteral("/Untitled/basic.ini"));
        QVERIFY(other.contains("OBS_KEY_F9"));
        other.replace("Name=Untitled", "Name=Zwei");
        other.replace("OBS_KEY_F9", "OBS_KEY_F7");
        QVERIFY(write_all(profiles + QStringLiteral("/Zwei/basic.ini"), other));

        switch_profile(QStringLiteral("Zwei"), QStringLiteral("SetCurrentProfile"), true);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!key_saves(QStringLiteral("OBS_KEY_F9"), 3000)); // the old profile's key is gone
        QVERIFY(key_saves(QStringLiteral("OBS_KEY_F7"), 30000));
        check_clip(next_clip(), rec + QStringLiteral("/Scene"), QStringLiteral("Scene "));
        // Leaving a profile keeps its bindings there, in the form OBS's Hotkeys page
        // uses: the two hotkeys it had no line for now have one too.
        switch_profile(QStringLiteral("Untitled"), QStringLiteral("SetCurrentProfile"), true);
        if (QTest::currentTestFailed())
            return;
        const QByteArray kept = read_all(profiles + QStringLiteral("/Zwei/basic.ini"));
        QVERIFY2(kept.contains("vesk_clips.save_force_active_app={\"bindings\":[]}") &&
                     kept.contains("vesk_clips.save_force_scene={\"bindings\":[{\"key\":\"OBS_KEY_F7\"}]}"),
                 kept.constData());
        QVERIFY(!key_saves(QStringLiteral("OBS_KEY_F7"), 3000));
        QVERIFY(key_saves(QStringLiteral("OBS_KEY_F9"), 30000));
        check_clip(next_clip(), rec + QStringLiteral("/Scene"), QStringLiteral("Scene "));
    }

    void hotkey_does_nothing_while_the_buffer_is_off()
    {
        QVERIFY2(obs->ws().request(QStringLiteral("StopReplayBuffer")),
                 qPrintable(obs->ws().last_error()));
        QTRY_VERIFY_WITH_TIMEOUT(!obs->ws()
                                      .request(QStringLiteral("GetReplayBufferStatus"))
                                      .value_or(QJsonObject{{QStringLiteral("outputActive"), true}})
                                      .value(QStringLiteral("outputActive"))
                                      .toBool(),
                                 30000);
        const int written = obs->log_text().count(QStringLiteral("Wrote replay buffer"));
        const auto r = obs->ws().request(
            QStringLiteral("TriggerHotkeyByName"),
            {{QStringLiteral("hotkeyName"), QStringLiteral("vesk_clips.save_force_active_app")}});
        QVERIFY2(r, qPrintable(obs->ws().last_error()));
        QThread::msleep(1500);
        QCOMPARE(obs->log_text().count(QStringLiteral("Wrote replay buffer")), written);
        QCOMPARE(obs->log_values(QStringLiteral("[vesk-clips-plugin] enqueued: ")).size(), saves);

        QVERIFY2(obs->ws().request(QStringLiteral("StartReplayBuffer")),
                 qPrintable(obs->ws().last_error()));
        QTRY_VERIFY_WITH_TIMEOUT(obs->ws()
                                     .request(QStringLiteral("GetReplayBufferStatus"))
                                     .value_or(QJsonObject{})
                                     .value(QStringLiteral("outputActive"))
                                     .toBool(),
                                 30000);
    }

    void scene_name_cannot_leave_the_recording_folder()
    {
        // Back to the scene name, then a scene called like a path with a strftime field.
        xcb_destroy_window(x, helper);
        xcb_flush(x);
        const QString hostile = QStringLiteral("../../out %Y");
        auto r = obs->ws().request(QStringLiteral("SetSceneName"),
                                   {{QStringLiteral("sceneName"), QStringLiteral("Scene")},
                                    {QStringLiteral("newSceneName"), hostile}});
        QVERIFY2(r, qPrintable(obs->ws().last_error()));
        r = obs->ws().request(
            QStringLiteral("TriggerHotkeyByName"),
            {{QStringLiteral("hotkeyName"), QStringLiteral("vesk_clips.save_force_scene")}});
        QVERIFY2(r, qPrintable(obs->ws().last_error()));
        const QString clip = next_clip();
        check_clip(clip, rec + QStringLiteral("/....out %Y"), QStringLiteral("....out %Y "));
        QVERIFY(!QDir(root + QStringLiteral("/out")).exists());
    }

    void docks_menu_shows_the_pending_clips_dock()
    {
        // Start from an empty queue; the dock sees the file change.
        QVERIFY(write_all(obs->app_data_dir() + QStringLiteral("/vesk_clips/queue.json"),
                           QByteArrayLiteral("{\"clips\": []}")));
        const QStringList docks =
            pick_last_menu_entry(x, QStringLiteral("d"),
                                 QStringLiteral("^Vesk-Works - Pending Clips: 0$"),
                                 QStringLiteral("obs_docks_menu.png"));
        QCOMPARE(docks.size(), 1);
        dock = docks.value(0);
        const QRect area = window_rect(dock);
        QVERIFY(area.width() > 100 && area.height() > 100);
        const QImage empty = screenshot(QStringLiteral("obs_dock_empty.png"));

        QThread::msleep(3000); // a few seconds of the moving picture in the replay
        save_request();
        const QString clip = next_clip();
        QVERIFY2(QFileInfo(clip).isFile(), qPrintable(clip));
        QTRY_COMPARE_WITH_TIMEOUT(xdotool({QStringLiteral("getwindowname"), dock}).value(0),
                                  QStringLiteral("Vesk-Works - Pending Clips: 1"), 30000);
        // The tile's preview: the clip's yellow and blue, which the empty dock lacks. It
        // is grabbed at the lowest priority, after OBS's own work, so on a machine kept
        // busy it takes its time.
        auto tile_colours = [&](const QImage& shot) {
            const QImage dock_area = shot.copy(area);
            return std::make_pair(count_colour(dock_area, Qt::yellow),
                                  count_colour(dock_area, Qt::blue));
        };
        QCOMPARE(tile_colours(empty), std::make_pair(0, 0));
        QImage last;
        const bool shown = screenshot_until(
            QStringLiteral("obs_dock_tile.png"),
            [&](const QImage& shot) {
                const auto colours = tile_colours(shot);
                return colours.first > 20 && colours.second > 20;
            },
            120000, &last);
        QVERIFY2(shown, qPrintable(QStringLiteral("yellow %1, blue %2 in the dock")
                                       .arg(tile_colours(last).first)
                                       .arg(tile_colours(last).second)));
    }

    void open_trimmer_opens_the_editor_whose_preview_plays()
    {
        QVERIFY(!dock.isEmpty());
        const QString clip_name = QFileInfo(queued().value(0)).fileName();
        // The dock's first button takes the focus; a key press clicks it.
        const QString title =
            QStringLiteral("^Vesk Clips - ") + QRegularExpression::escape(clip_name) + QLatin1Char('$');
        QStringList editors;
        act_until(
            "Space on the dock",
            [&] {
                if (!focus(dock))
                    return false;
                xdotool({QStringLiteral("key"), QStringLiteral("space")});
                return true;
            },
            [&] { return !(editors = wait_for_window(title, 1, 0)).isEmpty(); }, 20000);
        QCOMPARE(editors.size(), 1);
        editor = editors.value(0);
        const QRect window = window_rect(editor);

        // The preview: the clip's yellow and blue at the top of the editor. Paused, the
        // picture holds still. The pointer rests on the status bar, clear of the picture
        // and the buttons.
        auto preview_of = [&](const QImage& shot) {
            return shot.copy(window.left(), window.top(), window.width(), window.height() / 3);
        };
        auto rest_pointer = [&] {
            xdotool({QStringLiteral("mousemove"), QString::number(window.center().x()),
                     QString::number(window.bottom() - 4)});
        };
        rest_pointer();
        QImage first;
        QVERIFY(screenshot_until(
            QStringLiteral("obs_editor.png"),
            [&](const QImage& shot) {
                return white_blob(shot, window).isValid() &&
                       count_colour(preview_of(shot), Qt::yellow) > 200;
            },
            30000, &first));
        QThread::msleep(700);
        QCOMPARE(preview_of(screenshot(QStringLiteral("obs_editor_paused.png"))), preview_of(first));

        // Play is the white triangle, as a person finds it. It has been clicked once the
        // picture moves or the triangle gives way to Pause.
        const QRect play = white_blob(first, window);
        QImage playing;
        QVERIFY(act_until(
            "A click on Play",
            [&] {
                click_at(play.center());
                rest_pointer();
                return true;
            },
            [&] {
                const QImage shot = screenshot(QStringLiteral("obs_editor_playing_1.png"), false);
                playing = preview_of(shot);
                return white_blob(shot, window) != play || playing != preview_of(first);
            }));
        QImage later;
        QVERIFY(screenshot_until(
            QStringLiteral("obs_editor_playing_2.png"),
            [&](const QImage& shot) { return preview_of(shot) != playing; }, 30000, &later));
        QVERIFY(count_colour(preview_of(later), Qt::yellow) > 200);
    }

    void editor_at_obs_width_shows_the_inspector_panels()
    {
        // OBS's default window width, then a click on the clip in the timeline: the
        // inspector shows the clip's panels beside the preview, the transport and the
        // timeline. The screenshot is looked at for cut labels (the transport's speed
        // buttons once read "2!"); the editor's own test checks them under every theme.
        QVERIFY(!editor.isEmpty());
        xdotool({QStringLiteral("windowsize"), editor, QStringLiteral("1280"),
                 QStringLiteral("800")});
        QTRY_COMPARE_WITH_TIMEOUT(window_rect(editor).width(), 1280, 10000);
        QRect window = window_rect(editor);
        const QImage before = screenshot(QStringLiteral("obs_editor_1280.png"));
        // The clip on the timeline: the row with the most pixels of a clip's fill.
        const QColor fill(0x3a, 0x3a, 0x40);
        int best_row = -1, best_count = 0, best_x = 0;
        for (int y = window.top() + window.height() / 3; y < window.bottom(); ++y) {
            int count = 0, first = -1;
            for (int x = window.left(); x < window.right(); ++x) {
                const QColor c = before.pixelColor(x, y);
                if (std::abs(c.red() - fill.red()) <= 2 && std::abs(c.green() - fill.green()) <= 2 &&
                    std::abs(c.blue() - fill.blue()) <= 2) {
                    ++count;
                    if (first < 0)
                        first = x;
                }
            }
            if (count > best_count) {
                best_count = count;
                best_row = y;
                best_x = first;
            }
        }
        QVERIFY2(best_count > 30, qPrintable(QString::number(best_count)));
        const QRect inspector(window.left() + window.width() * 2 / 3, window.top(),
                              window.width() / 3, window.height() / 2);
        QVERIFY(act_until(
            "A click on the clip",
            [&] {
                click_at(QPoint(best_x + 10, best_row));
                return true;
            },
            [&] {
                return screenshot(QStringLiteral("obs_editor_inspector.png")).copy(inspector) !=
                       before.copy(inspector);
            }));
        window = window_rect(editor);
        QCOMPARE(window.width(), 1280);
    }

    void tools_menu_opens_the_settings_and_ok_saves_them()
    {
        QVERIFY(QFile::remove(obs->settings_file()));
        for (int round = 0; round < 2; ++round) {
            // Tools, then the last entry (ours).
            const QStringList dialogs = pick_last_menu_entry(
                x, QStringLiteral("t"), QStringLiteral("^Vesk Clips Settings$"));
            QCOMPARE(dialogs.size(), 1);
            if (round == 0) {
                // OK is the default button. A Return that was only slow closed the
                // dialog, which then takes no focus and no second press.
                const bool closed = act_until(
                    "Return in the settings dialog",
                    [&] {
                        if (!focus(dialogs.value(0)))
                            return false;
                        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
                        return true;
                    },
                    [&] {
                        return wait_for_window(QStringLiteral("^Vesk Clips Settings$"), 0, 0)
                            .isEmpty();
                    });
                QVERIFY(closed);
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(obs->settings_file()), 30000);
            }
        }
        // The second dialog stays open for the exit below.
    }

    void sigint_ends_obs_cleanly_and_saves_the_settings()
    {
        // Open here: the editor from the dock and a settings dialog.
        QVERIFY(!editor.isEmpty());
        const QString layout = obs->app_data_dir() + QStringLiteral("/vesk_clips/editor_layout.bin");
        QVERIFY(!QFile::exists(layout)); // written when the editor closes
        QVERIFY(QFile::remove(obs->settings_file()));
        QVERIFY(replay_buffer_active()); // for the stop at exit
        const QString log_before = obs->log_text();
        QCOMPARE(obs->interrupt(), 0);
        const QString log = obs->log_text();
        const QByteArray log_end = log.section(QLatin1Char('\n'), -60).toUtf8();
        // OBS 29's own handler closes windows inside the signal; ours defers it.
        QVERIFY(log.contains(QStringLiteral("[vesk-clips-plugin] SIGINT handled on the UI thread")));
        QVERIFY2(log.contains(QStringLiteral("[vesk-clips-plugin] stopping replay buffer on exit")),
                 log_end.constData());
        QVERIFY2(log.contains(QStringLiteral("[vesk-clips-plugin] unloading")), log_end.constData());
        QVERIFY(!log.contains(QStringLiteral("[vesk-clips] pipeline error")));
        // auto_update is off: no check ran, although OBS ran longer than its delay.
        QVERIFY(!log.contains(QStringLiteral("update available")));
        QVERIFY(!log.contains(QStringLiteral("up to date")));
        QVERIFY(!log.contains(QStringLiteral("update check failed")));
        QVERIFY(QFile::exists(obs->settings_file()));
        const QJsonObject saved = QJsonDocument::fromJson(read_all(obs->settings_file())).object();
        QCOMPARE(saved.value(QStringLiteral("auto_update")).toBool(true), false);
        QCOMPARE(saved.value(QStringLiteral("aliases_list")).toArray().size(), 2);
        // The editor closed as its close button would, keeping its layout.
        QVERIFY(QFileInfo(layout).size() > 8);
    }

    void killed_during_a_remux_the_clip_is_queued_and_finished_at_the_next_start()
    {
        // OBS again, with an ffmpeg that re-muxes at a crawl and says who it is.
        const QString slow = root + QStringLiteral("/slow-ffmpeg");
        const QString runs = root + QStringLiteral("/ffmpeg-runs.txt");
        QVERIFY(!write_script(slow, QStringLiteral("ffmpeg"),
                              "echo \"$$ $*\" >> '" + runs.toUtf8() +
                                  "'\ncase \"$*\" in *faststart.tmp*) exec /usr/bin/ffmpeg "
                                  "-readrate 0.01 \"$@\";; esac\nexec /usr/bin/ffmpeg \"$@\"\n")
                     .isEmpty());
        ObsOptions opt;
        opt.root = root;
        opt.recording_folder = rec;
        opt.module_path = QStringLiteral(VESK_PLUGIN_MODULE);
        opt.module_data_dir = QStringLiteral(VESK_PLUGIN_DATA);
        opt.path_prepend = slow;
        obs = std::make_unique<ObsInstance>(opt);
        QVERIFY2(obs->start(), qPrintable(obs->error()));
        QThread::msleep(2000);
        save_request();
        QVERIFY(obs->wait_for_log_count(QStringLiteral("[vesk-clips-plugin] enqueued: "), 1, 30000));
        const QString clip =
            obs->log_values(QStringLiteral("[vesk-clips-plugin] enqueued: ")).value(0);
        const QString temp = QFileInfo(clip).path() + QLatin1Char('/') +
                             QFileInfo(clip).completeBaseName() +
                             QStringLiteral(".faststart.tmp.mp4");
        // Queued before its re-mux, which now runs.
        QVERIFY(queued().contains(clip));
        qint64 remux = 0;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& line : QString::fromUtf8(read_all(runs)).split('\n'))
                    if (line.contains(QStringLiteral("faststart.tmp")))
                        remux = line.section(QLatin1Char(' '), 0, 0).toLongLong();
                return remux > 0;
            }(),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(temp), 20000);
        QVERIFY(!process_gone(remux));

        // OBS dies; its ffmpeg dies with it, leaving half a copy.
        ::kill(static_cast<pid_t>(obs->pid()), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(remux), 20000);
        QVERIFY(!moov_first(clip));
        obs.reset();

        // The next start removes the leftover and finishes the re-mux in place.
        opt.path_prepend.clear();
        obs = std::make_unique<ObsInstance>(opt);
        QVERIFY2(obs->start(), qPrintable(obs->error()));
        QTRY_VERIFY_WITH_TIMEOUT(moov_first(clip) && !QFile::exists(temp), 60000);
        QVERIFY(queued().contains(clip));
        QCOMPARE(stream_count(clip, QStringLiteral("v")), 1);
        QVERIFY(obs->log_text().contains(QStringLiteral("removed an interrupted re-mux of ") + clip));
        QCOMPARE(obs->interrupt(), 0);
    }
};

VESK_TEST_MAIN(TestObsReal)
#include "test_obs_real.moc"
