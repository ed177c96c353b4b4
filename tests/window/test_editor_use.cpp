// The editor window as a person uses it, on a real X server with real X input: the keys
// the transport's tooltips name, a clip dragged right after the press that selects it,
// the menus' mnemonics, every label and field hint whole at 1280x800 and 1920x1080, the
// ruler's labels zoomed out, the mixer's gain slider at 1280x800, every clip's waveform,
// the play button with nothing to play, and the order of the timeline's rows as tracks
// are added.
#include "media/preview/mpv_player.h"
#include "model/paths.h"
#include "model/project.h"
#include "tests/media/render_probes.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"
#include "tests/support/text_room.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/inspector_dock.h"
#include "widgets/project_bin_dock.h"
#include "widgets/timeline_widget.h"
#include "widgets/transport_bar.h"
#include "window/clip_editor_window.h"
#include "window/editor_settings_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

// X11 last: its macros (None, Bool) clash with Qt's names.
#include "tests/window/real_input.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

Project* project_of(ClipEditorWindow& w)
{
    return w.findChild<Project*>();
}

// Every shown label, check box and push button below `root` whose text is narrower than
// its width allows, as "class 'text' width/needed".
QStringList cut_texts(QWidget* root)
{
    QStringList cut;
    auto check = [&](QWidget* w, const QString& text, int extra) {
        if (!w->isVisible() || text.isEmpty())
            return;
        const int needed = w->fontMetrics().horizontalAdvance(text) + extra;
        if (w->width() < needed)
            cut << QStringLiteral("%1 '%2' %3/%4")
                       .arg(QString::fromLatin1(w->metaObject()->className()), text)
                       .arg(w->width())
                       .arg(needed);
    };
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->wordWrap() || l->textFormat() == Qt::RichText || l->text().contains('\n') ||
            l->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            continue;
        check(l, l->text(), 2 * l->margin());
    }
    for (QCheckBox* c : root->findChildren<QCheckBox*>())
        check(c, c->text(), 0);
    for (QPushButton* b : root->findChildren<QPushButton*>())
        check(b, QString(b->text()).remove(QLatin1Char('&')), 0);
    // The hint an empty line edit shows, in the room its style leaves for text.
    for (QLineEdit* e : root->findChildren<QLineEdit*>()) {
        if (!e->isVisible() || !e->text().isEmpty() || e->placeholderText().isEmpty())
            continue;
        const int room = line_edit_text_room(e);
        const int needed = e->fontMetrics().horizontalAdvance(e->placeholderText());
        if (room < needed)
            cut << QStringLiteral("QLineEdit placeholder '%1' %2/%3")
                       .arg(e->placeholderText())
                       .arg(room)
                       .arg(needed);
    }
    return cut;
}

// Columns of ruler label ink in the timeline's viewport as shot: runs of columns with
// text in the ruler band above the ticks, runs closer than 3 px joined (the glyphs of
// one label).
std::vector<std::pair<int, int>> ruler_label_runs(const QImage& shot, TimelineWidget* timeline)
{
    const QPoint origin = timeline->viewport()->mapTo(timeline->window(), QPoint(0, 0));
    const int band = timeline->view().ruler_height - 6; // the rows above the tick marks
    const QColor bg(0x25, 0x25, 0x26);
    auto ink = [&](int x) {
        for (int y = 0; y < band; ++y) {
            const QColor c = shot.pixelColor(origin + QPoint(x, y));
            if (std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) +
                    std::abs(c.blue() - bg.blue()) >
                60)
                return true;
        }
        return false;
    };
    std::vector<std::pair<int, int>> runs;
    for (int x = timeline->view().header_width; x < timeline->viewport()->width(); ++x) {
        if (!ink(x))
            continue;
        if (!runs.empty() && x - runs.back().second <= 3)
            runs.back().second = x;
        else
            runs.emplace_back(x, x);
    }
    return runs;
}

