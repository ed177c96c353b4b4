/*
 * Tests InspectorDock: which panel a clip or track selection shows, how each numeric row turns a
 * model value into an integer spin/slider value and back, and that each user edit becomes exactly
 * one labelled undo step. Changes that arrive from elsewhere (undo, redo, set_clip, or a direct
 * change followed by changed()) must refresh the shown controls in place and push nothing. The
 * free functions shown_row_value, committed_field and local_time are tested directly from data
 * tables. The widget tests use a Fixture that binds a dock to a two-clip project with a playhead
 * the test can move. The kRows table drives the per-row checks of range, commit, undo and redo.
 */
#include "model/paths.h"
#include "model/project.h"
#include "model/project_json.h"
#include "tests/support/test_env.h"
#include "tests/widgets/dock_test_helpers.h"
#include "widgets/inspector_dock.h"
#include "widgets/inspector_helpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <limits>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

// Keyframes added at this playhead land at local time 7 − 5 = 2.0, which keyframe_buttons expects.
constexpr double kPlayhead = 7.0; // 2 s into the video clip, which starts at 5 s

// Starts at 5 s on the timeline with 11.5 − 1.0 = 10.5 s of source, which the "Duration: 10.50 s"
// label in source_group_shows_name_and_times reflects.
ProjectClip video_clip()
{
    ProjectClip c;
    c.source = "/media/recordings/clip one.mp4";
    c.t_in = 1.0;
    c.t_out = 11.5;
    c.label = "clip one";
    c.timeline_start = 5.0;
    return c;
}

// Three seconds of text with every other field at its default. It becomes clip 1, the panel 't'
// rows are found on.
ProjectClip text_clip()
{
    ProjectClip c;
    c.kind = ClipKindText;
    c.t_out = 3.0;
    c.text_overlay.text = "Hello";
    return c;
}

// A project with V1, A1, a video clip (0) and a text clip (1) shown in an inspector.
struct Fixture
{
    Project project;
    InspectorDock dock;
    double playhead = kPlayhead;

    Fixture()
    {
        project.append_clip(video_clip());
        project.append_clip(text_clip());
        dock.set_project(&project);
        // The provider reads the playhead member at each call, so a test can move the playhead
        // between clicks. Because the lambda captures this, the fixture must stay where it was
        // built.
        dock.time_provider = [this] { return playhead; };
        dock.resize(420, 900);
    }
    const ProjectClip& clip(int i) const { return project.clips[static_cast<size_t>(i)]; }
    // settle runs the deferred deletion of the previous panel. Without it, find_label could still
    // find the old panel's widgets.
    void select_clip(int i)
    {
        dock.on_clip_selected(i);
        settle();
    }
    void select_track(int i)
    {
        dock.on_track_selected(i);
        settle();
    }
    QWidget* row(const QString& caption, int nth = 0) { return find_row(&dock, caption, nth); }
    // Names the shown panel by the placeholder label or the first group box with a known title,
    // and returns "empty" when none of them is present.
    QString shown_panel()
    {
        if (find_label(&dock, QStringLiteral("Select a clip to edit its properties.")))
            return QStringLiteral("placeholder");
        for (auto* g : dock.findChildren<QGroupBox*>()) {
            if (g->title() == QStringLiteral("Source"))
                return QStringLiteral("video");
            if (g->title() == QStringLiteral("Text"))
                return QStringLiteral("text");
            if (g->title() == QStringLiteral("Track"))
                return QStringLiteral("track");
        }
        return QStringLiteral("empty");
    }
};

// Every numeric row of the three panels: where it is, its range, a value to type, the
// field the commit writes and the undo label.
struct RowCase
{
    // The panel letter picks the selection made before the row is looked up.
    char panel; // 'v' video clip, 't' text clip, 'k' track
    const char* caption;
    // Chooses among rows with the same caption in creation order; "  R", "  G" and "  B" appear
    // once each for lift (0), gamma (1) and gain (2).
    int nth;
    int min;
    int max;
    int typed;
    // The field value after committing typed. For x100 rows this is typed / 100, for example 29 →
    // 0.29.
    double expected;
    double (*field)(const Project&);
    const char* label;
};

// Each macro gives a captureless lambda, which converts to the plain function pointer that
// RowCase::field holds.
#define CLIP0(expr) [](const Project& p) -> double { return p.clips[0].expr; }
#define CLIP1(expr) [](const Project& p) -> double { return p.clips[1].expr; }
#define TRACK0(expr) [](const Project& p) -> double { return p.tracks[0].expr; }

// One entry per numeric row across the three panels. Each test that walks this table builds a
// fresh Fixture for every entry, so each starts with an empty undo stack.
const RowCase kRows[] = {
    {'v', "Pos X (px)", 0, -1920, 1920, -640, -640, CLIP0(transform.pos_x), "Edit Position X"},
    {'v', "Pos Y (px)", 0, -1080, 1080, 333, 333, CLIP0(transform.pos_y), "Edit Position Y"},
    {'v', "Scale X x100", 0, 1, 400, 29, 0.29, CLIP0(transform.scale_x), "Edit Scale X"},
    {'v', "Scale Y x100", 0, 1, 400, 250, 2.5, CLIP0(transform.scale_y), "Edit Scale Y"},
    {'v', "Rotation (deg)", 0, -180, 180, -45, -45, CLIP0(transform.rotation_deg), "Edit Rotation"},
    {'v', "Opacity x100", 0, 0, 100, 35, 0.35, CLIP0(transform.opacity), "Edit Opacity"},
    {'v', "Z-order", 0, -10, 10, -3, -3, CLIP0(transform.z_order), "Edit Z"},
    {'v', "Brightness x100", 0, -100, 100, -25, -0.25, CLIP0(effects.brightness),
     "Edit Brightness"},
    {'v', "Contrast x100", 0, 0, 200, 115, 1.15, CLIP0(effects.contrast), "Edit Contrast"},
    {'v', "Saturation x100", 0, 0, 300, 7, 0.07, CLIP0(effects.saturation), "Edit Saturation"},
    {'v', "Scale H (px)", 0, 0, 2160, 720, 720, CLIP0(effects.scale_h), "Edit Scale H"},
    {'v', "  R", 0, -100, 100, 40, 40, CLIP0(effects.lift_r), "Edit Lift R"},
    {'v', "  G", 0, -100, 100, -40, -40, CLIP0(effects.lift_g), "Edit Lift G"},
    {'v', "  B", 0, -100, 100, 1, 1, CLIP0(effects.lift_b), "Edit Lift B"},
    {'v', "  R", 1, 10, 400, 10, 0.1, CLIP0(effects.gamma_r), "Edit Gamma R"},
    {'v', "  G", 1, 10, 400, 123, 1.23, CLIP0(effects.gamma_g), "Edit Gamma G"},
    {'v', "  B", 1, 10, 400, 400, 4.0, CLIP0(effects.gamma_b), "Edit Gamma B"},
    {'v', "  R", 2, 10, 400, 55, 0.55, CLIP0(effects.gain_r), "Edit Gain R"},
    {'v', "  G", 2, 10, 400, 199, 1.99, CLIP0(effects.gain_g), "Edit Gain G"},
    {'v', "  B", 2, 10, 400, 301, 3.01, CLIP0(effects.gain_b), "Edit Gain B"},
    {'v', "  Temp", 0, -100, 100, 80, 80, CLIP0(effects.temperature), "Edit Temperature"},
    {'v', "  Tint", 0, -100, 100, -80, -80, CLIP0(effects.tint), "Edit Tint"},
    {'v', "Duration x100s", 0, 0, 200, 125, 1.25, CLIP0(transition_dur), "Edit Trans Dur"},
    {'t', "Font size", 0, 8, 200, 96, 96, CLIP1(text_overlay.font_size), "Edit Font Size"},
    {'t', "Border w", 0, 0, 20, 4, 4, CLIP1(text_overlay.border_w), "Edit Border"},
    {'k', "Row height", 0, 24, 80, 64, 64, TRACK0(height_px), "Track Height"},
};

