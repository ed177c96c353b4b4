// The small settings dialogs, driven as a user drives them (offscreen).
#include "model/project.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "window/edit_canvas_dialog.h"
#include "window/prefs_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <functional>

using namespace vesk::editor;
using vesk::test::when_modal;

namespace {

// Searches every QPushButton under `w`, direct or nested, and returns the first whose text matches
// exactly, or null when none does; callers dereference the result at once, so a renamed button
// fails the test by crashing.
QPushButton* button_with_text(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

// Picks spin boxes by position in findChildren order, not by suffix: index 0 and 1 are taken as
// width and height, and null comes back when there are fewer boxes.
QSpinBox* spin_with_suffix(QWidget* w, int index)
{
    QList<QSpinBox*> spins = w->findChildren<QSpinBox*>();
    return index < spins.size() ? spins[index] : nullptr;
}

// A video clip that looks probed when `w` and `h` are non-zero; passing 0, 0 makes it look
// unprobed, and `fps` 0 stands for a clip with no known rate.
ProjectClip video_clip(int w, int h, double fps)
{
    ProjectClip c;
    c.kind = ClipKindVideo;
    c.source = "/clips/a.mp4";
    c.t_out = 5;
    c.src_w = w;
    c.src_h = h;
    c.src_fps = fps;
    return c;
}

} // namespace

class TestDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prefs_shows_and_returns_the_states()
    {
        // The two booleans seed the two check boxes in order, so true, false must show the first
        // checked and the second clear.
        PrefsDialog d(nullptr, true, false);
        QCOMPARE(d.windowTitle(), QStringLiteral("Preferences"));
        const QList<QCheckBox*> boxes = d.findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0]->text(), QStringLiteral("Open output folder on save"));
        QVERIFY(boxes[1]->text().startsWith(QStringLiteral("Upload to ")));
        QVERIFY(boxes[1]->text().endsWith(QStringLiteral(" after save")));
        QVERIFY(boxes[0]->isChecked());
        QVERIFY(!boxes[1]->isChecked());

        // The action presses OK on the dialog it is given, so exec() must return Accepted and the
        // getters must still report the constructor's states.
        when_modal([](QWidget* w) {
            w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        });
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        QCOMPARE(d.open_folder_on_save(), true);
        QCOMPARE(d.upload_after_save(), false);
    }

    void prefs_cancel_is_rejected()
    {
        PrefsDialog d(nullptr, false, false);
        // Ticking the second box and then pressing Escape must still end in Rejected.
        when_modal([](QWidget* w) {
            w->findChildren<QCheckBox*>()[1]->click();
            QTest::keyClick(w, Qt::Key_Escape);
        });
        QCOMPARE(d.exec(), int(QDialog::Rejected));
    }

    void canvas_starts_from_the_project()
    {
        Project p;
        p.set_canvas(1280, 720, 59.94);
        p.set_canvas_color("#102030");
        EditCanvasDialog d(&p, nullptr);
        QCOMPARE(d.windowTitle(), QStringLiteral("Edit Canvas"));
        QCOMPARE(d.canvas_width(), 1280);
        QCOMPARE(d.canvas_height(), 720);
        QCOMPARE(d.fps(), 59.94);
        QCOMPARE(d.color_name(), QStringLiteral("#102030"));
        auto* combo = d.findChild<QComboBox*>();
        // The combo has one entry per preset-table row, and row 0 is "Custom", which a project
        // canvas starts on.
        QCOMPARE(combo->count(), canvas_preset_count);
        QCOMPARE(combo->currentIndex(), 0);
        QCOMPARE(d.findChild<QLabel*>(QStringLiteral("canvasSwatch"))->styleSheet(),
                 QStringLiteral("background:#102030;border:1px solid palette(mid);"));

        // With no project the dialog falls back to 1920x1080 at 30 fps on black.
        EditCanvasDialog none(nullptr, nullptr);
        QCOMPARE(none.canvas_width(), 1920);
        QCOMPARE(none.canvas_height(), 1080);
        QCOMPARE(none.fps(), 30.0);
        QCOMPARE(none.color_name(), QStringLiteral("#000000"));
    }

    void canvas_preset_table_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<double>("fps");
        // Starts at 1 because row 0 is "Custom" and carries no size of its own; each row is named
        // after its preset.
        for (int i = 1; i < canvas_preset_count; ++i) {
            const CanvasPreset& p = canvas_presets[i];
            QTest::newRow(p.name) << i << p.width << p.height << p.fps;
        }
    }
    void canvas_preset_table()
    {
        QFETCH(int, index);
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(double, fps);
        EditCanvasDialog d(nullptr, nullptr);
        auto* combo = d.findChild<QComboBox*>();
        // Choosing a preset must copy its width, height and rate into the getters.
        combo->setCurrentIndex(index);
        QCOMPARE(d.canvas_width(), w);
        QCOMPARE(d.canvas_height(), h);
        QCOMPARE(d.fps(), fps);
        // "Custom" afterwards keeps what the preset set.
        combo->setCurrentIndex(0);
        QCOMPARE(d.canvas_width(), w);
        QCOMPARE(d.canvas_height(), h);
        QCOMPARE(d.fps(), fps);
    }

    void canvas_names_the_presets_in_order()
    {
        EditCanvasDialog d(nullptr, nullptr);
        auto* combo = d.findChild<QComboBox*>();
        const QStringList expected{"Custom",
                                   "1080p / 30 fps",
                                   "1080p / 60 fps",
                                   "720p / 30 fps",
                                   "720p / 60 fps",
                                   "4K UHD / 30 fps",
                                   "4K UHD / 60 fps",
                                   "Square 1080 / 30 fps",
                                   "Vertical 1080x1920 / 30 fps",
                                   "Vertical 1080x1920 / 60 fps"};
        QStringList shown;
        for (int i = 0; i < combo->count(); ++i)
            shown << combo->itemText(i);
        // Order matters, because the presets are picked by index elsewhere, for instance index 5
        // below.
        QCOMPARE(shown, expected);
    }

    void canvas_matches_the_first_probed_video_clip()
    {
        Project p;
        ProjectClip text;
        text.kind = ClipKindText;
        text.src_w = 640; // a text clip never counts, whatever it holds
        text.src_h = 480;
        p.clips.push_back(text);
        p.clips.push_back(video_clip(0, 0, 25)); // not probed yet
        p.clips.push_back(video_clip(1366, 768, 59.94));
        p.clips.push_back(video_clip(1920, 1080, 30));
        EditCanvasDialog d(&p, nullptr);
        auto* combo = d.findChild<QComboBox*>();
        // Selects a preset first so the test can see matching switch the combo back to Custom.
        combo->setCurrentIndex(5);
        button_with_text(&d, QStringLiteral("Match first imported clip"))->click();
        // The text clip and the 0x0 clip are skipped, so the first probed video clip, 1366x768 at
        // 59.94, wins over the later 1920x1080 clip.
        QCOMPARE(d.canvas_width(), 1366);
        QCOMPARE(d.canvas_height(), 768);
        QCOMPARE(d.fps(), 59.94);
        QCOMPARE(combo->currentIndex(), 0);
    }

    void canvas_match_edge_cases()
    {
        Project p;
        p.set_canvas(1280, 720, 24);
        p.clips.push_back(video_clip(7800, 1365, 0)); // too wide, odd, no rate
        EditCanvasDialog d(&p, nullptr);
        d.match_first_clip();
        // 7800 is clamped to the width box's maximum of 7680.
        QCOMPARE(d.canvas_width(), 7680);
        QCOMPARE(d.canvas_height(), 1365); // reported as typed; the project rounds it
        // A clip rate of 0 leaves the project's 24 fps as it was.
        QCOMPARE(d.fps(), 24.0);

        Project unprobed;
        unprobed.clips.push_back(video_clip(0, 0, 30));
        EditCanvasDialog u(&unprobed, nullptr);
        // Only an unprobed clip: the default 1920x1080 stays.
        u.match_first_clip();
        QCOMPARE(u.canvas_width(), 1920);
        QCOMPARE(u.canvas_height(), 1080);

        EditCanvasDialog none(nullptr, nullptr);
        // With no project, matching changes nothing.
        none.match_first_clip();
        QCOMPARE(none.canvas_width(), 1920);
    }

    void canvas_unreadable_colour_is_black()
    {
        Project p;
        p.canvas_color = "not-a-colour";
        EditCanvasDialog d(&p, nullptr);
        // A colour string that cannot be parsed shows as black, in both the getter and the swatch.
        QCOMPARE(d.color_name(), QStringLiteral("#000000"));
        QVERIFY(d.findChild<QLabel*>(QStringLiteral("canvasSwatch"))
                    ->styleSheet()
                    .contains(QStringLiteral("#000000")));
    }

    void canvas_colour_dialog()
    {
        EditCanvasDialog d(nullptr, nullptr);
        // Cancelled: the colour and the swatch stay.
        const QString before = d.findChild<QLabel*>(QStringLiteral("canvasSwatch"))->styleSheet();
        when_modal([](QWidget* w) {
            QVERIFY(qobject_cast<QColorDialog*>(w));
            QCOMPARE(w->windowTitle(), QStringLiteral("Canvas background"));
            static_cast<QDialog*>(w)->reject();
        });
        // The first round goes through the "Pick…" button, ellipsis included; the second calls
        // pick_background directly, and both must open a colour dialog with this title.
        button_with_text(&d, QStringLiteral("Pick\u2026"))->click();
        QCOMPARE(d.color_name(), QStringLiteral("#000000"));
        QCOMPARE(d.findChild<QLabel*>(QStringLiteral("canvasSwatch"))->styleSheet(), before);

        when_modal([](QWidget* w) {
            auto* cd = qobject_cast<QColorDialog*>(w);
            QVERIFY(cd);
            cd->setCurrentColor(QColor(0x12, 0xab, 0xef));
            cd->accept();
        });
        d.pick_background();
        QCOMPARE(d.color_name(), QStringLiteral("#12abef"));
        QVERIFY(d.findChild<QLabel*>(QStringLiteral("canvasSwatch"))
                    ->styleSheet()
                    .startsWith(QStringLiteral("background:#12abef;")));
    }

    void canvas_spin_box_ranges()
    {
        EditCanvasDialog d(nullptr, nullptr);
        // Width and height are told apart only by their child order.
        QSpinBox* w = spin_with_suffix(&d, 0);
        QSpinBox* h = spin_with_suffix(&d, 1);
        auto* fps = d.findChild<QDoubleSpinBox*>();
        QCOMPARE(w->minimum(), 16);
        QCOMPARE(w->maximum(), 7680);
        QCOMPARE(h->maximum(), 4320);
        // Width steps by 2 and runs from 16 to 7680; height tops out at 4320.
        QCOMPARE(w->singleStep(), 2);
        QCOMPARE(w->suffix(), QStringLiteral(" px"));
        QCOMPARE(fps->minimum(), 1.0);
        QCOMPARE(fps->maximum(), 240.0);
        QCOMPARE(fps->decimals(), 3);
        QCOMPARE(fps->suffix(), QStringLiteral(" fps"));
    }
};

VESK_TEST_GUI_MAIN(TestDialogs)
#include "test_dialogs.moc"
