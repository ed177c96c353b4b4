/*
 * Drives the plugin's SettingsDialog against a live obs_data_t settings object, checking what the
 * dialog loads from it, what OK writes back, and that Cancel, closing the window and the global
 * close and destroy helpers write nothing. Before each test, init() creates a fresh object filled
 * with the plugin defaults and installs it as plugin_settings(); after each test, cleanup()
 * detaches it before releasing it. Widgets are found by their visible text or placeholder, so a
 * relabelled widget makes the lookup helpers return null. Modal boxes, prompts and file pickers
 * that the dialog opens are answered by a ModalDriver. Its answers are queued before the click
 * that opens them, and what it records in seen is compared as title|text strings.
 */
#include "obs_plugin/plugin_settings.h"
#include "obs_plugin/settings_dialog.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/obs_plugin/modal_driver.h"
#include "tests/support/test_env.h"
#include "tests/support/text_room.h"

#include <obs.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <filesystem>
#include <optional>
#include <unistd.h>

using namespace vesk::obs_bridge;
using namespace vesk::test;
namespace fs = std::filesystem;

namespace {

// The literal is split after \xBC so that the following d, itself a hex digit, is not read as part
// of that escape; the mixed two- and three-byte UTF-8 checks that paths survive loading and
// storing intact.
const char* const kText = "/m\xC3\xBC"
                          "dia/\xE7\x89\x87\xE6\xAE\xB5 \xE2\x9C\x93"; // "/müdia/片段 ✓"

// Returns the rows in display order, so comparing the result also checks the order of the rows.
QStringList list_texts(QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Each element of aliases_list is an object whose value string is one alias line; when the key has
// no array, the loop body never runs and the list comes back empty.
QStringList stored_aliases(obs_data_t* d)
{
    QStringList out;
    obs_data_array_t* arr = obs_data_get_array(d, "aliases_list");
    for (size_t i = 0; arr && i < obs_data_array_count(arr); ++i) {
        // The item comes back as a new reference, so it is released once its string has been
        // copied into the QString.
        obs_data_t* item = obs_data_array_item(arr, i);
        out << QString::fromUtf8(obs_data_get_string(item, "value"));
        obs_data_release(item);
    }
    obs_data_array_release(arr);
    return out;
}

// Writes aliases in the layout that stored_aliases reads and replaces any existing array; an empty
// list stores an empty array instead of removing the key.
void set_aliases(obs_data_t* d, const QStringList& values)
{
    obs_data_array_t* arr = obs_data_array_create();
    for (const QString& v : values) {
        obs_data_t* item = obs_data_create();
        obs_data_set_string(item, "value", v.toUtf8().constData());
        obs_data_array_push_back(arr, item);
        // After push_back the array keeps its own reference, so the local one is dropped here, and
        // the same holds for the array once set on d.
        obs_data_release(item);
    }
    obs_data_set_array(d, "aliases_list", arr);
    obs_data_array_release(arr);
}

// Returns the first descendant of type T whose text matches exactly, or null when none does;
// callers use the result directly.
template <typename T> T* child_with_text(QWidget* root, const QString& text)
{
    for (T* w : root->findChildren<T*>())
        if (w->text() == text)
            return w;
    return nullptr;
}

// Same as child_with_text, but matches on placeholder text, because most of the dialog's line
// edits have no label of their own.
QLineEdit* edit_with_placeholder(QWidget* root, const QString& placeholder)
{
    for (QLineEdit* e : root->findChildren<QLineEdit*>())
        if (e->placeholderText() == placeholder)
            return e;
    return nullptr;
}

// Clicks the button box's OK button so the dialog goes through the same signal path as a user's
// click, not a direct accept().
void press_ok(QDialog& dlg)
{
    dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

} // namespace

// Qt Test case in which the test framework runs each private slot, with init() before it and
// cleanup() after it.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    // The settings object under test, created again for every test; the dialog reads it and writes
    // it through plugin_settings().
    obs_data_t* data = nullptr;

    // Every key with a value that differs from both its default and an empty widget.
    void fill_every_key()
    {
        obs_data_set_string(data, "clips_base_path", kText);
        // Naming mode 0 is the value the loaded-state check expects to show as the "Active app at
        // save time" button.
        obs_data_set_int(data, "clips_naming_mode", 0);
        obs_data_set_string(data, "clips_filename_template", "%NAME \xE2\x9C\x93 %Y");
        obs_data_set_bool(data, "clips_save_to_folder", false);
        obs_data_set_bool(data, "faststart_remux", false);
        obs_data_set_bool(data, "restart_buffer", true);
        obs_data_set_int(data, "restart_buffer_loop", 3660);
        obs_data_set_bool(data, "clips_create_links", true);
        obs_data_set_string(data, "clips_links_folder_path", "/links \xC3\xBC");
        obs_data_set_bool(data, "notify_clips_on_success", true);
        obs_data_set_string(data, "notify_clips_on_success_path", "/ok \xC3\xA4.wav");
        obs_data_set_bool(data, "notify_clips_on_failure", true);
        obs_data_set_string(data, "notify_clips_on_failure_path", "/bad \xC3\xB6.wav");
        obs_data_set_bool(data, "popup_clips_on_success", true);
        obs_data_set_bool(data, "popup_clips_on_failure", true);
        // Display mode 3 is the value the loaded-state check expects to show as the "File name
        // only" button.
        obs_data_set_int(data, "prop_popup_path_display_mode", 3);
        obs_data_set_bool(data, "popup_rename_prompt", false);
        obs_data_set_bool(data, "popup_rename_use_token", true);
        obs_data_set_bool(data, "popup_rename_full", false);
        // The second alias has no " > " separator, so the round trip also checks that OK keeps
        // such a line exactly as it was loaded.
        set_aliases(data,
                    {QStringLiteral("/opt/spiel > Spiel \u2713"), QStringLiteral("no arrow")});
    }

private Q_SLOTS:
    // Tests write their files under this directory, so if it cannot be created the run fails here,
    // before any test.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void init()
    {
        data = obs_data_create();
        // Defaults come first, so any key a test leaves untouched holds the plugin's default value
        // when the dialog loads it.
        set_plugin_setting_defaults(data);
        plugin_settings().set_data(data);
    }

    void cleanup()
    {
        // Detached before it is released, so plugin_settings() never points at a released object
        // between tests.
        plugin_settings().set_data(nullptr);
        obs_data_release(data);
    }

    void every_key_loads_and_stores()
    {
        fill_every_key();
        // The snapshot is taken before the dialog exists, so copy holds exactly the values the
        // dialog loaded.
        const QByteArray before = obs_data_get_json(data);
        obs_data_t* copy = obs_data_create_from_json(before.constData());
        SettingsDialog dlg;
        // The spy is connected before OK is pressed, so the count below shows that a single press
        // emits settingsChanged exactly once.
        QSignalSpy changed(&dlg, &SettingsDialog::settingsChanged);
        // What a person sees loaded.
        QCOMPARE(edit_with_placeholder(&dlg, QStringLiteral("e.g. E:\\Clips"))->text(),
                 QString::fromUtf8(kText));
        QVERIFY(child_with_text<QRadioButton>(&dlg, QStringLiteral("Active app at save time"))
                    ->isChecked());
        QVERIFY(child_with_text<QRadioButton>(&dlg, QStringLiteral("File name only"))->isChecked());
        // Start from an empty object: every key OK writes must come from the widgets.
        obs_data_clear(data);
        press_ok(dlg);
        QCOMPARE(changed.count(), 1);
        // A string key that OK did not write reads back empty, and it only matches when the loaded
        // value was also empty, which fill_every_key rules out.
        for (const char* key :
             {"clips_base_path", "clips_filename_template", "clips_links_folder_path",
              "notify_clips_on_success_path", "notify_clips_on_failure_path"})
            QCOMPARE(QString::fromUtf8(obs_data_get_string(data, key)),
                     QString::fromUtf8(obs_data_get_string(copy, key)));
        for (const char* key :
             {"clips_naming_mode", "restart_buffer_loop", "prop_popup_path_display_mode"})
            QCOMPARE(obs_data_get_int(data, key), obs_data_get_int(copy, key));
        // Bools also need obs_data_has_user_value, because several of the filled values are false
        // and an unwritten bool could read back equal to them.
        for (const char* key :
             {"clips_save_to_folder", "faststart_remux", "restart_buffer", "clips_create_links",
              "notify_clips_on_success", "notify_clips_on_failure", "popup_clips_on_success",
              "popup_clips_on_failure", "popup_rename_prompt", "popup_rename_use_token",
              "popup_rename_full"})
            QVERIFY2(obs_data_has_user_value(data, key) &&
                         obs_data_get_bool(data, key) == obs_data_get_bool(copy, key),
                     key);
        // Aliases compare as ordered lists, so this covers the line without a separator and the
        // order of the lines too.
        QCOMPARE(stored_aliases(data), stored_aliases(copy));
        obs_data_release(copy);
    }

    void empty_template_shows_and_stores_the_default()
    {
        // An empty template loads as the default pattern text, not as an empty field, and OK then
        // stores that text; the placeholder is the same pattern, which is how the field is found.
        obs_data_set_string(data, "clips_filename_template", "");
        SettingsDialog dlg;
        QCOMPARE(edit_with_placeholder(&dlg, QStringLiteral("%NAME %m.%d %H-%M-%S"))->text(),
                 QStringLiteral("%NAME %m.%d %H-%M-%S"));
        press_ok(dlg);
        QCOMPARE(QString::fromUtf8(obs_data_get_string(data, "clips_filename_template")),
                 QStringLiteral("%NAME %m.%d %H-%M-%S"));
    }

    // A settings file that could not be read at load: the dialog names it and the place
    // its text was kept, as long as the problem stands.
    void unreadable_settings_file_is_named_at_the_top()
    {
        // The file content has a trailing comma, which is invalid JSON, so read_settings_file
        // reports a problem; the object it returns is released at once because only the problem is
        // needed.
        const fs::path file = fs::path(tmp.filePath("read/vesk-clips-settings.json").toStdString());
        fs::create_directories(file.parent_path());
        QFile broken(QString::fromStdString(file.string()));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"clips_naming_mode\": 0,}");
        broken.close();
        std::optional<SettingsReadProblem> problem;
        obs_data_release(read_settings_file(file, &problem));
        QVERIFY(problem);
        plugin_settings().set_read_problem(problem);
        {
            SettingsDialog dlg;
            // The dialog is shown first, because isVisible is only true for a child of a window
            // that is shown.
            dlg.show();
            auto* said = dlg.findChild<QLabel*>(QStringLiteral("readProblem"));
            QVERIFY(said && said->isVisible());
            QVERIFY2(said->text().contains(QString::fromStdString(file.string()) +
                                           QStringLiteral(".unreadable")),
                     qPrintable(said->text()));
        }
        // Once the problem is cleared, a dialog created afterwards still has the label but keeps
        // it hidden.
        plugin_settings().set_read_problem(std::nullopt);
        SettingsDialog later;
        later.show();
        QVERIFY(!later.findChild<QLabel*>(QStringLiteral("readProblem"))->isVisible());
    }