void select_panel(Fixture& f, char panel)
{
    if (panel == 'v')
        f.select_clip(0);
    else if (panel == 't')
        f.select_clip(1);
    else
        f.select_track(0);
}

// One wheel notch downward (−120), sent at the widget's centre.
QWheelEvent wheel_at(QWidget* w)
{
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    return QWheelEvent(local, w->mapToGlobal(local.toPoint()), QPoint(), QPoint(0, -120),
                       Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
}

// QVERIFY only returns from this helper, so a failed open leaves the calling test running without
// the file.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestInspector : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The row shows the field (times 100 when scaled), clamped to the row's range and then
    // rounded. Examples: 1e308 × 100 overflows to infinity and shows the maximum, 400; NaN counts
    // as 0, so it shows 0 in −100..100 but 10 in 10..400; −12.5 rounds away from zero to −13.
    void shown_value_is_clamped_then_rounded_data()
    {
        QTest::addColumn<double>("field");
        QTest::addColumn<bool>("times_100");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("shown");
        QTest::newRow("0.29 x100") << 0.29 << true << 1 << 400 << 29;
        QTest::newRow("1.15 x100") << 1.15 << true << 0 << 300 << 115;
        QTest::newRow("-0.25 x100") << -0.25 << true << -100 << 100 << -25;
        QTest::newRow("pos -3000") << -3000.0 << false << -1920 << 1920 << -1920;
        QTest::newRow("1e308 x100") << 1e308 << true << 1 << 400 << 400;
        QTest::newRow("-1e308") << -1e308 << false << -1080 << 1080 << -1080;
        QTest::newRow("int max") << 2147483647.0 << false << 8 << 200 << 200;
        QTest::newRow("-5 in 0..20") << -5.0 << false << 0 << 20 << 0;
        QTest::newRow("nan in -100..100") << std::nan("") << false << -100 << 100 << 0;
        QTest::newRow("nan in 10..400") << std::nan("") << true << 10 << 400 << 10;
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << false << 0 << 2160
                             << 2160;
        QTest::newRow("0 in 1..400") << 0.0 << true << 1 << 400 << 1;
        QTest::newRow("half rounds away") << -12.5 << false << -100 << 100 << -13;
    }
    void shown_value_is_clamped_then_rounded()
    {
        QFETCH(double, field);
        QFETCH(bool, times_100);
        QFETCH(int, min);
        QFETCH(int, max);
        QFETCH(int, shown);
        QCOMPARE(shown_row_value(field, times_100, min, max), shown);
    }

    // For every row value from −100 to 400, dividing by 100 on commit and multiplying back on
    // display returns the same integer. For example 29 → 0.29 → 29, so a committed row never
    // drifts by one.
    void a_shown_value_commits_back_to_the_field()
    {
        // Whatever a percentage row shows must read back as the same row value next time.
        for (int v = -100; v <= 400; ++v)
            QCOMPARE(shown_row_value(committed_field(v, true), true, -100, 400), v);
        QCOMPARE(committed_field(29, true), 0.29);
        QCOMPARE(committed_field(-640, false), -640.0);
    }

    // The key is playhead minus clip start, for example 8.5 − 5 = 3.5. It falls back to 0 with no
    // provider, a negative playhead, a playhead before the start, or NaN in either input. A
    // playhead past the clip's end is not limited: 500 − 5 = 495.
    void local_time_keys_data()
    {
        QTest::addColumn<bool>("has_provider");
        QTest::addColumn<double>("playhead");
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("key");
        QTest::newRow("no provider") << false << 9.0 << 5.0 << 0.0;
        QTest::newRow("no position") << true << -1.0 << 5.0 << 0.0;
        QTest::newRow("before the clip") << true << 2.0 << 5.0 << 0.0;
        QTest::newRow("3.5 s in") << true << 8.5 << 5.0 << 3.5;
        QTest::newRow("past the end") << true << 500.0 << 5.0 << 495.0;
        QTest::newRow("nan") << true << std::nan("") << 5.0 << 0.0;
        QTest::newRow("nan start") << true << 3.0 << std::nan("") << 0.0;
    }
    void local_time_keys()
    {
        QFETCH(bool, has_provider);
        QFETCH(double, playhead);
        QFETCH(double, start);
        QFETCH(double, key);
        std::function<double()> provider;
        if (has_provider)
            provider = [playhead] { return playhead; };
        QCOMPARE(local_time(provider, start), key);
    }

    // Out-of-range indices (−1, the clip count 2, track 5 of 2) show the placeholder. shown_clip
    // and shown_track still report the requested index, and selecting one kind sets the other to
    // −1.
    void selection_shows_panel_or_placeholder_data()
    {
        QTest::addColumn<bool>("track");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("panel");
        QTest::newRow("clip -1") << false << -1 << "placeholder";
        QTest::newRow("clip == count") << false << 2 << "placeholder";
        QTest::newRow("video clip") << false << 0 << "video";
        QTest::newRow("text clip") << false << 1 << "text";
        QTest::newRow("track 1") << true << 1 << "track";
        QTest::newRow("track 5 of 2") << true << 5 << "placeholder";
        QTest::newRow("track -1") << true << -1 << "placeholder";
    }
    void selection_shows_panel_or_placeholder()
    {
        QFETCH(bool, track);
        QFETCH(int, index);
        QFETCH(QString, panel);
        Fixture f;
        // Showing a clip first, and a track before a clip row, makes every case switch away from a
        // panel of the other kind.
        f.select_clip(0); // something else shown first
        if (track) {
            f.select_track(index);
            QCOMPARE(f.dock.shown_clip(), -1);
            QCOMPARE(f.dock.shown_track(), index);
        } else {
            f.select_track(0);
            f.select_clip(index);
            QCOMPARE(f.dock.shown_track(), -1);
            QCOMPARE(f.dock.shown_clip(), index);
        }
        QCOMPARE(f.shown_panel(), panel);
        // Building panels pushes nothing.
        QCOMPARE(f.project.undo_stack.count(), 0);
    }

    void every_panel_fits_the_width_the_dock_gets()
    {
        // In a main window of the editor's size, beside a central widget that takes
        // what it can, the dock first shows the placeholder; no panel shown later may
        // be cut at its right edge (panels scroll vertically only).
        QMainWindow main;
        Fixture f;
        auto* central = new QWidget;
        central->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        main.setCentralWidget(central);
        main.addDockWidget(Qt::RightDockWidgetArea, &f.dock);
        main.resize(1280, 760);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        auto* scroll = f.dock.findChild<QScrollArea*>();
        QVERIFY(scroll);
        // Ends on the video panel again, so it is also measured after the dock has shown wider or
        // narrower panels.
        for (char panel : {'v', 't', 'k', 'v'}) {
            select_panel(f, panel);
            QApplication::processEvents();
            QWidget* viewport = scroll->viewport();
            int checked = 0;
            // Only visible input controls are measured, and each must lie within the viewport
            // horizontally.
            for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
                if (!w->isVisible() ||
                    !(qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractButton*>(w) ||
                      qobject_cast<QComboBox*>(w) || qobject_cast<QLineEdit*>(w)))
                    continue;
                const QRect r(w->mapTo(viewport, QPoint(0, 0)), w->size());
                QVERIFY2(r.left() >= 0 && r.right() < viewport->width(),
                         qPrintable(QStringLiteral("%1 %2 at %3..%4 of %5")
                                        .arg(QLatin1Char(panel))
                                        .arg(QString::fromLatin1(w->metaObject()->className()))
                                        .arg(r.left())
                                        .arg(r.right())
                                        .arg(viewport->width())));
                ++checked;
            }
            // Requiring at least one measured control keeps an empty or hidden panel from passing
            // without any check.
            QVERIFY(checked > 0);
        }
    }

    void a_clip_of_another_kind_gets_the_video_panel()
    {
        Fixture f;
        ProjectClip odd = video_clip();
        // A kind that is not the text kind falls back to the video panel.
        odd.kind = 7;
        f.project.append_clip(odd);
        f.select_clip(2);
        QCOMPARE(f.shown_panel(), QStringLiteral("video"));
    }

    void every_row_commits_its_field_once_under_its_label()
    {
        for (const RowCase& r : kRows) {
            const QString what = QStringLiteral("%1 #%2").arg(QLatin1String(r.caption)).arg(r.nth);
            Fixture f;
            select_panel(f, r.panel);
            QWidget* row = f.row(QLatin1String(r.caption), r.nth);
            QVERIFY2(row, qPrintable(what));
            QSpinBox* spin = row_spin(row);
            QSlider* slider = row_slider(row);
            QVERIFY2(spin && slider, qPrintable(what));
            QCOMPARE(spin->minimum(), r.min);
            QCOMPARE(spin->maximum(), r.max);
            QCOMPARE(slider->minimum(), r.min);
            QCOMPARE(slider->maximum(), r.max);
            // A fixed spin width of 60 and no suffix, on every numeric row.
            QCOMPARE(spin->width(), 60);
            QVERIFY2(spin->suffix().isEmpty(), qPrintable(what));
            const QByteArray before = snapshot(f.project);

            type_and_return(spin, r.typed);
            QCOMPARE(slider->value(), r.typed);
            QVERIFY2(f.project.undo_stack.count() == 1, qPrintable(what));
            QCOMPARE(last_undo_text(f.project), QLatin1String(r.label));
            // A tolerance of 1e-12 because the committed value comes from a division by 100 and
            // may differ from the table's literal in the last bits.
            QVERIFY2(std::abs(r.field(f.project) - r.expected) < 1e-12, qPrintable(what));

            f.project.undo_stack.undo();
            QVERIFY2(snapshot(f.project) == before, qPrintable(what));
        }
    }

    // Undo and redo of each row's edit: afterwards every row of the shown panel shows
    // the model's value, the panel was not rebuilt, and a Return in the row does not
    // re-apply the undone edit.
    void every_row_follows_undo_and_redo()
    {
        // A row is scaled when its expected field differs from the typed value. Scale X (29 vs
        // 0.29) is scaled, Pos X (−640 vs −640) is not; no table entry types 0, which would be
        // indistinguishable.
        auto scaled = [](const RowCase& c) { return std::abs(c.expected - c.typed) > 1e-9; };
        // Checks every row of the panel against shown_row_value of the model's field, and writes
        // the first mismatch into wrong for the failure message.
        auto rows_match_model = [&](Fixture& f, char panel, QString* wrong) {
            for (const RowCase& c : kRows) {
                if (c.panel != panel)
                    continue;
                QWidget* row = f.row(QLatin1String(c.caption), c.nth);
                const int want = shown_row_value(c.field(f.project), scaled(c), c.min, c.max);
                if (!row || row_spin(row)->value() != want || row_slider(row)->value() != want) {
                    *wrong = QStringLiteral("%1 #%2 shows %3, model %4")
                                 .arg(QLatin1String(c.caption))
                                 .arg(c.nth)
                                 .arg(row ? row_spin(row)->value() : -9999)
                                 .arg(want);
                    return false;
                }
            }
            return true;
        };
        for (const RowCase& r : kRows) {
            const QString what = QStringLiteral("%1 #%2").arg(QLatin1String(r.caption)).arg(r.nth);
            Fixture f;
            select_panel(f, r.panel);
            // A QPointer, so a rebuilt panel shows up as null instead of a dangling row.
            QPointer<QWidget> row = f.row(QLatin1String(r.caption), r.nth);
            QSpinBox* spin = row_spin(row);
            type_and_return(spin, r.typed);
            QCOMPARE(f.project.undo_stack.count(), 1);

            QString wrong;
            f.project.undo_stack.undo();
            QVERIFY2(row, qPrintable(what)); // not rebuilt
            QVERIFY2(rows_match_model(f, r.panel, &wrong),
                     qPrintable(what + QLatin1String(": ") + wrong));
            // The focused row finishes editing at the model's value: nothing is pushed.
            QTest::keyClick(spin, Qt::Key_Return);
            // Count 1 with index 0 means the Return pushed nothing; a push would have dropped the
            // undone step and left the index at 1.
            QVERIFY2(f.project.undo_stack.count() == 1 && f.project.undo_stack.index() == 0,
                     qPrintable(what));

            f.project.undo_stack.redo();
            QVERIFY2(rows_match_model(f, r.panel, &wrong),
                     qPrintable(what + QLatin1String(": ") + wrong));
            // Redo brings back the typed value in the same spin box, so the panel was not rebuilt
            // by the redo either.
            QCOMPARE(spin->value(), r.typed);
            QCOMPARE(f.project.undo_stack.count(), 1);
        }
    }

    // Changes made elsewhere (marks, timeline and overlay drags set the clip directly):
    // labels, fields, boxes and combos follow; a row the user is typing in keeps the
    // typed value and nothing is pushed.
    void other_controls_follow_changes_made_elsewhere()
    {
        Fixture f;
        f.select_clip(0);
        // The rotation row is focused with text typed but not committed; it is the row being
        // edited that must keep 12 after the model changes below.
        QSpinBox* typing = row_spin(f.row(QStringLiteral("Rotation (deg)")));
        typing->setFocus();
        QTest::keyClick(typing, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(typing, QStringLiteral("12"));

        ProjectClip c = f.clip(0);
        c.t_in = 2.033;
        c.t_out = 8.1;
        c.label = "renamed";
        c.transform.pos_x = 250;
        c.transform.opacity = 0.6;
        c.transform.rotation_deg = 90;
        c.trim_mode = TrimModePrecise;
        c.transition_in = 2;
        c.effects.ken_burns = true;
        c.effects.opacity_keyframes[1.0] = 0.5;
        c.effects.lut_path = "/luts/film.cube";
        f.project.set_clip(0, c);

        // 8.1 − 2.033 = 6.067 shows as 6.07, and each time shows two decimals.
        QVERIFY(find_label(&f.dock, QStringLiteral("Duration: 6.07 s   In: 2.03   Out: 8.10")));
        QCOMPARE(f.dock.findChild<QLineEdit*>()->text(), QStringLiteral("renamed"));
        QCOMPARE(row_spin(f.row(QStringLiteral("Pos X (px)")))->value(), 250);
        QCOMPARE(row_spin(f.row(QStringLiteral("Opacity x100")))->value(), 60);
        QCOMPARE(typing->value(), 12); // being edited: left alone
        const auto combos = f.dock.findChildren<QComboBox*>();
        // The first combo is the trim mode, read by its item data; the second is the transition,
        // read by its index.
        QCOMPARE(combos[0]->currentData().toInt(), int(TrimModePrecise));
        QCOMPARE(combos[1]->currentIndex(), 2);
        QVERIFY(qobject_cast<QCheckBox*>(find_button(&f.dock, QStringLiteral("Ken Burns zoom")))
                    ->isChecked());
        QVERIFY(find_label(&f.dock, QStringLiteral("Keyframes: 1")));
        QVERIFY(find_label(&f.dock, QStringLiteral("film.cube")));
        QCOMPARE(f.project.undo_stack.count(), 0);

        f.select_clip(1);
        QLineEdit* text = f.dock.findChild<QLineEdit*>();
        ProjectClip t = f.clip(1);
        t.text_overlay.font_size = 48;
        t.text_overlay.text = "Bye";
        t.text_overlay.color_hex = "#00ff00";
        f.project.set_clip(1, t);
        QCOMPARE(row_spin(f.row(QStringLiteral("Font size")))->value(), 48);
        QCOMPARE(text->text(), QStringLiteral("Bye"));
        QVERIFY(find_label(&f.dock, QStringLiteral("#00ff00")));

        f.select_track(0);
        Track k = f.project.tracks[0];
        k.name = "Main";
        k.height_px = 70;
        // The track is replaced directly with no set call, so the emitted changed signal is the
        // only thing that tells the panel.
        f.project.tracks[0] = k;
        Q_EMIT f.project.changed();
        QCOMPARE(f.dock.findChild<QLineEdit*>()->text(), QStringLiteral("Main"));
        QCOMPARE(row_spin(f.row(QStringLiteral("Row height")))->value(), 70);
        QCOMPARE(f.project.undo_stack.count(), 0);
    }

    // Typing 1, 2, 3 moves the slider to 1, 12 and 123, and nothing is pushed until Return commits
    // 1.23.
    void typing_moves_the_slider_and_commits_once_at_the_end()
    {
        Fixture f;
        f.select_clip(0);
        QSpinBox* spin = row_spin(f.row(QStringLiteral("Contrast x100")));
        QSlider* slider = row_slider(f.row(QStringLiteral("Contrast x100")));
        spin->selectAll();
        QTest::keyClick(spin, Qt::Key_Delete);
        QList<int> seen;
        for (QChar c : QStringLiteral("123")) {
            QTest::keyClicks(spin, QString(c));
            seen << slider->value();
        }
        QCOMPARE(seen, (QList<int>{1, 12, 123}));
        QCOMPARE(f.project.undo_stack.count(), 0);
        QTest::keyClick(spin, Qt::Key_Return);
        QCOMPARE(f.project.undo_stack.count(), 1);
        QCOMPARE(f.clip(0).effects.contrast, 1.23);
    }

    // Two separate press/release cycles give two steps with the same label, not one merged step.
    void slider_release_commits_and_two_releases_give_two_steps()
    {
        Fixture f;
        f.select_clip(0);
        QSlider* slider = row_slider(f.row(QStringLiteral("Pos X (px)")));
        slider->setSliderDown(true);
        slider->setValue(100);
        slider->setValue(200);
        QCOMPARE(f.project.undo_stack.count(), 0);
        slider->setSliderDown(false);
        slider->setSliderDown(true);
        slider->setValue(300);
        slider->setSliderDown(false);
        QCOMPARE(f.project.undo_stack.count(), 2);
        QCOMPARE(f.project.undo_stack.text(0), QStringLiteral("Edit Position X"));
        QCOMPARE(f.project.undo_stack.text(1), QStringLiteral("Edit Position X"));
        QCOMPARE(f.clip(0).transform.pos_x, 300.0);
    }

    // Values a row cannot show exactly: leaving the control, pressing Return in it or
    // releasing its untouched slider must not rewrite the model to what the row shows.
    void unchanged_controls_push_nothing()
    {
        // Values the rows cannot show as stored: −3000 shows −1920, font size 300 shows 200,
        // height 100 shows 80, and trim and transition values match no combo item. Committing any
        // shown value would change the model, so every control must push nothing.
        Fixture f;
        ProjectClip c = video_clip();
        c.transform.scale_x = 0.29;
        c.effects.saturation = 1.15;
        c.transform.pos_x = -3000;
        c.trim_mode = 5;
        c.transition_in = 9;
        f.project.set_clip(0, c);
        ProjectClip t = text_clip();
        t.text_overlay.font_size = 300;
        f.project.set_clip(1, t);
        Track track = f.project.tracks[0];
        track.height_px = 100;
        f.project.set_track(0, track);
        const QByteArray before = snapshot(f.project);

        // The dock is shown and activated so that focus moves and focus loss really emit
        // editingFinished.
        f.dock.show();
        QApplication::setActiveWindow(&f.dock);
        QVERIFY(QTest::qWaitForWindowActive(&f.dock));
        for (char panel : {'v', 't', 'k'}) {
            select_panel(f, panel);
            if (panel == 'v') {
                QCOMPARE(row_spin(f.row(QStringLiteral("Scale X x100")))->value(), 29);
                QCOMPARE(row_spin(f.row(QStringLiteral("Saturation x100")))->value(), 115);
                QCOMPARE(row_spin(f.row(QStringLiteral("Pos X (px)")))->value(), -1920);
            } else if (panel == 't') {
                QCOMPARE(row_spin(f.row(QStringLiteral("Font size")))->value(), 200);
            } else {
                QCOMPARE(row_spin(f.row(QStringLiteral("Row height")))->value(), 80);
            }
            const auto spins = f.dock.findChildren<QSpinBox*>();
            QVERIFY(!spins.isEmpty());
            for (QSpinBox* spin : spins) {
                QSignalSpy finished(spin, &QSpinBox::editingFinished);
                spin->setFocus();
                QTest::keyClick(spin, Qt::Key_Return);
                spin->clearFocus(); // focus loss finishes editing again
                // The Return and the focus loss each finish editing, so both paths are exercised
                // for every spin box.
                QVERIFY(finished.count() >= 2);
            }
            for (QSlider* slider : f.dock.findChildren<QSlider*>()) {
                slider->setSliderDown(true);
                slider->setSliderDown(false);
            }
            for (QLineEdit* edit : f.dock.findChildren<QLineEdit*>()) {
                // Skips the line edits inside spin boxes, which were already driven through their
                // spin box.
                if (qobject_cast<QSpinBox*>(edit->parentWidget()))
                    continue;
                QTest::keyClick(edit, Qt::Key_Return);
                edit->setFocus();
                edit->clearFocus();
            }
            QCOMPARE(f.project.undo_stack.count(), 0);
            QCOMPARE(snapshot(f.project), before);
        }
    }

    void keyframe_buttons()
    {
        Fixture f;
        f.select_clip(0);
        QWidget* row = f.row(QStringLiteral("Brightness x100"));
        // Moving the slider with setValue and no press pushes nothing; the K button below reads
        // the row's shown value.
        row_slider(row)->setValue(-25);
        QCOMPARE(f.project.undo_stack.count(), 0);
        QAbstractButton* k = find_button(row, QStringLiteral("K"));
        QVERIFY(k);
        QCOMPARE(k->width(), 24);
        QCOMPARE(k->toolTip(),
                 QStringLiteral("Add keyframe at current scrub position for this parameter"));
        k->click();
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Add Brightness Keyframe"));
        // The row value −25 is stored as −0.25 at local time 7 − 5 = 2.0, and the base brightness
        // stays 0.
        QCOMPARE(f.clip(0).effects.brightness_keyframes, (KeyframeMap{{2.0, -0.25}}));
        QCOMPARE(f.clip(0).effects.brightness, 0.0);

        // The playhead is read at the click, the gamma row's value stored as a factor.
        f.playhead = 8.5;
        QWidget* gamma_g = f.row(QStringLiteral("  G"), 1);
        row_slider(gamma_g)->setValue(150);
        find_button(gamma_g, QStringLiteral("K"))->click();
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Add Gamma G Keyframe"));
        // 150 on the gamma row is stored as 1.5, at local time 8.5 − 5 = 3.5.
        QCOMPARE(f.clip(0).effects.gamma_g_keyframes, (KeyframeMap{{3.5, 1.5}}));

        // Rows without a keyframe map have no "K".
        for (const char* caption : {"Opacity x100", "Z-order", "Scale H (px)", "Duration x100s"})
            QVERIFY(!find_button(f.row(QLatin1String(caption)), QStringLiteral("K")));

        // "+ KF at scrub" stores the model's opacity, not the opacity row's slider.
        ProjectClip c = f.clip(0);
        c.transform.opacity = 0.4;
        f.project.set_clip(0, c);
        row_slider(f.row(QStringLiteral("Opacity x100")))->setValue(90);
        const int before = f.project.undo_stack.count();
        f.playhead = 6.0;
        // Both clicks are at local time 6 − 5 = 1.0. Each pushes a step, but the second replaces
        // the first key, so the map holds one entry with the model's 0.4, not the slider's 90.
        find_button(&f.dock, QStringLiteral("+ KF at scrub"))->click();
        find_button(&f.dock, QStringLiteral("+ KF at scrub"))->click();
        QCOMPARE(f.project.undo_stack.count(), before + 2);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Add Opacity Keyframe"));
        QCOMPARE(f.clip(0).effects.opacity_keyframes, (KeyframeMap{{1.0, 0.4}}));
        QVERIFY(find_label(&f.dock, QStringLiteral("Keyframes: 1"))); // follows the model

        // Clearing an already empty map still pushes a step, giving four steps in total.
        find_button(&f.dock, QStringLiteral("Clear KFs"))->click();
        find_button(&f.dock, QStringLiteral("Clear KFs"))->click();
        QCOMPARE(f.project.undo_stack.count(), before + 4);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Clear Opacity Keyframes"));
        QVERIFY(f.clip(0).effects.opacity_keyframes.empty());

        // The next selection shows the count.
        f.project.undo_stack.undo();
        f.project.undo_stack.undo();
        f.select_clip(0);
        QVERIFY(find_label(&f.dock, QStringLiteral("Keyframes: 1")));
    }

    void combos_and_check_boxes()
    {
        Fixture f;
        ProjectClip c = video_clip();
        c.trim_mode = 5;
        c.transition_in = 9;
        f.project.set_clip(0, c);
        f.select_clip(0);
        auto combos = f.dock.findChildren<QComboBox*>();
        QCOMPARE(combos.size(), 2);
        QComboBox* trim = combos[0];
        QComboBox* transition = combos[1];
        QCOMPARE(trim->count(), 2);
        QCOMPARE(trim->itemText(0), QStringLiteral("Keyframe (stream copy, fast)"));
        QCOMPARE(trim->itemText(1), QStringLiteral("Precise (re-encode, frame-accurate)"));
        // A stored trim mode that matches no item shows the first item, and a transition that
        // matches none shows nothing (−1); neither pushes a step.
        QCOMPARE(trim->currentIndex(), 0);
        QCOMPARE(transition->currentIndex(), -1);
        QCOMPARE(f.project.undo_stack.count(), 0);

        trim->setCurrentIndex(1);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Set Trim Mode"));
        // The second trim item carries the value 0, as the check below confirms: a clip with
        // trim_mode 0 shows the Precise item.
        QCOMPARE(f.clip(0).trim_mode, 0);
        transition->setCurrentIndex(2);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Set Transition"));
        QCOMPARE(f.clip(0).transition_in, 2);

        auto* ken =
            qobject_cast<QCheckBox*>(find_button(&f.dock, QStringLiteral("Ken Burns zoom")));
        ken->setChecked(true);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Toggle Ken Burns"));
        QVERIFY(f.clip(0).effects.ken_burns);
        QCOMPARE(f.project.undo_stack.count(), 3);

        c = video_clip();
        c.trim_mode = 0;
        f.project.set_clip(0, c);
        f.select_clip(0);
        QCOMPARE(f.dock.findChildren<QComboBox*>()[0]->currentText(),
                 QStringLiteral("Precise (re-encode, frame-accurate)"));

        // Each flag box is found by its text, clicked, undone, and must follow the model back to
        // unchecked.
        f.select_track(1);
        const struct
        {
            const char* box;
            const char* label;
            // A pointer to member, so one loop reads muted, solo or locked.
            bool Track::*field;
        } flags[] = {{"Mute", "Track Mute", &Track::muted},
                     {"Solo", "Track Solo", &Track::solo},
                     {"Lock", "Track Lock", &Track::locked}};
        for (const auto& flag : flags) {
            auto* box = qobject_cast<QCheckBox*>(find_button(&f.dock, QLatin1String(flag.box)));
            QVERIFY(box && !box->isChecked());
            box->click();
            QCOMPARE(last_undo_text(f.project), QLatin1String(flag.label));
            QVERIFY(f.project.tracks[1].*flag.field);
            f.project.undo_stack.undo();
            QVERIFY(!(f.project.tracks[1].*flag.field));
            QVERIFY(!box->isChecked()); // follows the model
        }
    }

    void text_fields_push_only_changes()
    {
        Fixture f;
        f.select_clip(0);
        auto edits = f.dock.findChildren<QLineEdit*>();
        QLineEdit* name = nullptr;
        for (QLineEdit* e : edits) {
            if (e->text() == QStringLiteral("clip one"))
                name = e;
        }
        QVERIFY(name);
        // Return on an unchanged name pushes nothing.
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(f.project.undo_stack.count(), 0);
        name->selectAll();
        QTest::keyClicks(name, QStringLiteral("Boss fight "));
        name->insert(QStringLiteral("ü"));
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Rename Clip"));
        QCOMPARE(f.clip(0).label, std::string("Boss fight \xc3\xbc"));

        f.select_clip(1);
        QLineEdit* text = nullptr;
        for (QLineEdit* e : f.dock.findChildren<QLineEdit*>()) {
            if (e->text() == QStringLiteral("Hello"))
                text = e;
        }
        QVERIFY(text);
        QTest::keyClick(text, Qt::Key_Return);
        // The earlier rename is still the only step, so the unchanged Return on the text field
        // added nothing.
        QCOMPARE(f.project.undo_stack.count(), 1);
        text->selectAll();
        QTest::keyClicks(text, QStringLiteral("GG"));
        QTest::keyClick(text, Qt::Key_Return);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Edit Text"));
        QCOMPARE(f.clip(1).text_overlay.text, std::string("GG"));

        f.select_track(1);
        // value(0) returns the first line edit, or null when the track panel has none.
        QLineEdit* track_name = f.dock.findChildren<QLineEdit*>().value(0);
        QCOMPARE(track_name->text(), QStringLiteral("A1"));
        QTest::keyClick(track_name, Qt::Key_Return);
        // Two steps, the rename and the text edit: the unchanged Return on the track name added
        // nothing.
        QCOMPARE(f.project.undo_stack.count(), 2);
        track_name->selectAll();
        QTest::keyClicks(track_name, QStringLiteral("Voice"));
        QTest::keyClick(track_name, Qt::Key_Return);
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Rename Track"));
        QCOMPARE(f.project.tracks[1].name, std::string("Voice"));
    }

    // The LUT path is checked under the C locale and under a UTF-8 German locale, each with its
    // own directory.
    void lut_dialog_keeps_non_ascii_names_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::newRow("C") << QByteArray("C");
        QTest::newRow("de_DE") << QByteArray("de_DE.UTF-8");
    }
    void lut_dialog_keeps_non_ascii_names()
    {
        QFETCH(QByteArray, locale);
        // Saves the process locale so it can be restored once the dialog is done.
        const QByteArray saved = std::setlocale(LC_ALL, nullptr);
        std::setlocale(LC_ALL, locale.constData());

        // The directory name includes the locale and a space, so the two data rows use separate
        // files.
        const QString dir = sandbox_root() + QStringLiteral("/luts ") + QString::fromLatin1(locale);
        QDir().mkpath(dir);
        const QString lut = dir + QStringLiteral("/фильм.cube");
        write_file(lut, "LUT_3D_SIZE 2\n");

        Fixture f;
        f.select_clip(0);
        QVERIFY(find_label(&f.dock, QStringLiteral("(no LUT)")));

        // Cancelled: nothing.
        QVERIFY(answer_modal<QFileDialog>(
            [&] { find_button(&f.dock, QStringLiteral("LUT..."))->click(); },
            [](QFileDialog* d) { d->reject(); }));
        QCOMPARE(f.project.undo_stack.count(), 0);
        QVERIFY(find_label(&f.dock, QStringLiteral("(no LUT)")));

        QVERIFY(answer_modal<QFileDialog>(
            [&] { find_button(&f.dock, QStringLiteral("LUT..."))->click(); },
            [&](QFileDialog* d) {
                QCOMPARE(d->windowTitle(), QStringLiteral("Pick LUT"));
                auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                name->setText(lut);
                // QFileDialog's accept override is not public, so it is called through QDialog.
                // The virtual call still runs the file dialog's own accept, which takes the name
                // set in fileNameEdit.
                static_cast<QDialog*>(d)->accept();
            }));
        std::setlocale(LC_ALL, saved.constData());

        QCOMPARE(last_undo_text(f.project), QStringLiteral("Set LUT"));
        QCOMPARE(to_qstring(f.clip(0).effects.lut_path), lut);
        // The stored path must match the chosen file both as a QString and as a path built from
        // it.
        QVERIFY(f.clip(0).effects.lut_path == to_path(lut));
        QVERIFY(find_label(&f.dock, QStringLiteral("фильм.cube")));

        // Clear pushes its own step and the label returns to "(no LUT)".
        find_button(&f.dock, QStringLiteral("Clear"))->click();
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Clear LUT"));
        QVERIFY(f.clip(0).effects.lut_path.empty());
        QVERIFY(find_label(&f.dock, QStringLiteral("(no LUT)")));
    }

    void colour_dialog()
    {
        Fixture f;
        f.select_clip(1);
        QVERIFY(find_label(&f.dock, QStringLiteral("#FFFFFF")));
        QAbstractButton* pick = find_button(&f.dock, QStringLiteral("Color..."));

        QColor offered;
        QVERIFY(answer_modal<QColorDialog>([&] { pick->click(); },
                                           [&](QColorDialog* d) {
                                               offered = d->currentColor();
                                               d->reject();
                                           }));
        // The dialog opens at the clip's current colour, and cancelling pushes nothing.
        QCOMPARE(offered, QColor(255, 255, 255));
        QCOMPARE(f.project.undo_stack.count(), 0);

        QVERIFY(answer_modal<QColorDialog>([&] { pick->click(); },
                                           [](QColorDialog* d) {
                                               QCOMPARE(d->windowTitle(),
                                                        QStringLiteral("Text color"));
                                               d->setCurrentColor(QColor(255, 0, 0));
                                               d->accept();
                                           }));
        QCOMPARE(last_undo_text(f.project), QStringLiteral("Set Text Color"));
        // The chosen colour is stored as lowercase hex and shown in the label.
        QCOMPARE(f.clip(1).text_overlay.color_hex, std::string("#ff0000"));
        QVERIFY(find_label(&f.dock, QStringLiteral("#ff0000")));

        // After an undo the label shows the model's colour again, and the next dialog
        // starts there.
        f.project.undo_stack.undo();
        // The undo restores the original uppercase text exactly, and the next dialog opens at
        // white again.
        QCOMPARE(f.clip(1).text_overlay.color_hex, std::string("#FFFFFF"));
        QVERIFY(find_label(&f.dock, QStringLiteral("#FFFFFF")));
        QVERIFY(answer_modal<QColorDialog>([&] { pick->click(); },
                                           [&](QColorDialog* d) {
                                               offered = d->currentColor();
                                               d->reject();
                                           }));
        QCOMPARE(offered, QColor(255, 255, 255));
    }

    void a_panel_never_edits_another_element()
    {
        Fixture f;
        // Clip 2 has the same source as clip 0, so a panel keyed by source alone could not tell
        // them apart.
        f.project.append_clip(video_clip()); // 2: same source as clip 0
        ProjectClip other = video_clip();
        other.source = "/media/other.mp4";
        f.project.append_clip(other); // 3
        f.select_clip(3);
        QPointer<QSpinBox> spin = row_spin(f.row(QStringLiteral("Pos X (px)")));
        QVERIFY(spin);

        // Removing clip 0 moves clip 3 to index 2. The panel drops to the placeholder instead of
        // following the clip or showing whatever now sits at index 3.
        f.project.remove_clip(0, QStringLiteral("Delete Clip"));
        QCOMPARE(f.shown_panel(), QStringLiteral("placeholder"));
        QCOMPARE(f.dock.shown_clip(), -1);
        const QByteArray before = snapshot(f.project);
        const int steps = f.project.undo_stack.count();
        if (spin) // the old panel's widgets may still signal until they are deleted
            type_and_return(spin, 500);
        QCOMPARE(f.project.undo_stack.count(), steps);
        QCOMPARE(snapshot(f.project), before);

        // Undoing the add of the shown track.
        f.project.add_track(TrackKindAudio, QStringLiteral("A2"), QStringLiteral("Add Track"));
        f.select_track(2);
        QCOMPARE(f.shown_panel(), QStringLiteral("track"));
        QPointer<QCheckBox> mute =
            qobject_cast<QCheckBox*>(find_button(&f.dock, QStringLiteral("Mute")));
        f.project.undo_stack.undo();
        QCOMPARE(f.shown_panel(), QStringLiteral("placeholder"));
        QCOMPARE(f.dock.shown_track(), -1);
        if (mute)
            mute->click();
        // add_track pushed one step and its undo returned the index to steps, so the stale mute
        // click pushed nothing.
        QCOMPARE(f.project.undo_stack.index(), steps);
        QVERIFY(!f.project.tracks[1].muted);

        // A clip replaced at the same index by one of another source drops the panel too;
        // edits of the shown clip itself keep it.
        f.select_clip(1); // the video clip, now second
        type_and_return(row_spin(f.row(QStringLiteral("Rotation (deg)"))), 30);
        QCOMPARE(f.shown_panel(), QStringLiteral("video"));
        f.project.undo_stack.undo();
        // The undo of the rotation edit changes only the shown clip, so the panel stays.
        QCOMPARE(f.shown_panel(), QStringLiteral("video"));
        ProjectClip swapped = f.clip(1);
        swapped.source = "/media/third.mp4";
        // The same index with a new source counts as another clip, and the placeholder replaces
        // the panel.
        f.project.set_clip(1, swapped);
        QCOMPARE(f.shown_panel(), QStringLiteral("placeholder"));
    }

    void hostile_values_from_a_file_show_clamped()
    {
        // Values at the edge of what a project file can hold (a file beyond it is refused),
        // far outside what the fields show.
        const QString path = sandbox_root() + QStringLiteral("/hostile.veskproj");
        // kMaxProjectValue is the largest magnitude a project file may hold, so the load below
        // must succeed.
        const double kFar = kMaxProjectValue;
        QJsonObject transform{{"pos_x", kFar},  {"pos_y", -kFar},       {"scale_x", kFar},
                              {"scale_y", -5},  {"rotation_deg", kFar}, {"opacity", -kFar},
                              {"z_order", kFar}};
        QJsonObject effects{{"brightness", kFar}, {"contrast", -kFar},
                            {"saturation", kFar}, {"scale_h", -kMaxProjectScaleHeight},
                            {"gamma_r", kFar},    {"gain_b", -5},
                            {"lift_g", -kFar},    {"temperature", kFar},
                            {"tint", -kFar}};
        QJsonObject text{{"text", "x"}, {"font_size", kMaxProjectTextSize}, {"border_w", -5}};
        QJsonObject video{
            {"kind", "video"},        {"source", "/m/a.mp4"},        {"t_in", 0},
            {"t_out", kFar},          {"transform", transform},      {"effects", effects},
            {"transition_dur", kFar}, {"transition_in", 2147483647}, {"trim_mode", -2147483647}};
        QJsonObject text_clip{{"kind", "text"}, {"text_overlay", text}};
        QJsonObject track{{"kind", "video"}, {"name", "V1"}, {"height_px", 2147483647}};
        QJsonObject root{
            {"version", 2}, {"clips", QJsonArray{video, text_clip}}, {"tracks", QJsonArray{track}}};
        write_file(path, QJsonDocument(root).toJson());

        Project project;
        QVERIFY(project.load(to_path(path)));
        InspectorDock dock;
        dock.set_project(&project);
        const QByteArray before = snapshot(project);

        const struct
        {
            int clip; // -1: the track panel
            const char* caption;
            int nth;
            int shown;
        } cases[] = {
            {0, "Pos X (px)", 0, 1920},
            {0, "Pos Y (px)", 0, -1080},
            {0, "Scale X x100", 0, 400},
            {0, "Scale Y x100", 0, 1},
            {0, "Rotation (deg)", 0, 180},
            {0, "Opacity x100", 0, 0},
            {0, "Z-order", 0, 10},
            {0, "Brightness x100", 0, 100},
            {0, "Contrast x100", 0, 0},
            {0, "Saturation x100", 0, 300},
            {0, "Scale H (px)", 0, 0},
            {0, "  R", 1, 400},
            {0, "  B", 2, 10},
            {0, "  G", 0, -100},
            {0, "  Temp", 0, 100},
            {0, "  Tint", 0, -100},
            {0, "Duration x100s", 0, 200},
            {1, "Font size", 0, 200},
            {1, "Border w", 0, 0},
            {-1, "Row height", 0, 80},
        };
        // Each row must show its clamped value on both spin and slider, and Return must not write
        // that value back. The check after the loop confirms an unchanged snapshot and an empty
        // stack, which also covers the extreme trim and transition values.
        for (const auto& c : cases) {
            if (c.clip >= 0)
                dock.on_clip_selected(c.clip);
            else
                dock.on_track_selected(0);
            settle();
            QSpinBox* spin = row_spin(find_row(&dock, QLatin1String(c.caption), c.nth));
            QVERIFY2(spin, c.caption);
            QCOMPARE(spin->value(), c.shown);
            QCOMPARE(row_slider(find_row(&dock, QLatin1String(c.caption), c.nth))->value(),
                     c.shown);
            QTest::keyClick(spin, Qt::Key_Return);
        }
        QCOMPARE(project.undo_stack.count(), 0);
        QCOMPARE(snapshot(project), before);
    }

    void names_with_markup_are_shown_literally()
    {
        Fixture f;
        ProjectClip c = video_clip();
        c.source = "/media/<h1>x<br>.mp4";
        c.effects.lut_path = "/luts/<b>bold<br>.cube";
        f.project.set_clip(0, c);
        f.select_clip(0);
        // The source label shows the file name only, and both labels must keep their tags as plain
        // text.
        for (const char* text : {"Source: <h1>x<br>.mp4", "<b>bold<br>.cube"}) {
            QLabel* label = find_label(&f.dock, QString::fromUtf8(text));
            QVERIFY2(label, text);
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
        ProjectClip t = text_clip();
        t.text_overlay.color_hex = "<i>red</i>";
        f.project.set_clip(1, t);
        f.select_clip(1);
        QLabel* colour = find_label(&f.dock, QStringLiteral("<i>red</i>"));
        QVERIFY(colour);
        QCOMPARE(colour->textFormat(), Qt::PlainText);
    }

    void source_group_shows_name_and_times()
    {
        Fixture f;
        f.select_clip(0);
        // The source label shows only the file name, and the duration is 11.5 − 1.0 = 10.50 s.
        QVERIFY(find_label(&f.dock, QStringLiteral("Source: clip one.mp4")));
        QVERIFY(find_label(&f.dock, QStringLiteral("Duration: 10.50 s   In: 1.00   Out: 11.50")));
        QVERIFY(find_label(&f.dock, QStringLiteral("File name (Export Single Clip):")));
        QVERIFY(find_label(&f.dock, QStringLiteral("Trim mode (Export Single Clip):")));
        for (const char* heading :
             {"Lift  (-100 .. +100)", "Gamma  (0.10x .. 4.00x)", "Gain  (0.10x .. 4.00x)",
              "Temperature  (-100 cool .. +100 warm)", "Tint  (-100 magenta .. +100 green)"})
            QVERIFY2(find_label(&f.dock, QLatin1String(heading)), heading);
        QStringList titles;
        for (auto* g : f.dock.findChildren<QGroupBox*>())
            titles << g->title();
        // The group titles in this order are also how shown_panel recognises the video panel, by
        // its "Source" group.
        QCOMPARE(titles, (QStringList{"Source", "Transform", "Effects", "Color Grading",
                                      "Transition (in)"}));
        QCOMPARE(f.dock.objectName(), QStringLiteral("inspectorDock"));
        QCOMPARE(f.dock.windowTitle(), QStringLiteral("Inspector"));
    }

    void the_wheel_changes_no_value()
    {
        Fixture f;
        // Every slider and spin box of all three panels must ignore the wheel and keep its value.
        for (char panel : {'v', 't', 'k'}) {
            select_panel(f, panel);
            QList<QWidget*> targets;
            for (QSlider* s : f.dock.findChildren<QSlider*>())
                targets << s;
            for (QSpinBox* s : f.dock.findChildren<QSpinBox*>())
                targets << s;
            QVERIFY(!targets.isEmpty());
            for (QWidget* w : targets) {
                auto* slider = qobject_cast<QSlider*>(w);
                auto* spin = qobject_cast<QSpinBox*>(w);
                const int before = slider ? slider->value() : spin->value();
                QWheelEvent event = wheel_at(w);
                event.accept();
                QApplication::sendEvent(w, &event);
                QVERIFY(!event.isAccepted());
                QCOMPARE(slider ? slider->value() : spin->value(), before);
            }
        }
        QCOMPARE(f.project.undo_stack.count(), 0);
    }
};

// The .moc include after this macro supplies the meta-object code for the Q_OBJECT class declared
// in this .cpp.
VESK_TEST_GUI_MAIN(TestInspector)
#include "test_inspector.moc"