// Pixels of the waveform's colour inside clip box r of the timeline, right of the
// clip's label.
int waveform_pixels(const QImage& shot, TimelineWidget* timeline, const QRect& r,
                    const QString& label)
{
    const QPoint origin = timeline->viewport()->mapTo(timeline->window(), QPoint(0, 0));
    const int from = r.left() + 6 + timeline->fontMetrics().horizontalAdvance(label) + 4;
    const QColor wave(115, 125, 142); // (180, 200, 230) at alpha 120 over the clip's fill
    int n = 0;
    for (int x = from; x < r.right() - 2; ++x) {
        for (int y = r.top() + 3; y < r.bottom() - 2; ++y) {
            const QColor c = shot.pixelColor(origin + QPoint(x, y));
            n += std::abs(c.red() - wave.red()) + std::abs(c.green() - wave.green()) +
                     std::abs(c.blue() - wave.blue()) <
                 30;
        }
    }
    return n;
}

// The mnemonic letter of a menu text ("&File" → 'f'), or 0.
QChar mnemonic(const QString& text)
{
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return text[i + 1].toLower();
        }
    }
    return QChar();
}

// "menu: letter shared by A and B" for each clash among the actions of `actions`, and
// of every submenu below them.
void mnemonic_clashes(const QString& where, const QList<QAction*>& actions, QStringList* out)
{
    QHash<QChar, QString> seen;
    for (QAction* a : actions) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        const QChar m = mnemonic(a->text());
        if (!m.isNull()) {
            if (seen.contains(m))
                *out << QStringLiteral("%1: '%2' in %3 and %4").arg(where, m, seen[m], a->text());
            seen.insert(m, a->text());
        }
        if (a->menu())
            mnemonic_clashes(where + QLatin1String(" > ") + a->text(), a->menu()->actions(), out);
    }
}

// True when the play button, as grabbed from the screen, shows the play triangle: the
// column through the icon's middle is filled by the triangle and empty between the two
// bars of the pause icon.
bool shows_play_icon(QWidget& window, TransportBar* transport)
{
    auto* button = transport->findChild<QPushButton*>(QStringLiteral("primaryBtn"));
    if (!button)
        return false;
    const QImage shot = window.screen()->grabWindow(window.winId()).toImage();
    const QPoint centre = button->mapTo(&window, button->rect().center());
    const QColor icon(transport->play_icon_colour());
    int filled = 0;
    int total = 0;
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -3; dy <= 3; ++dy) {
            const QColor c = shot.pixelColor(centre + QPoint(dx, dy) * shot.devicePixelRatio());
            ++total;
            if (std::abs(c.red() - icon.red()) + std::abs(c.green() - icon.green()) +
                    std::abs(c.blue() - icon.blue()) <
                90)
                ++filled;
        }
    }
    return filled * 2 > total;
}

// The names of the timeline's rows from top to bottom, as "V1 V2 A1".
QString rows_top_to_bottom(TimelineWidget* timeline, const Project& p)
{
    std::vector<std::pair<int, QString>> rows;
    for (int i = 0; i < p.track_count(); ++i)
        rows.emplace_back(timeline->track_y(i), QString::fromStdString(p.tracks[size_t(i)].name));
    std::sort(rows.begin(), rows.end());
    QStringList names;
    for (const auto& row : rows)
        names << row.second;
    return names.join(QLatin1Char(' '));
}

// The name of the row each clip is drawn on, in clip order, "-" for a clip on no row.
QStringList rows_of_clips(TimelineWidget* timeline, const Project& p)
{
    QStringList rows;
    for (const ProjectClip& c : p.clips) {
        const int row = timeline->track_at_y(timeline->clip_rect(c).center().y());
        rows << (p.valid_track(row) ? QString::fromStdString(p.tracks[size_t(row)].name)
                                    : QStringLiteral("-"));
    }
    return rows;
}

// Answers the next Add Track box with `kind` ("Video" or "Audio") through the menu.
void add_track_from_menu(ClipEditorWindow& w, const QString& kind)
{
    when_modal([kind](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        QVERIFY(box);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == kind)
                b->click();
    });
    find_action(w, QStringLiteral("Add &Track..."))->trigger();
}

} // namespace