    void naming_mode_without_a_button_stores_minus_one()
    {
        // No radio button stands for 7, so none of the app or scene naming buttons is checked, and
        // OK stores -1 instead of keeping 7.
        obs_data_set_int(data, "clips_naming_mode", 7);
        SettingsDialog dlg;
        for (QRadioButton* b : dlg.findChildren<QRadioButton*>())
            if (b->text().contains(QStringLiteral("app")) ||
                b->text().contains(QStringLiteral("scene")))
                QVERIFY(!b->isChecked());
        press_ok(dlg);
        QCOMPARE(obs_data_get_int(data, "clips_naming_mode"), -1);
    }

    void cancel_or_close_stores_nothing()
    {
        fill_every_key();
        const QByteArray before = obs_data_get_json(data);
        // The loop runs twice, pressing Cancel on the first pass and closing the window on the
        // second, each time after editing the path and unticking a box. Both passes must leave the
        // JSON byte for byte as before and emit no settingsChanged.
        for (int how = 0; how < 2; ++how) {
            SettingsDialog dlg;
            QSignalSpy changed(&dlg, &SettingsDialog::settingsChanged);
            dlg.show();
            edit_with_placeholder(&dlg, QStringLiteral("e.g. E:\\Clips"))
                ->setText(QStringLiteral("/changed"));
            child_with_text<QCheckBox>(&dlg, QStringLiteral("Create hard links for clips"))
                ->setChecked(false);
            if (how == 0)
                dlg.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
            else
                dlg.close();
            QCOMPARE(changed.count(), 0);
            QCOMPARE(QByteArray(obs_data_get_json(data)), before);
        }
    }

