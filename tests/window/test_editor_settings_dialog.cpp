// "Editor Settings": every key of the settings record, loaded, edited and saved on OK.
#include "model/editor_settings.h"
#include "model/paths.h"
#include "tests/support/test_env.h"
#include "tests/window/window_test_helpers.h"
#include "widgets/no_wheel_widgets.h"
#include "window/editor_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>

using namespace vesk::editor;
using namespace vesk::test;

namespace {

// Reads the whole settings file, or returns an empty array when it is missing or will not open, so
// two reads of an absent file compare equal.
QByteArray settings_bytes()
{
    QFile f(to_qstring(editor_settings_path()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Clicks OK in the first button box found under the dialog; in these tests that accepts the dialog
// and stores the edited values.
void press_ok(QDialog& d)
{
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

// Clicks Cancel the same way; the tests expect that to leave both the shared record and the file
// untouched.
void press_cancel(QDialog& d)
{
    d.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
}

// Matches a push button by its exact text, so any '&' marker must be part of `text`; the first
// match wins, and nullptr means none matched.
QPushButton* button(QDialog& d, const QString& text)
{
    for (QPushButton* b : d.findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

} // namespace

// Each slot builds its own dialog over the shared record that init() resets, so the slots can run
// in any order.
class TestEditorSettingsDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before every test: deletes any saved file and resets the process-wide record to
    // defaults, so each test starts from defaults and from no file on disk.
    void init()
    {
        std::filesystem::remove(editor_settings_path());
        EditorSettings::instance() = EditorSettings();
    }

    void layout_and_titles()
    {
        EditorSettingsDialog d;
        QCOMPARE(d.windowTitle(), QStringLiteral("Editor Settings"));
        QCOMPARE(d.size(), QSize(920, 560));
        QStringList groups;
        for (QGroupBox* g : d.findChildren<QGroupBox*>())
            groups << g->title();
        QCOMPARE(groups, (QStringList{"Save / output", "Trim defaults", "Playback", "Appearance",
                                      "Project / NLE", "Misc"}));
        // The lookups rely on the order in which the dialog creates its combo boxes: the first is
        // the trim mode and the second is the theme.
        auto* theme = d.findChildren<QComboBox*>().at(1);
        QCOMPARE(theme->count(), 15); // 13 themes and two separators
        QCOMPARE(theme->itemText(0), QStringLiteral("Follow OBS theme"));
        QCOMPARE(theme->itemData(7).toString(), QStringLiteral("Purple_Muted"));
        QCOMPARE(theme->itemData(14).toString(), QStringLiteral("Rainbow"));
        auto* trim = d.findChildren<QComboBox*>().at(0);
        QCOMPARE(trim->itemData(1).toInt(), 1);
        QVERIFY(d.findChild<NoWheelSlider*>());
        QCOMPARE(d.findChild<NoWheelSpinBox*>()->suffix(), QStringLiteral("%"));
    }

    // Each row pairs the values stored before the dialog opens with what OK must save. For
    // example, volume 150 saves as 100, volume -3 as 0, an interval of 2 is raised to 5, and trim
    // mode 5 becomes -1.
    void stored_values_are_shown_clamped_and_saved_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<int>("volume");
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("trim_mode");
        QTest::addColumn<QString>("saved_theme");
        QTest::addColumn<int>("saved_volume");
        QTest::addColumn<int>("saved_interval");
        QTest::addColumn<int>("saved_trim_mode");
        QTest::newRow("as stored")
            << "Cyan_Muted" << 40 << 120 << 1 << "Cyan_Muted" << 40 << 120 << 1;
        // A theme name that differs from a known one only in letter case is not accepted: like an
        // unknown name, it is saved as the empty string.
        QTest::newRow("theme in other case") << "crimson" << 100 << 60 << 0 << "" << 100 << 60 << 0;
        QTest::newRow("unknown theme") << "Neon" << 100 << 60 << 0 << "" << 100 << 60 << 0;
        QTest::newRow("volume 150") << "" << 150 << 60 << 0 << "" << 100 << 60 << 0;
        QTest::newRow("volume -3") << "" << -3 << 60 << 0 << "" << 0 << 60 << 0;
        QTest::newRow("interval 2") << "" << 100 << 2 << 0 << "" << 100 << 5 << 0;
        QTest::newRow("trim mode 5") << "" << 100 << 60 << 5 << "" << 100 << 60 << -1;
    }
    void stored_values_are_shown_clamped_and_saved()
    {
        QFETCH(QString, theme);
        QFETCH(int, volume);
        QFETCH(int, interval);
        QFETCH(int, trim_mode);
        EditorSettings& s = EditorSettings::instance();
        s.theme_variant = theme;
        s.volume_pct = volume;
        s.autosave_interval_s = interval;
        s.trim_mode_default = trim_mode;
        // The record is filled before construction, so the dialog reads these values when it is
        // built.
        EditorSettingsDialog d;
        auto* spin = d.findChild<NoWheelSpinBox*>();
        auto* slider = d.findChild<NoWheelSlider*>();
        // The spin box and the slider must already agree on the clamped volume before OK is
        // pressed.
        QCOMPARE(spin->value(), slider->value());
        QSignalSpy accepted(&d, &QDialog::accepted);
        QSignalSpy changed(&d, &EditorSettingsDialog::settingsChanged);
        press_ok(d);
        QCOMPARE(accepted.size(), 1);
        // OK emits both accepted and settingsChanged exactly once, even when nothing was edited.
        QCOMPARE(changed.size(), 1);
        QTEST(s.theme_variant, "saved_theme");
        QTEST(s.volume_pct, "saved_volume");
        QTEST(s.autosave_interval_s, "saved_interval");
        QTEST(s.trim_mode_default, "saved_trim_mode");
        // A fresh record loaded from disk proves the save reached the file; only the volume is
        // checked there.
        EditorSettings from_file;
        QVERIFY(load_editor_settings(from_file));
        QTEST(from_file.volume_pct, "saved_volume");
    }

    void every_widget_reaches_its_key()
    {
        EditorSettingsDialog d;
        // The edits are indexed by creation order: output directory, filename template, then codec
        // preset.
        const QList<QLineEdit*> edits = d.findChildren<QLineEdit*>();
        edits[0]->setText(QStringLiteral("/clips/out"));
        edits[1]->setText(QStringLiteral("%NAME"));
        const QList<QCheckBox*> boxes = d.findChildren<QCheckBox*>();
        QCOMPARE(boxes.size(), 9);
        // Every check box is flipped, so each boolean key below is expected as the negation of its
        // default. This keeps the test valid whatever the defaults are.
        for (QCheckBox* b : boxes)
            b->toggle();
        d.findChildren<QComboBox*>().at(0)->setCurrentIndex(1);
        edits[2]->setText(QStringLiteral("-crf 20"));
        d.findChild<QDoubleSpinBox*>()->setValue(1.5);
        // Index 13 of the theme combo must store the data string "Mono".
        d.findChildren<QComboBox*>().at(1)->setCurrentIndex(13);
        press_ok(d);
        const EditorSettings& s = EditorSettings::instance();
        const EditorSettings defaults;
        QCOMPARE(s.default_output_dir, QStringLiteral("/clips/out"));
        QCOMPARE(s.default_filename_template, QStringLiteral("%NAME"));
        QCOMPARE(s.default_codec_preset, QStringLiteral("-crf 20"));
        QCOMPARE(s.open_folder_after_save, !defaults.open_folder_after_save);
        QCOMPARE(s.upload_after_save, !defaults.upload_after_save);
        QCOMPARE(s.snap_to_keyframes, !defaults.snap_to_keyframes);
        QCOMPARE(s.faststart_remux, !defaults.faststart_remux);
        QCOMPARE(s.audio_muted, !defaults.audio_muted);
        QCOMPARE(s.show_waveform, !defaults.show_waveform);
        QCOMPARE(s.show_pending_strip, !defaults.show_pending_strip);
        QCOMPARE(s.autosave_project, !defaults.autosave_project);
        QCOMPARE(s.check_updates_on_start, !defaults.check_updates_on_start);
        QCOMPARE(s.trim_mode_default, 1);
        QCOMPARE(s.default_speed, 1.5);
        QCOMPARE(s.theme_variant, QStringLiteral("Mono"));
    }

    void ok_without_changes_rewrites_the_same_values()
    {
        EditorSettings& s = EditorSettings::instance();
        // The non-ASCII path and the fractional speed check that text encoding and number
        // formatting survive a load followed by a save.
        s.recent_projects = QStringList{"/p/a.veskproj", "/p/ä.veskproj"};
        s.default_speed = 2.25;
        QVERIFY(save_editor_settings(s));
        const QByteArray before = settings_bytes();
        // The file is deleted before the dialog opens, so the comparison below can only pass if OK
        // writes the file again with identical bytes.
        std::filesystem::remove(editor_settings_path());
        EditorSettingsDialog d;
        press_ok(d);
        QCOMPARE(settings_bytes(), before);
    }

    void clear_recent_then_cancel_or_ok()
    {
        EditorSettings& s = EditorSettings::instance();
        s.recent_projects = QStringList{"/p/a.veskproj", "/p/b.veskproj"};
        {
            EditorSettingsDialog d;
            auto* list = d.findChild<QListWidget*>();
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(1)->text(), QStringLiteral("/p/b.veskproj"));
            button(d, QStringLiteral("Clear recent"))->click();
            // Clear recent empties only the list widget; the record keeps its entries until OK is
            // pressed.
            QCOMPARE(list->count(), 0);
            press_cancel(d);
            QCOMPARE(s.recent_projects.size(), 2);
            QVERIFY(!QFile::exists(to_qstring(editor_settings_path())));
        }
        EditorSettingsDialog d;
        button(d, QStringLiteral("Clear recent"))->click();
        press_ok(d);
        QVERIFY(s.recent_projects.isEmpty());
    }

    void typed_volume_moves_the_slider_without_an_echo()
    {
        EditorSettingsDialog d;
        // The dialog is shown so that focus and the simulated key clicks reach the spin box.
        d.show();
        auto* spin = d.findChild<NoWheelSpinBox*>();
        auto* slider = d.findChild<NoWheelSlider*>();
        QSignalSpy spin_changes(spin, QOverload<int>::of(&QSpinBox::valueChanged));
        spin->setFocus();
        // Selecting all lets the first digit replace the text: "3", then "37", which gives two
        // valueChanged signals.
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("37"));
        QCOMPARE(slider->value(), 37);
        // Only the two typed digits changed the spin box: the slider did not send one back.
        QCOMPARE(spin_changes.size(), 2);
        QCOMPARE(spin->value(), 37);
    }

    void a_cancelled_browse_changes_nothing()
    {
        EditorSettingsDialog d;
        auto* edit = d.findChildren<QLineEdit*>().at(0);
        edit->setText(QStringLiteral("/keep"));
        // The handler is registered before the click, because the click opens the file dialog
        // modally and returns only after the handler rejects it.
        when_modal([](QWidget* m) {
            auto* fd = qobject_cast<QFileDialog*>(m);
            QVERIFY(fd);
            QCOMPARE(fd->windowTitle(), QStringLiteral("Default output directory"));
            fd->reject();
        });
        button(d, QStringLiteral("Browse"))->click();
        // A rejected browse leaves the typed path in place, and OK then saves it.
        QCOMPARE(edit->text(), QStringLiteral("/keep"));
        press_ok(d);
        QCOMPARE(EditorSettings::instance().default_output_dir, QStringLiteral("/keep"));
    }

    void a_failed_save_is_reported_and_the_record_keeps_the_values()
    {
        // A folder where the settings file should be: no file can replace it.
        QDir().mkpath(to_qstring(editor_settings_path()));
        // The directory at the file's path makes the write fail when OK is pressed.
        EditorSettingsDialog d;
        d.findChildren<QLineEdit*>().at(1)->setText(QStringLiteral("kept"));
        QString text;
        when_modal([&text](QWidget* m) {
            auto* box = qobject_cast<QMessageBox*>(m);
            QVERIFY(box);
            text = box->text();
            box->accept();
        });
        press_ok(d);
        QVERIFY2(text.startsWith(QStringLiteral("Editor settings could not be saved: ")),
                 qPrintable(text));
        // Even though the write fails, the shared record still holds the edited template after the
        // error box is dismissed.
        QCOMPARE(EditorSettings::instance().default_filename_template, QStringLiteral("kept"));
        // The directory is removed so that the next test's init() can clear the path again.
        QDir(to_qstring(editor_settings_path())).removeRecursively();
    }
};

VESK_TEST_GUI_MAIN(TestEditorSettingsDialog)
#include "test_editor_settings_dialog.moc"