class TestEditorUse : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString clip; // 1280x720, 4 s
    std::unique_ptr<ClipEditorWindow> window;

    ClipEditorWindow& open_window(QSize size)
    {
        window = std::make_unique<ClipEditorWindow>(to_path(clip), nullptr);
        show_active(*window, size);
        return *window;
    }

    void save_screenshot(QWidget& w, const QString& name)
    {
        QDir().mkpath(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots"));
        const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
        QVERIFY(shot.save(QStringLiteral(VESK_TEST_OUTPUT_DIR "/screenshots/") + name));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        clip = tmp.filePath(QStringLiteral("match one.mp4"));
        QVERIFY(make_test_clip(clip, 4.0, 1280, 720, 30.0, 30, 1));
    }

    void cleanup() { window.reset(); }

    // Each key does what its button does, window-wide, except in a focused text field
    // or spin box, which gets the key itself.
    void transport_keys_data()
    {
        QTest::addColumn<int>("keysym");
        QTest::addColumn<QString>("focus"); // "timeline", "button", "text", "spin"
        QTest::addColumn<QByteArray>("signal");
        QTest::addColumn<bool>("fires");
        const struct
        {
            int sym;
            const char* name;
            const char* signal;
        } keys[] = {
            {XK_space, "space", SIGNAL(play_pause())},
            {XK_comma, "comma", SIGNAL(frame_back())},
            {XK_period, "period", SIGNAL(frame_forward())},
            {XK_i, "i", SIGNAL(mark_in())},
            {XK_o, "o", SIGNAL(mark_out())},
            {XK_bracketleft, "[", SIGNAL(prev_keyframe())},
            {XK_bracketright, "]", SIGNAL(next_keyframe())},
        };
        for (const auto& k : keys)
            QTest::addRow("%s on the timeline", k.name)
                << k.sym << "timeline" << QByteArray(k.signal) << true;
        QTest::newRow("space on the split button")
            << int(XK_space) << "button" << QByteArray(SIGNAL(play_pause())) << true;
        QTest::newRow("space in the text field")
            << int(XK_space) << "text" << QByteArray(SIGNAL(play_pause())) << false;
        QTest::newRow("i in the text field")
            << int(XK_i) << "text" << QByteArray(SIGNAL(mark_in())) << false;
        QTest::newRow("period in a spin box")
            << int(XK_period) << "spin" << QByteArray(SIGNAL(frame_forward())) << false;
        QTest::newRow("space in a spin box")
            << int(XK_space) << "spin" << QByteArray(SIGNAL(play_pause())) << false;
    }
    void transport_keys()
    {
        QFETCH(int, keysym);
        QFETCH(QString, focus);
        QFETCH(QByteArray, signal);
        QFETCH(bool, fires);
        ClipEditorWindow& w = open_window(QSize(1280, 800));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        auto* inspector = w.findChild<InspectorDock*>();
        auto* transport = w.findChild<TransportBar*>();
        QLineEdit* text_field = nullptr;
        if (focus == QLatin1String("text")) {
            ProjectClip t;
            t.kind = ClipKindText;
            t.t_out = 3.0;
            t.text_overlay.text = "Hi";
            p->append_clip(t);
            inspector->on_clip_selected(p->clip_count() - 1);
            text_field = inspector->findChild<QLineEdit*>();
            QVERIFY(text_field);
            text_field->setFocus();
            text_field->setCursorPosition(2);
        } else if (focus == QLatin1String("spin")) {
            inspector->on_clip_selected(0);
            QSpinBox* spin = inspector->findChild<QSpinBox*>();
            QVERIFY(spin);
            spin->setFocus();
        } else if (focus == QLatin1String("button")) {
            QPushButton* split = nullptr;
            for (QPushButton* b : transport->findChildren<QPushButton*>())
                if (b->text() == QLatin1String("Split"))
                    split = b;
            QVERIFY(split);
            split->setFocus();
        } else {
            w.findChild<TimelineWidget*>()->setFocus();
        }
        QTRY_VERIFY(QApplication::focusWidget());
        QSignalSpy spy(transport, signal.constData());
        const int steps = p->undo_stack.count();
        RealInput x;
        QVERIFY(x.display);
        x.key(static_cast<KeySym>(keysym));
        if (fires)
            QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 5000);
        else
            QCOMPARE(spy.count(), 0);
        if (text_field && keysym == XK_space)
            QCOMPARE(text_field->text(), QStringLiteral("Hi "));
        if (text_field && keysym == XK_i)
            QCOMPARE(text_field->text(), QStringLiteral("Hii"));
        if (!fires)
            QCOMPARE(p->undo_stack.count(), steps);
    }

    // The press that selects a clip changes no dock's width, so the clip dropped lands
    // where the pointer puts it (within one pixel's time).
    void a_drag_after_a_fresh_selection_lands_under_the_pointer()
    {
        ClipEditorWindow& w = open_window(QSize(1280, 800));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        find_action(w, QStringLiteral("Snap to keyframes"))->trigger(); // off
        Project* p = project_of(w);
        auto* timeline = w.findChild<TimelineWidget*>();
        auto* inspector = w.findChild<InspectorDock*>();
        auto* bin = w.findChild<QDockWidget*>(QStringLiteral("projectBinDock"));
        timeline->selection.clear();
        Q_EMIT timeline->clip_selected(-1);
        QTest::qWait(200);
        const int inspector_width = inspector->width();
        const int bin_width = bin ? bin->width() : -1;
        const QPoint central = w.centralWidget()->mapTo(&w, QPoint(0, 0));

        const ProjectClip& c = p->clips[0];
        const QRect r = timeline->clip_rect(c);
        QVERIFY2(r.width() > 20, "the clip is not on screen");
        const QPoint press(r.left() + r.width() / 2, r.center().y());
        const double target = 9.0;
        const QPoint drop(timeline->time_to_x(target) + (press.x() - r.left()), press.y());
        QVERIFY2(drop.x() < timeline->viewport()->width() - 10, "the drop point is off screen");

        RealInput x;
        QVERIFY(x.display);
        x.move(timeline->viewport()->mapToGlobal(press));
        x.button(true);
        QTRY_VERIFY(timeline->selection.count(0) == 1);
        QTest::qWait(200); // the selection reaches the inspector and the layout
        for (int i = 1; i <= 12; ++i)
            x.move(timeline->viewport()->mapToGlobal(press + (drop - press) * i / 12));
        x.button(false);
        QTest::qWait(200);

        QCOMPARE(inspector->width(), inspector_width);
        if (bin)
            QCOMPARE(bin->width(), bin_width);
        QCOMPARE(w.centralWidget()->mapTo(&w, QPoint(0, 0)), central);
        const double pixel = 1.0 / timeline->zoom();
        QVERIFY2(std::abs(p->clips[0].timeline_start - target) <= pixel + 1e-9,
                 qPrintable(QStringLiteral("landed at %1 s, dropped at %2 s")
                                .arg(p->clips[0].timeline_start)
                                .arg(target)));

        // Deselecting moves nothing either.
        Q_EMIT timeline->clip_selected(-1);
        QTest::qWait(200);
        QCOMPARE(inspector->width(), inspector_width);
        QCOMPARE(w.centralWidget()->mapTo(&w, QPoint(0, 0)), central);
    }

    // Importing into an empty project takes the "Empty project" hint off the status line.
    void the_empty_project_hint_goes_with_the_first_clip()
    {
        ClipEditorWindow w(std::filesystem::path(), nullptr);
        w.show();
        QVERIFY(status_text(w).startsWith(QStringLiteral("Empty project")));
        auto* bin = w.findChild<ProjectBinDock*>();
        QVERIFY(bin);
        QVERIFY(bin->import_file(to_path(clip)));
        QTRY_VERIFY_WITH_TIMEOUT(project_of(w)->clip_count() == 1, 30000);
        QVERIFY2(!status_text(w).startsWith(QStringLiteral("Empty project")),
                 qPrintable(status_text(w)));
    }

    // With no clip loaded nothing plays, so the play button shows Play: at a start
    // without a clip, after Play is pressed with nothing to play, and after New Project
    // or closing the last clip while a clip played.
    void play_button_with_nothing_to_play_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("start without a clip") << "start";
        QTest::newRow("play pressed without a clip") << "play pressed";
        QTest::newRow("new project while playing") << "new project";
        QTest::newRow("last clip closed while playing") << "last clip closed";
    }
    void play_button_with_nothing_to_play()
    {
        QFETCH(QString, how);
        const bool with_clip = how == QLatin1String("new project") ||
                               how == QLatin1String("last clip closed");
        if (with_clip) {
            open_window(QSize(1280, 800));
        } else {
            window = std::make_unique<ClipEditorWindow>(std::filesystem::path(), nullptr);
            window->resize(1280, 800);
            window->move(0, 0);
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        }
        ClipEditorWindow& w = *window;
        auto* transport = w.findChild<TransportBar*>();
        auto* play = transport->findChild<QPushButton*>(QStringLiteral("primaryBtn"));
        QVERIFY(play);
        Project* p = project_of(w);

        if (with_clip) {
            QVERIFY(wait_status(w, QStringLiteral("Imported ")));
            auto* player = w.findChild<MpvPlayer*>();
            QVERIFY(player);
            QTRY_VERIFY_WITH_TIMEOUT(player->duration() > 0.0, 20000); // the clip is shown
            QTest::mouseClick(play, Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!shows_play_icon(w, transport), 20000); // the pause icon
            if (how == QLatin1String("new project")) {
                find_action(w, QStringLiteral("&New Project"))->trigger();
            } else {
                auto* timeline = w.findChild<TimelineWidget*>();
                timeline->selection = {0};
                Q_EMIT timeline->clip_selected(0);
                find_action(w, QStringLiteral("&Delete Selected Clip"))->trigger();
            }
            QCOMPARE(p->clip_count(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(shows_play_icon(w, transport), 20000);
        }
        if (how != QLatin1String("start"))
            QTest::mouseClick(play, Qt::LeftButton); // Play with nothing to play

        // The player settles (libmpv reports its state late): Play throughout.
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 2000) {
            QVERIFY2(shows_play_icon(w, transport),
                     qPrintable(QStringLiteral("pause shown after %1 ms").arg(held.elapsed())));
            QVERIFY(!transport->is_playing());
            QTest::qWait(100);
        }
        save_screenshot(w, QStringLiteral("play_button_%1.png").arg(QString(how).replace(' ', '_')));
    }

    // Add Track > Video puts the new track after the last video track: the video rows stay
    // together above the audio rows, V1 on top as before. Every clip stays on its row
    // through undo, redo, save and reopen.
    void added_video_tracks_stay_above_audio_tracks_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("videos");
        QTest::addColumn<QString>("rows");
        QTest::newRow("V1 A1, video once") << "V1 A1" << 1 << "V1 V2 A1";
        QTest::newRow("V1 A1, video twice") << "V1 A1" << 2 << "V1 V2 V3 A1";
        QTest::newRow("V1 A1 A2, video once") << "V1 A1 A2" << 1 << "V1 V2 A1 A2";
        QTest::newRow("V1 A1 A2, video twice") << "V1 A1 A2" << 2 << "V1 V2 V3 A1 A2";
    }
    void added_video_tracks_stay_above_audio_tracks()
    {
        QFETCH(QString, start);
        QFETCH(int, videos);
        QFETCH(QString, rows);
        ClipEditorWindow& w = open_window(QSize(1280, 800));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        auto* timeline = w.findChild<TimelineWidget*>();
        if (start.endsWith(QLatin1String("A2")))
            add_track_from_menu(w, QStringLiteral("Audio"));
        QCOMPARE(rows_top_to_bottom(timeline, *p), start);

        // A clip on every track: the opened clip on V1, a copy on each other track.
        auto put_clip_on = [&](int track) {
            ProjectClip c = p->clips[0];
            c.label = "on " + p->tracks[size_t(track)].name;
            c.track_idx = track;
            c.link_group = 0;
            c.timeline_start = 4.5 + track;
            p->add_clip(c, QStringLiteral("Drop Clip"));
        };
        for (int i = 1; i < p->track_count(); ++i)
            put_clip_on(i);
        const QStringList clip_rows = rows_of_clips(timeline, *p);
        QCOMPARE(clip_rows.join(' '), start);

        const int steps = p->undo_stack.count();
        for (int i = 0; i < videos; ++i)
            add_track_from_menu(w, QStringLiteral("Video"));
        QCOMPARE(p->undo_stack.count(), steps + videos);
        // The new tracks get clips too, so every track holds one.
        for (int i = 0; i < p->track_count(); ++i) {
            const auto on = std::count_if(p->clips.begin(), p->clips.end(),
                                          [i](const ProjectClip& c) { return c.track_idx == i; });
            if (on == 0)
                put_clip_on(i);
        }
        QTest::qWait(300); // the repaint, for the screenshot
        QCOMPARE(rows_top_to_bottom(timeline, *p), rows);
        QCOMPARE(rows_of_clips(timeline, *p).mid(0, clip_rows.size()), clip_rows);
        const QStringList all_rows = rows_of_clips(timeline, *p);
        save_screenshot(w, QStringLiteral("tracks_%1_plus_%2_video.png")
                               .arg(QString(start).replace(' ', '_'))
                               .arg(videos));

        // Undo takes the clips and tracks away again in turn; redo puts them back.
        const int added = p->undo_stack.count() - steps;
        for (int i = 0; i < added; ++i)
            find_action(w, QStringLiteral("&Undo"))->trigger();
        QCOMPARE(rows_top_to_bottom(timeline, *p), start);
        QCOMPARE(rows_of_clips(timeline, *p), clip_rows);
        for (int i = 0; i < added; ++i)
            find_action(w, QStringLiteral("&Redo"))->trigger();
        QCOMPARE(rows_top_to_bottom(timeline, *p), rows);
        QCOMPARE(rows_of_clips(timeline, *p), all_rows);

        // Saved and opened again: the same rows, each clip on its own.
        const QString file = tmp.filePath(QStringLiteral("tracks %1.veskproj").arg(QTest::currentDataTag()));
        w.save_project_as(to_path(file));
        find_action(w, QStringLiteral("&New Project"))->trigger();
        QCOMPARE(p->clip_count(), 0);
        w.open_project_file(to_path(file));
        QVERIFY(wait_status(w, QStringLiteral("Loaded <- ")));
        QCOMPARE(rows_top_to_bottom(timeline, *p), rows);
        QCOMPARE(rows_of_clips(timeline, *p), all_rows);
    }

    // A file stored with V2 after A1 opens with V1 and V2 together above A1, and the
    // render still draws V2 over V1.
    void an_older_file_opens_with_video_tracks_together()
    {
        const QString below = tmp.filePath(QStringLiteral("below.mp4"));
        const QString above = tmp.filePath(QStringLiteral("above.mp4"));
        QVERIFY(make_color_clip(below, 3.0, QStringLiteral("blue"), 1280, 720, 30.0));
        QVERIFY(make_color_clip(above, 3.0, QStringLiteral("red"), 1920, 1080, 60.0));
        auto clip_on = [](const QString& source, int track, double t_out, const char* label) {
            return QJsonObject{{"source", source}, {"label", label}, {"t_in", 0},
                               {"t_out", t_out},   {"track_idx", track}, {"timeline_start", 0}};
        };
        const QJsonObject stored{
            {"version", 2},
            {"canvas_w", 1280},
            {"canvas_h", 720},
            {"canvas_fps", 30},
            {"tracks",
             QJsonArray{QJsonObject{{"kind", "video"}, {"name", "V1"}},
                        QJsonObject{{"kind", "audio"}, {"name", "A1"}, {"volume_pct", 80}},
                        QJsonObject{{"kind", "video"}, {"name", "V2"}}}},
            {"clips", QJsonArray{clip_on(below, 0, 2.0, "below"), clip_on(above, 2, 1.0, "above"),
                                 clip_on(below, 1, 2.0, "sound")}}};
        const QString file = tmp.filePath(QStringLiteral("older.veskproj"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(stored).toJson());
        f.close();

        window = std::make_unique<ClipEditorWindow>(std::filesystem::path(), nullptr);
        ClipEditorWindow& w = *window;
        w.resize(1280, 800);
        w.move(0, 0);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.open_project_file(to_path(file));
        QVERIFY(wait_status(w, QStringLiteral("Loaded <- ")));
        Project* p = project_of(w);
        auto* timeline = w.findChild<TimelineWidget*>();
        QCOMPARE(rows_top_to_bottom(timeline, *p), QStringLiteral("V1 V2 A1"));
        QCOMPARE(rows_of_clips(timeline, *p).join(' '), QStringLiteral("V1 V2 A1"));
        QCOMPARE(p->tracks[2].volume_pct, 80);
        QTest::qWait(300); // the repaint
        save_screenshot(w, QStringLiteral("tracks_older_file.png"));

        const QString out = tmp.filePath(QStringLiteral("layers.mp4"));
        w.render_project_to(to_path(out));
        QVERIFY(wait_status(w, QStringLiteral("Rendered -> "), render_progress(out)));
        // V2's red clip covers V1's blue one for its second; then V1 shows.
        const Rgb top = probe_pixel(out, 0.5, 640, 360);
        QVERIFY2(top.near(255, 0, 0), qPrintable(QStringLiteral("%1,%2,%3").arg(top.r).arg(top.g).arg(top.b)));
        const Rgb after = probe_pixel(out, 1.5, 640, 360);
        QVERIFY2(after.near(0, 0, 255),
                 qPrintable(QStringLiteral("%1,%2,%3").arg(after.r).arg(after.g).arg(after.b)));
    }

    // The Editor Settings dialog fits a 1280x800 screen whole: no scrolling, every label
    // whole.
    void editor_settings_fit_800_pixels()
    {
        EditorSettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(100);
        QVERIFY2(dialog.frameGeometry().height() <= 800 - 40,
                 qPrintable(QStringLiteral("%1 px high").arg(dialog.frameGeometry().height())));
        auto* scroll = dialog.findChild<QScrollArea*>();
        QVERIFY(scroll);
        QVERIFY2(!scroll->verticalScrollBar()->isVisible(), "the dialog needs scrolling");
        const QStringList cut = cut_texts(&dialog);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        save_screenshot(dialog, QStringLiteral("editor_settings.png"));
    }

    // Zoomed out with Ctrl+wheel to about 15 px a second on a 2-minute timeline, the
    // ruler's labels stand apart: none runs into the next.
    void ruler_labels_stand_apart_when_zoomed_out()
    {
        ClipEditorWindow& w = open_window(QSize(1280, 800));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        ProjectClip late = p->clips[0];
        late.timeline_start = 116.0;
        p->add_clip(late, QStringLiteral("Drop Clip"));
        auto* timeline = w.findChild<TimelineWidget*>();
        RealInput x;
        QVERIFY(x.display);
        const QRect lanes = timeline->viewport()->rect().adjusted(
            timeline->view().header_width, timeline->view().ruler_height, 0, 0);
        x.move(timeline->viewport()->mapToGlobal(lanes.center()));
        x.wheel(-7, {XK_Control_L}); // 30 px/s shrunk by 1.1 seven times
        QTRY_VERIFY2(std::abs(timeline->zoom() - 15.4) < 0.2,
                     qPrintable(QStringLiteral("zoom %1 px/s").arg(timeline->zoom())));
        QTest::qWait(300); // the repaint
        const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
        save_screenshot(w, QStringLiteral("ruler_15_px_per_second.png"));

        // "120s" is the widest label a tick can show here.
        const int widest = timeline->fontMetrics().horizontalAdvance(QStringLiteral("120s"));
        const auto runs = ruler_label_runs(shot, timeline);
        QVERIFY2(runs.size() >= 4, qPrintable(QStringLiteral("%1 labels seen").arg(runs.size())));
        for (const auto& run : runs) {
            const int width = run.second - run.first + 1;
            QVERIFY2(width <= widest + 1,
                     qPrintable(QStringLiteral("labels run together at x %1..%2 (%3 px, a label "
                                               "is at most %4 px)")
                                    .arg(run.first)
                                    .arg(run.second)
                                    .arg(width)
                                    .arg(widest)));
        }
    }

    // The mixer docked under the inspector at 1280x800 leaves its gain slider room to be
    // dragged.
    void mixer_slider_has_room_at_1280x800()
    {
        ClipEditorWindow& w = open_window(QSize(1280, 800));
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        find_action(w, QStringLiteral("Audio Mixer"))->trigger();
        auto* mixer = w.findChild<QDockWidget*>(QStringLiteral("audioMixerDock"));
        QVERIFY(mixer);
        QTRY_VERIFY(mixer->isVisible());
        QTest::qWait(300);
        save_screenshot(w, QStringLiteral("mixer_1280x800.png"));
        QVERIFY(!mixer->isFloating());
        auto* slider = mixer->findChild<QSlider*>();
        QVERIFY(slider);
        QVERIFY2(slider->height() >= 120,
                 qPrintable(QStringLiteral("the gain slider is %1 px high").arg(slider->height())));
        for (QWidget* below : {static_cast<QWidget*>(mixer->findChild<QSpinBox*>()),
                               static_cast<QWidget*>(mixer->findChild<QCheckBox*>())}) {
            QVERIFY(below && below->isVisible());
            const QRect r(below->mapTo(mixer, QPoint(0, 0)), below->size());
            QVERIFY2(mixer->rect().contains(r), "a control of the strip is cut off");
        }
        const QStringList cut = cut_texts(&w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
    }

    // Every clip with sound shows its waveform on the timeline, however it came in:
    // opened from the command line, in a project opened in a new window, imported.
    void every_clip_shows_its_waveform_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("opened from the command line") << "command line";
        QTest::newRow("in a project opened again") << "project";
        QTest::newRow("imported") << "import";
    }
    void every_clip_shows_its_waveform()
    {
        QFETCH(QString, how);
        if (how == QLatin1String("command line")) {
            open_window(QSize(1280, 800));
            QVERIFY(wait_status(*window, QStringLiteral("Imported ")));
        } else {
            std::filesystem::path file;
            if (how == QLatin1String("project")) {
                // Written by another window, which then goes.
                ClipEditorWindow first(to_path(clip), nullptr);
                QVERIFY(wait_status(first, QStringLiteral("Imported ")));
                file = to_path(tmp.filePath(QStringLiteral("with sound.veskproj")));
                first.save_project_as(file);
                QVERIFY(wait_status(first, QStringLiteral("Saved")));
            }
            window = std::make_unique<ClipEditorWindow>(std::filesystem::path(), nullptr);
            show_active(*window, QSize(1280, 800));
            if (file.empty())
                QVERIFY(window->findChild<ProjectBinDock*>()->import_file(to_path(clip)));
            else
                window->open_project_file(file);
        }
        ClipEditorWindow& w = *window;
        Project* p = project_of(w);
        QTRY_COMPARE_WITH_TIMEOUT(p->clip_count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!p->clips[0].waveform_peaks.empty(), 30000);
        auto* timeline = w.findChild<TimelineWidget*>();
        QTest::qWait(300); // the repaint
        const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
        save_screenshot(w, QStringLiteral("waveform_%1.png").arg(QString(how).replace(' ', '_')));
        const int pixels = waveform_pixels(shot, timeline, timeline->clip_rect(p->clips[0]),
                                           QString::fromStdString(p->clips[0].label));
        QVERIFY2(pixels >= 60, qPrintable(QStringLiteral("%1 waveform pixels").arg(pixels)));
    }

    void mnemonics_are_unique_in_every_menu()
    {
        ClipEditorWindow w(std::filesystem::path(), nullptr);
        QStringList clashes;
        mnemonic_clashes(QStringLiteral("menu bar"), w.menuBar()->actions(), &clashes);
        for (QAction* a : w.menuBar()->actions()) {
            if (a->menu())
                mnemonic_clashes(a->text(), a->menu()->actions(), &clashes);
        }
        QVERIFY2(clashes.isEmpty(), qPrintable(clashes.join(QStringLiteral("; "))));
    }

    // Every label whole with each panel shown, at both window sizes; screenshots kept.
    void labels_whole_at_common_sizes_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("1280x800") << QSize(1280, 800);
        QTest::newRow("1920x1080") << QSize(1920, 1080);
    }
    void labels_whole_at_common_sizes()
    {
        QFETCH(QSize, size);
        ClipEditorWindow& w = open_window(size);
        QVERIFY(wait_status(w, QStringLiteral("Imported ")));
        Project* p = project_of(w);
        ProjectClip t;
        t.kind = ClipKindText;
        t.t_out = 3.0;
        t.text_overlay.text = "Title";
        p->append_clip(t);
        auto* inspector = w.findChild<InspectorDock*>();
        const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        const struct
        {
            const char* name;
            std::function<void()> show;
        } panels[] = {
            {"placeholder", [&] { inspector->on_clip_selected(-1); }},
            {"video", [&] { inspector->on_clip_selected(0); }},
            {"text", [&] { inspector->on_clip_selected(1); }},
            {"track", [&] { inspector->on_track_selected(0); }},
        };
        for (const auto& panel : panels) {
            panel.show();
            QTest::qWait(300);
            const QStringList cut = cut_texts(&w);
            QVERIFY2(cut.isEmpty(), qPrintable(tag + QLatin1Char(' ') + QLatin1String(panel.name) +
                                               QLatin1String(": ") + cut.join(QStringLiteral("; "))));
            save_screenshot(w, QStringLiteral("editor_%1_%2.png").arg(tag, QLatin1String(panel.name)));
        }
    }
};

VESK_TEST_GUI_MAIN(TestEditorUse)
#include "test_editor_use.moc"