    void without_settings_ok_still_signals()
    {
        // With no settings object installed the dialog still builds, OK is accepted and
        // settingsChanged still fires. The object is put back at the end so that cleanup detaches
        // and releases it as usual.
        plugin_settings().set_data(nullptr);
        SettingsDialog dlg;
        QSignalSpy changed(&dlg, &SettingsDialog::settingsChanged);
        QCOMPARE(dlg.findChild<QComboBox*>()->count(), 0); // not even the process list
        press_ok(dlg);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        plugin_settings().set_data(data);
    }

    void format_preview_at_a_fixed_time()
    {
        const QDateTime at(QDate(2026, 7, 3), QTime(14, 5, 9));
        // An empty template formats as the default pattern, with %NAME replaced by Sample.
        QCOMPARE(SettingsDialog::format_preview(QString(), at),
                 QStringLiteral("Sample 07.03 14-05-09"));
        // %Y and %NAME are replaced, while %CUSTOMNAME and %a are left exactly as written.
        QCOMPARE(SettingsDialog::format_preview(QStringLiteral("%Y %NAME %CUSTOMNAME %a"), at),
                 QStringLiteral("2026 Sample %CUSTOMNAME %a"));
        SettingsDialog dlg;
        ModalDriver driver;
        // One box is queued for the preview that the click opens; its message starts with the
        // sample name and ends in .mp4, while the middle depends on the current time.
        driver.box();
        child_with_text<QPushButton>(&dlg, QStringLiteral("Test format"))->click();
        // Waits up to 30 seconds until every queued answer has been used.
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        QVERIFY(driver.seen.value(0).startsWith(
            QStringLiteral("Format preview|Sample filename:\n\nSample ")));
        QVERIFY(driver.seen.value(0).endsWith(QStringLiteral(".mp4")));
    }

    // --- aliases ----------------------------------------------------------------

    void picker_lists_a_running_program_once_and_adds_it()
    {
        // A copy of /bin/sleep under a name of its own, so that its path picks out just these two
        // processes in the picker.
        const QString helper = tmp.filePath(QStringLiteral("vesk-picker-helper"));
        QFile::remove(helper);
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), helper));
        QProcess a, b;
        // Two running instances of the same program must show as one combo entry, keyed by the
        // full path in its item data and labelled with the file name.
        a.start(helper, {QStringLiteral("30")});
        b.start(helper, {QStringLiteral("30")});
        QVERIFY(a.waitForStarted() && b.waitForStarted());

        SettingsDialog dlg;
        auto* combo = dlg.findChild<QComboBox*>();
        // Item 0 is a prompt, not a process, so adding with it selected counts as nothing picked.
        QCOMPARE(combo->itemText(0), QStringLiteral("- select a running process -"));
        int found = 0, index = -1;
        for (int i = 0; i < combo->count(); ++i)
            if (combo->itemData(i).toString() == helper)
                ++found, index = i;
        QCOMPARE(found, 1);
        QCOMPARE(combo->itemText(index), QStringLiteral("vesk-picker-helper"));

        auto* list = dlg.findChild<QListWidget*>();
        auto* name = edit_with_placeholder(&dlg, QStringLiteral("Display name for this app"));
        auto* add = child_with_text<QPushButton>(&dlg, QStringLiteral("Add alias"));
        ModalDriver driver;
        // Two boxes are queued for the two rejected adds below, and are answered in that order.
        driver.box();
        driver.box();
        combo->setCurrentIndex(0);
        name->setText(QStringLiteral("Helper"));
        add->click(); // nothing picked
        combo->setCurrentIndex(index);
        // A name made only of spaces counts as no name.
        name->setText(QStringLiteral("   "));
        add->click(); // no name
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        QCOMPARE(driver.seen,
                 (QStringList{
                     QStringLiteral("Add alias|Pick a running process from the dropdown first."),
                     QStringLiteral("Add alias|Enter a display name for the alias.")}));
        QCOMPARE(list->count(), 0);
        // Spaces around the name are trimmed, the row is stored as path, " > " and name, and the
        // name field is emptied after a successful add.
        name->setText(QStringLiteral("  Helper \u2713 "));
        add->click();
        QCOMPARE(list_texts(list), QStringList{helper + QStringLiteral(" > Helper \u2713")});
        QVERIFY(name->text().isEmpty());
        // The helpers are killed and waited for, so that no sleeping process outlives the test.
        a.kill();
        b.kill();
        a.waitForFinished();
        b.waitForFinished();
    }

    void manual_add_edit_remove_and_moves()
    {
        SettingsDialog dlg;
        dlg.show();
        auto* list = dlg.findChild<QListWidget*>();
        // Tool buttons are found by the glyph shown on them.
        const auto tool = [&](const QString& t) { return child_with_text<QToolButton>(&dlg, t); };
        const QString game = tmp.filePath(QStringLiteral("Spiele/true game"));
        QDir().mkpath(QFileInfo(game).absolutePath());
        // A real file is created for the picker to return.
        QVERIFY(write_all(game, "#!/bin/sh\n"));
        ModalDriver driver;
        // These answers serve the two clicks on +: the first click picks the file and then names
        // it, with the name trimmed, and the second cancels the picker.
        driver.file(game);
        driver.input(QStringLiteral("  True Game  "));
        driver.file(QString()); // cancelled: nothing added
        tool(QStringLiteral("+"))->click();
        tool(QStringLiteral("+"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        // The first modal is the file picker, which is recorded by its title alone.
        QCOMPARE(driver.seen.value(0), QStringLiteral("Pick exe"));
        QCOMPARE(list_texts(list), QStringList{game + QStringLiteral(" > True Game")});

        // These rows are added straight to the widget, skipping the dialog's add path, to give
        // three rows for the move checks.
        list->addItem(QStringLiteral("b > B"));
        list->addItem(QStringLiteral("c > C"));
        // Move up at the top and down at the bottom do nothing.
        list->setCurrentRow(0);
        tool(QStringLiteral("\u25b2"))->click();
        list->setCurrentRow(2);
        tool(QStringLiteral("\u25bc"))->click();
        QCOMPARE(list_texts(list), (QStringList{game + " > True Game", "b > B", "c > C"}));
        // Up from row 2 gives game, c, b, and the selection moves with the row to row 1.
        tool(QStringLiteral("\u25b2"))->click();
        QCOMPARE(list->currentRow(), 1);
        list->setCurrentRow(0);
        // Down from row 0 then gives c, game, b, with the moved row selected at row 1.
        tool(QStringLiteral("\u25bc"))->click();
        QCOMPARE(list_texts(list), (QStringList{"c > C", game + " > True Game", "b > B"}));
        QCOMPARE(list->currentRow(), 1);

        // The answer is trimmed before it replaces row 0, and the path in it is taken as typed.
        driver.input(QStringLiteral("  /opt/x > Edited  "));
        list->setCurrentRow(0);
        tool(QStringLiteral("\u2699"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        QCOMPARE(driver.seen.last(), QStringLiteral("Edit alias|c > C"));
        QCOMPARE(list->item(0)->text(), QStringLiteral("/opt/x > Edited"));

        // A whole path fits the field, and the format hint shows a path of this system.
        const QString steam = QStringLiteral(
            "/home/streamer/.local/share/Steam/steamapps/common/Apex Legends/r5apex.exe > Apex");
        list->item(0)->setText(steam);
        // This step does not answer the prompt. It records the prompt's label and a
        // room/text/screen width string for its field, then closes the prompt, and a closed prompt
        // must leave the row unchanged.
        driver.then([&](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            auto* field = w->findChild<QLineEdit*>();
            if (input && field) {
                driver.seen << input->labelText()
                            << QStringLiteral("%1/%2/%3")
                                   .arg(line_edit_text_room(field))
                                   .arg(field->fontMetrics().horizontalAdvance(field->text()))
                                   .arg(w->screen()->availableGeometry().width());
            }
            w->close();
        });
        tool(QStringLiteral("\u2699"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        // The whole text, or at least half the screen's width where the text is wider.
        const QStringList widths = driver.seen.last().split(QLatin1Char('/'));
        QVERIFY2(widths.value(0).toInt() >=
                     std::min(widths.value(1).toInt(), widths.value(2).toInt() / 2),
                 qPrintable(QStringLiteral("room/text/screen: %1").arg(driver.seen.last())));
        // The entry just before the widths is the prompt's label.
        QCOMPARE(driver.seen.value(driver.seen.size() - 2),
                 QStringLiteral("Format: /path/to/game > Display Name"));
        QCOMPARE(list->item(0)->text(), steam); // closed: unchanged

        // Removal acts on the selected row; here row 1 is both current and selected, so the game
        // row goes and steam and b remain.
        list->setCurrentRow(1);
        list->item(1)->setSelected(true);
        tool(QStringLiteral("\u2014"))->click();
        QCOMPARE(list_texts(list), (QStringList{steam, "b > B"}));
    }

    void export_then_import_round_trip()
    {
        // The export folder has a non-ASCII name, so the write path is exercised with such a path.
        const QString file = tmp.filePath(QStringLiteral("exp \u00fc/vesk-aliases.json"));
        QDir().mkpath(QFileInfo(file).absolutePath());
        // The four lines are: a path that itself holds " > ", a line with no separator, a line
        // with nothing before its separator, and a plain line.
        set_aliases(data, {QStringLiteral("/spiele/\u00e4 > Spiel \u2713 > zwei"),
                           QStringLiteral("no arrow"), QStringLiteral("> leading"),
                           QStringLiteral("/ok > OK")});
        {
            SettingsDialog dlg;
            ModalDriver driver;
            driver.file(file);
            child_with_text<QPushButton>(&dlg, QStringLiteral("Export aliases to JSON"))->click();
            QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
            QCOMPARE(driver.seen.value(0), QStringLiteral("Export aliases"));
        }
        const QJsonArray written = QJsonDocument::fromJson(read_all(file)).array();
        QCOMPARE(written.size(), 3); // the item without ">" is skipped
        // Split at the last " > ": the path may hold ">".
        QCOMPARE(written[0].toObject().value(QStringLiteral("path")).toString(),
                 QStringLiteral("/spiele/\u00e4 > Spiel \u2713"));
        QCOMPARE(written[0].toObject().value(QStringLiteral("alias")).toString(),
                 QStringLiteral("zwei"));
        // The line with nothing before its separator exports with an empty path and with the text
        // after the separator as its alias.
        QCOMPARE(written[1].toObject().value(QStringLiteral("path")).toString(), QString());
        QCOMPARE(written[1].toObject().value(QStringLiteral("alias")).toString(),
                 QStringLiteral("leading"));
        QVERIFY(!QFile::exists(file + QStringLiteral(".tmp")));

        // Aliases are emptied before the new dialog opens, so the import lands in an empty list.
        set_aliases(data, {});
        SettingsDialog dlg;
        auto* list = dlg.findChild<QListWidget*>();
        ModalDriver driver;
        // Each import click uses one file answer and then one result box, so answers are queued in
        // pairs and the result messages sit at seen indexes 1 and 3.
        for (int i = 0; i < 2; ++i) {
            driver.file(file);
            driver.box();
        }
        auto* import =
            child_with_text<QPushButton>(&dlg, QStringLiteral("Import aliases from JSON"));
        import->click();
        import->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        // The entry with an empty path is not importable; a second import adds nothing.
        QCOMPARE(driver.seen.value(1), QStringLiteral("Import complete|Imported 2 aliases."));
        QCOMPARE(driver.seen.value(3), QStringLiteral("Import complete|Imported 0 aliases."));
        // The first alias comes back as its full original line, " > " inside the path included;
        // the second import finds both lines already present and adds nothing.
        const QStringList once{QStringLiteral("/spiele/\u00e4 > Spiel \u2713 > zwei"),
                               QStringLiteral("/ok > OK")};
        QCOMPARE(list_texts(list), once);
    }

    void import_and_export_failures()
    {
        const QString garbage = tmp.filePath(QStringLiteral("garbage.json"));
        const QString object = tmp.filePath(QStringLiteral("object.json"));
        const QString wrong = tmp.filePath(QStringLiteral("wrong.json"));
        // Three failing inputs: bytes that are not JSON, a JSON object where an array is expected,
        // and an array in which each entry is rejected.
        QVERIFY(write_all(garbage, "\x00\xff not json"));
        QVERIFY(write_all(object, R"({"path":"/a","alias":"A"})"));
        // The entries are a number, a string, an object without an alias, an empty path and a
        // non-string path; the import still completes and reports 0.
        QVERIFY(write_all(
            wrong, R"([1, "x", {"path":"/a"}, {"path":"","alias":"A"}, {"path":2,"alias":"B"}])"));
        SettingsDialog dlg;
        auto* list = dlg.findChild<QListWidget*>();
        ModalDriver driver;
        // File answers and result boxes are queued in pairs again, so the three results sit at
        // seen indexes 1, 3 and 5.
        for (const QString& f : {garbage, object, wrong}) {
            driver.file(f);
            driver.box();
        }
        auto* import =
            child_with_text<QPushButton>(&dlg, QStringLiteral("Import aliases from JSON"));
        for (int i = 0; i < 3; ++i)
            import->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        QCOMPARE(driver.seen.value(1), QStringLiteral("Import failed|Could not parse ") + garbage);
        QCOMPARE(driver.seen.value(3), QStringLiteral("Import failed|Could not parse ") + object);
        QCOMPARE(driver.seen.value(5), QStringLiteral("Import complete|Imported 0 aliases."));
        QCOMPARE(list->count(), 0);

        // A folder nobody may write to (even root cannot create files in /proc).
        const QString target = ::geteuid() == 0 ? QStringLiteral("/proc/vesk-aliases.json")
                                                : QStringLiteral("/vesk-aliases.json");
        // A row is added straight to the list so the export has a line to write.
        list->addItem(QStringLiteral("/a > A"));
        driver.file(target);
        driver.box();
        child_with_text<QPushButton>(&dlg, QStringLiteral("Export aliases to JSON"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(driver.done(), 30000);
        QCOMPARE(driver.seen.last(), QStringLiteral("Export failed|Could not write to ") + target);
    }

    // File names reach the boxes as written: markup in them is shown as its characters,
    // never rendered as a link or an image. (No quotes: the file dialog's name field
    // reads quoted names as a list.)
    void outside_text_in_boxes_is_shown_literally()
    {
        const QString html = tmp.filePath(
            QStringLiteral("<a href=x.html>click<img src=y.png><b>bold.json"));
        QVERIFY(write_all(html, "not json"));
        SettingsDialog dlg;
        ModalDriver driver;
        driver.file(html);
        driver.box();
        child_with_text<QPushButton>(&dlg, QStringLiteral("Import aliases from JSON"))->click();
        QTRY_VERIFY(driver.done());
        QCOMPARE(driver.seen.value(1), QStringLiteral("Import failed|Could not parse ") + html);
        // box_formats records the text format of each box; the AutoText fallback means a box with
        // no recorded format also fails the check.
        QCOMPARE(driver.box_formats.value(0, Qt::AutoText), Qt::PlainText);
    }

    void closing_all_dialogs_stores_nothing()
    {
        fill_every_key();
        const QByteArray before = obs_data_get_json(data);
        // Allocated on the heap with delete-on-close and watched through a QPointer, which becomes
        // null once the dialog is deleted.
        auto* dlg = new SettingsDialog;
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<SettingsDialog> alive(dlg);
        QSignalSpy changed(dlg, &SettingsDialog::settingsChanged);
        dlg->show();
        edit_with_placeholder(dlg, QStringLiteral("e.g. E:\\Clips"))
            ->setText(QStringLiteral("/changed"));
        // close_settings_dialogs closes the open dialog as a close, not as an OK, so the edited
        // path is dropped and no signal fires.
        close_settings_dialogs();
        QVERIFY(!dlg->isVisible());
        QCOMPARE(changed.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(alive.isNull(), 30000); // it deletes itself on close
        QCOMPARE(QByteArray(obs_data_get_json(data)), before);

        auto* hidden = new SettingsDialog; // never shown, never closed
        QPointer<SettingsDialog> left(hidden);
        // destroy_settings_dialogs deletes at once, including dialogs that were never shown, since
        // the QPointer is checked without waiting on the event loop.
        destroy_settings_dialogs();
        QVERIFY(left.isNull());
    }
};

VESK_TEST_GUI_MAIN(TestSettingsDialog)
#include "test_settings_dialog.moc"
