/*
 * Tests the plugin's settings layer. A PluginSettings object reads typed values from the
 * obs_data_t given to set_data, and read_settings_file and write_settings_file load and store that
 * data as JSON next to a ".bak" copy. Most tests write, damage or plant files in temporary
 * folders, read them back through a local PluginSettings, and compare its getters with the
 * expected values. cleanup detaches data from the global plugin_settings() after every test. The
 * rest covers salvaging turned-off switches from unparsable text, the bare path outside OBS, and
 * the property list.
 */
#include "obs_plugin/plugin_settings.h"
#include "tests/support/planted_files.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <util/base.h>

#include <QFile>
#include <QTest>

#include <QTemporaryDir>
#include <cstdarg>
#include <cstdio>
#include <optional>

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;
using vesk::test::Plant;

namespace {

// Truncates first and returns true only when the open succeeds and every byte was written, so a
// test can plant partial or broken JSON that the settings code never wrote.
bool write_text(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

fs::path fs_path(const QString& s)
{
    // toStdString yields UTF-8, so the fs::path holds the same bytes as the Qt path it came from.
    return fs::path(s.toStdString());
}

} // namespace

class TestPluginSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    // Every test builds its paths inside tmp, so an invalid folder would make each later result
    // meaningless.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // Runs after each test function: the global object must not keep data a test has released, and
    // the next test may rely on it having no data at all.
    void cleanup() { plugin_settings().set_data(nullptr); }

    // The fallbacks used with no data attached differ from the file defaults checked next (naming
    // mode 2 here, 1 there; switches false here, true there), so a getter that ignored its data
    // would fail one of the two tests.
    void getters_without_settings_give_their_fallbacks()
    {
        const PluginSettings& s = plugin_settings();
        QVERIFY(!s.data());
        QCOMPARE(s.naming_mode(), 2);
        QCOMPARE(s.filename_template(), std::string("%NAME %m.%d %H-%M-%S"));
        QCOMPARE(s.links_folder_path(), std::string());
        QCOMPARE(s.save_to_folder(), false);
        QCOMPARE(s.faststart_remux(), false);
        QCOMPARE(s.auto_update(), false);
        QCOMPARE(s.popup_rename_prompt(), false);
        QCOMPARE(s.restart_buffer_loop(), 0);
    }

    void missing_file_gives_the_defaults()
    {
        // A path that does not exist still yields a non-null obs_data_t filled with defaults; the
        // caller owns it and must release it.
        obs_data_t* d = read_settings_file(fs_path(tmp.filePath(QStringLiteral("none.json"))));
        QVERIFY(d);
        PluginSettings s;
        s.set_data(d);
        QCOMPARE(s.naming_mode(), 1);
        QCOMPARE(s.save_to_folder(), true);
        QCOMPARE(s.faststart_remux(), true);
        QCOMPARE(s.create_links(), false);
        QCOMPARE(s.auto_update(), true);
        QCOMPARE(s.popup_rename_prompt(), true);
        QCOMPARE(s.popup_rename_full(), true);
        QCOMPARE(s.restart_buffer_loop(), 1800);
        QCOMPARE(s.filename_template(), std::string(kDefaultFilenameTemplate));
        obs_data_release(d);
    }

    // Written values come back unchanged, including a non-UTF-8-safe-looking byte path, while an
    // empty template is stored but read as kDefaultFilenameTemplate and never-written keys read as
    // their defaults.
    void stored_values_round_trip_and_an_empty_template_reads_as_the_default()
    {
        const fs::path file = fs_path(tmp.filePath(QStringLiteral("rt/vesk-clips-settings.json")));
        // The save goes into a subfolder, so the folder has to exist first.
        fs::create_directories(file.parent_path());
        obs_data_t* d = read_settings_file(file);
        obs_data_set_int(d, "clips_naming_mode", 0);
        obs_data_set_string(d, "clips_links_folder_path", "/tmp/Spiegel \xC3\xBC\xE7\x89\x87");
        obs_data_set_string(d, "clips_filename_template", "");
        obs_data_set_bool(d, "faststart_remux", false);
        QVERIFY(write_settings_file(d, file));
        obs_data_release(d);

        obs_data_t* back = read_settings_file(file);
        PluginSettings s;
        s.set_data(back);
        QCOMPARE(s.naming_mode(), 0);
        QCOMPARE(s.links_folder_path(), std::string("/tmp/Spiegel \xC3\xBC\xE7\x89\x87"));
        QCOMPARE(s.filename_template(), std::string(kDefaultFilenameTemplate));
        QCOMPARE(s.faststart_remux(), false);
        QCOMPARE(s.auto_update(), true); // never written, so the default
        obs_data_release(back);
    }

    // Two saves, then the main file is damaged; the value recovered is 2, so the backup carries
    // the content of the most recent save rather than the one before it.
    void damaged_file_falls_back_to_the_backup_then_to_defaults()
    {
        const fs::path file = fs_path(tmp.filePath(QStringLiteral("bak/vesk-clips-settings.json")));
        fs::create_directories(file.parent_path());
        obs_data_t* d = read_settings_file(file);
        obs_data_set_int(d, "clips_naming_mode", 0);
        QVERIFY(write_settings_file(d, file));
        obs_data_set_int(d, "clips_naming_mode", 2);
        QVERIFY(write_settings_file(d, file)); // the last save, never followed by another
        obs_data_release(d);

        // Half a file (a hand edit cut short): the last save is what comes back.
        QVERIFY(write_text(QString::fromStdString(file.string()), "{\"clips_naming_mo"));
        // The main file no longer parses, so this read has to take its values from the backup.
        obs_data_t* recovered = read_settings_file(file);
        PluginSettings s;
        s.set_data(recovered);
        QCOMPARE(s.naming_mode(), 2);
        obs_data_release(recovered);

        // With both damaged: the defaults.
        QVERIFY(write_text(QString::fromStdString(file.string()), "[1, 2"));
        QVERIFY(
            write_text(QString::fromStdString(file.string()) + QStringLiteral(".bak"), "\xff\xfe"));
        // Neither file parses now, so the result is the file defaults: naming mode 1 and
        // save_to_folder true.
        obs_data_t* fresh = read_settings_file(file);
        // set_data only replaces the pointer; the previous data was already released above.
        s.set_data(fresh);
        QCOMPARE(s.naming_mode(), 1);
        QCOMPARE(s.save_to_folder(), true);
        obs_data_release(fresh);
    }

    // Each row plants broken main text, optionally preceded by two real saves that leave a backup,
    // optionally with text already at ".unreadable", and names the suffix the broken text must be
    // moved to: a different earlier text pushes it to ".unreadable.2", identical text reuses
    // ".unreadable", and an empty earlier file still counts as different.
    void unparsable_file_is_kept_aside_and_never_overwritten_data()
    {
        QTest::addColumn<QByteArray>("broken"); // "typo": the last save with a typo
        QTest::addColumn<bool>("with_backup");
        QTest::addColumn<QByteArray>("kept_before"); // text already at ".unreadable"
                                                     // ("-": an empty file)
        QTest::addColumn<QString>("kept_as");
        QTest::addColumn<bool>("too_large"); // refused unread, so no switch is seen in it
        // The comma before the closing brace makes the parser reject the whole object, although
        // the switches before it are plainly off.
        const QByteArray comma = "{\n  \"clips_naming_mode\": 2,\n  \"auto_update\": false,\n"
                                 "  \"faststart_remux\" :false,\n  \"aliases_list\": "
                                 "[{\"value\": \"/opt/g > G\"}],\n}\n";
        QTest::newRow("trailing comma, with backup")
            << comma << true << QByteArray() << ".unreadable" << false;
        QTest::newRow("trailing comma, no backup")
            << comma << false << QByteArray() << ".unreadable" << false;
        QTest::newRow("an older different text kept")
            << comma << true << QByteArray("{oops") << ".unreadable.2" << false;
        QTest::newRow("the same text kept before")
            << comma << true << comma << ".unreadable" << false;
        QTest::newRow("half a file")
            << QByteArray("{\"auto_update\": false, \"faststart_remux\": false, \"clips_na") << true
            << QByteArray() << ".unreadable" << false;
        // OBS ended without its unload save; then a hand edit broke the file.
        QTest::newRow("a typo in the last save")
            << QByteArray("typo") << true << QByteArray() << ".unreadable" << false;
        // An alias list of 12 MB with one typo in it.
        QByteArray huge = "{\"auto_update\": false, \"aliases_list\": [";
        // Each entry adds over 300 bytes, so the loop stops at the first size of at least 12 MiB;
        // the comma left before the closing bracket is the single typo.
        while (huge.size() < 12 * 1024 * 1024)
            huge += "{\"value\": \"/games/" + QByteArray(300, 'g') + " > G\"},";
        huge += "]}";
        QTest::newRow("a file of 12 MB") << huge << true << QByteArray() << ".unreadable" << true;
        QTest::newRow("a file of 12 MB, an empty one kept before")
            << huge << true << QByteArray("-") << ".unreadable.2" << true;
    }

    // Plants the row's files, runs two load-and-save cycles with the libobs log captured, then
    // checks where the broken text went, what was logged, and that the backup kept the last parsed
    // save.
    void unparsable_file_is_kept_aside_and_never_overwritten()
    {
        QFETCH(QByteArray, broken);
        QFETCH(bool, with_backup);
        QFETCH(QByteArray, kept_before);
        QFETCH(QString, kept_as);
        QFETCH(bool, too_large);
        QTemporaryDir dir;
        const QString main = dir.filePath(QStringLiteral("vesk-clips-settings.json"));
        const fs::path file = fs_path(main);
        if (with_backup) {
            // Two saves of one OBS run, the second (the one that counts) without the unload
            // save after it.
            obs_data_t* d = read_settings_file(file);
            // After these two saves the backup holds the second one's values (mode 0,
            // "/srv/clips"), which the checks at the end rely on.
            obs_data_set_int(d, "clips_naming_mode", 1);
            obs_data_set_string(d, "clips_base_path", "/srv/older");
            QVERIFY(write_settings_file(d, file));
            obs_data_set_int(d, "clips_naming_mode", 0);
            obs_data_set_string(d, "clips_base_path", "/srv/clips");
            obs_data_set_bool(d, "auto_update", false);
            obs_data_set_bool(d, "faststart_remux", false);
            QVERIFY(write_settings_file(d, file));
            obs_data_release(d);
        }
        if (broken == "typo") {
            QFile saved(main);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            // The "typo" row takes the real last save and swaps the colon after clips_base_path
            // for a space, so the file is that save with one character wrong.
            broken = saved.readAll().replace("\"clips_base_path\":", "\"clips_base_path\" ");
            QVERIFY(broken.contains("clips_base_path\" \""));
        }
        // The row value "-" means an empty file at ".unreadable", whereas an empty value means
        // nothing is planted there, so the flag keeps the two apart after clearing.
        const bool empty_kept = kept_before == "-";
        if (empty_kept)
            kept_before.clear();
        if (empty_kept || !kept_before.isEmpty())
            QVERIFY(write_text(main + QStringLiteral(".unreadable"), kept_before));
        QVERIFY(write_text(main, broken));

        // Two OBS runs: load at start, save at unload.
        QStringList log;
        // Each libobs log line is formatted into a 4096-byte buffer and appended to the local
        // list; the handler is reset to null before the list goes out of scope.
        base_set_log_handler(
            [](int, const char* format, va_list args, void* param) {
                char line[4096];
                vsnprintf(line, sizeof line, format, args);
                static_cast<QStringList*>(param)->append(QString::fromUtf8(line));
            },
            &log);
        // The first run finds the broken file and moves it aside; the second reads only what the
        // first run saved.
        for (int run = 0; run < 2; ++run) {
            std::optional<SettingsReadProblem> problem;
            obs_data_t* d = read_settings_file(file, &problem);
            PluginSettings s;
            s.set_data(d);
            // The broken file (or the last save) turned these off; they stay off.
            QCOMPARE(s.auto_update(), !with_backup && too_large);
            QCOMPARE(s.faststart_remux(), !with_backup && too_large);
            // The last save, not the one before it.
            QCOMPARE(s.naming_mode(), with_backup ? 0 : 1);
            QCOMPARE(s.clips_base_path(), std::string(with_backup ? "/srv/clips" : ""));
            // The first load says what happened and where the text went; the second
            // finds the file the first run saved.
            QCOMPARE(problem.has_value(), run == 0);
            if (problem) {
                // kept_as is a suffix, so the expected path is the main path plus it, e.g.
                // ".../vesk-clips-settings.json.unreadable.2".
                QCOMPARE(problem->kept_as, fs_path(main + kept_as));
                QCOMPARE(problem->from_backup, with_backup);
                QCOMPARE(problem->too_large, too_large);
                const QString said = settings_read_problem_text(*problem);
                QVERIFY2(said.contains(main + kept_as), qPrintable(said));
            }
            // Each run saves, as OBS does at unload; the broken text at kept_as must survive both
            // saves unchanged.
            QVERIFY(write_settings_file(d, file));
            obs_data_release(d);
        }
        base_set_log_handler(nullptr, nullptr);

        QFile kept(main + kept_as);
        QVERIFY2(kept.open(QIODevice::ReadOnly), qPrintable(kept.fileName()));
        QCOMPARE(kept.readAll(), broken);
        // No further suffix appears, so the second run did not move anything aside again.
        QVERIFY(!QFile::exists(main + kept_as + QStringLiteral(".2")));
        // When the broken text went to ".unreadable.2", the earlier ".unreadable" must still hold
        // its own bytes, an empty file included.
        if (kept_as == QLatin1String(".unreadable.2")) {
            QFile older(main + QStringLiteral(".unreadable"));
            QVERIFY(older.open(QIODevice::ReadOnly));
            QCOMPARE(older.readAll(), kept_before);
        }
        // The phrase depends on which refusal happened; exactly one such line over both runs,
        // naming the kept path.
        const QStringList said = log.filter(too_large ? QStringLiteral("is larger than")
                                                      : QStringLiteral("does not parse"));
        QCOMPARE(said.size(), 1); // once, at the first load
        QVERIFY2(said.first().contains(main + kept_as), qPrintable(said.first()));

        // ".bak" holds the last file that parsed, not defaults written over it.
        if (with_backup) {
            // Read straight through libobs, not read_settings_file, so no fallback can hide what
            // the backup file itself contains.
            obs_data_t* bak = obs_data_create_from_json_file((main + ".bak").toUtf8().constData());
            QVERIFY(bak);
            QCOMPARE(obs_data_get_int(bak, "clips_naming_mode"), 0);
            QCOMPARE(QByteArray(obs_data_get_string(bak, "clips_base_path")),
                     QByteArray("/srv/clips"));
            obs_data_release(bak);
        }
    }

    // Only a known key, matched whole, followed by a colon and the literal false counts, with any
    // whitespace around the colon; the text need not be a whole object, and huge runs of blanks,
    // including blanks after a key with no colon, must still be scanned.
    void switches_turned_off_are_read_from_broken_text_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("off");
        QTest::newRow("spaces and line breaks")
            << QByteArray("{\"auto_update\"\n :\tfalse,}") << QStringList{"auto_update"};
        QTest::newRow("true is not off") << QByteArray("{\"auto_update\": true,}") << QStringList{};
        QTest::newRow("a prefix of a key is not the key")
            << QByteArray("{\"popup_rename\": false, \"popup_rename_full\": false")
            << QStringList{"popup_rename_full"};
        QTest::newRow("falsey is not false")
            << QByteArray("{\"faststart_remux\": falsey}") << QStringList{};
        QTest::newRow("several") << QByteArray("\"clips_save_to_folder\":false,\"faststart_remux\":false")
                                 << QStringList{"clips_save_to_folder", "faststart_remux"};
        // Blanks by the hundred thousand, around the colon and where no colon follows.
        const QByteArray blanks(300000, ' ');
        QTest::newRow("300,000 blanks")
            << QByteArray("{\"auto_update\"" + blanks + ":" + blanks + "false,") +
                   QByteArray("\"faststart_remux\"" + blanks + "\"x\"")
            << QStringList{"auto_update"};
    }

    // The returned keys are compared as a whole list, so extra, missing or duplicated keys all
    // fail.
    void switches_turned_off_are_read_from_broken_text()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, off);
        QStringList got;
        for (const std::string& key : switches_turned_off(text.toStdString()))
            got << QString::fromStdString(key);
        QCOMPARE(got, off);
    }

    // Something planted at the settings file's path or at its backup's: OBS's UI thread
    // reads the defaults at once (a FIFO must not hang the module's load), and a save
    // replaces a link with a file of its own, leaving the link's target alone.
    void planted_entries_at_the_settings_paths_data()
    {
        // A FIFO or a folder at the settings path makes the save fail, while at the backup path
        // the save still succeeds; links are replaced in both places.
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<bool>("at_backup");
        QTest::addColumn<bool>("saved");
        for (bool at_backup : {false, true}) {
            const char* where = at_backup ? "backup" : "settings";
            QTest::addRow("%s: symlink to a file", where) << Plant::LinkToFile << at_backup << true;
            QTest::addRow("%s: dangling symlink", where) << Plant::DanglingLink << at_backup << true;
            QTest::addRow("%s: FIFO", where) << Plant::Fifo << at_backup << at_backup;
            QTest::addRow("%s: folder", where) << Plant::Folder << at_backup << at_backup;
        }
    }

    void planted_entries_at_the_settings_paths()
    {
        QFETCH(Plant, plant);
        QFETCH(bool, at_backup);
        QFETCH(bool, saved);
        // One subfolder per data tag, so one row's planted entries cannot affect another's.
        const fs::path dir = fs_path(tmp.filePath(QStringLiteral("planted-%1").arg(QString::fromLatin1(QTest::currentDataTag()))));
        fs::create_directories(dir);
        const fs::path file = dir / "vesk-clips-settings.json";
        fs::path backup = file;
        backup += ".bak";
        // With the backup planted, a good settings file exists, so that a save has an
        // old file to keep as the backup.
        if (at_backup)
            QVERIFY(write_text(QString::fromStdString(file.string()), "{\"clips_naming_mode\": 0}"));
        // Links point into "outside" in the same folder, whose content must stay as planted.
        const auto planted =
            vesk::test::plant_at(at_backup ? backup : file, plant, dir / "outside");
        bool hung = false;
        // The read goes through call_without_hanging, which reports through hung whether it waited
        // on the planted entry.
        obs_data_t* d = vesk::test::call_without_hanging(
            planted, [&] { return read_settings_file(file); }, &hung);
        QVERIFY2(!hung, "reading the settings waited on what was planted");
        PluginSettings s;
        s.set_data(d);
        // With the backup planted, the good main file gives 0; with the main path planted, the
        // defaults give 1.
        QCOMPARE(s.naming_mode(), at_backup ? 0 : 1);
        // Detached before d is changed, saved and released, so s never points at released data.
        s.set_data(nullptr);
        obs_data_set_int(d, "clips_naming_mode", 2);
        QCOMPARE(write_settings_file(d, file), saved);
        obs_data_release(d);
        vesk::test::verify_target_untouched(planted);
        if (saved) {
            vesk::test::verify_link_replaced(planted);
            // Reading back the new file must show the value 2 just saved.
            obs_data_t* back = read_settings_file(file);
            s.set_data(back);
            QCOMPARE(s.naming_mode(), 2);
            s.set_data(nullptr);
            obs_data_release(back);
        }
    }

    void module_path_without_obs_is_the_bare_file_name()
    {
        // Without OBS there is no module folder to prefix, so the result is the file name alone.
        QCOMPARE(plugin_settings_path(), fs::path("vesk-clips-settings.json"));
    }

    void properties_describe_every_key()
    {
        // obs_properties_get returns null for a name with no property, so each listed key must
        // have one.
        obs_properties_t* p = build_plugin_properties();
        for (const char* key : {"clips_base_path",
                                "clips_naming_mode",
                                "clips_filename_template",
                                "clips_save_to_folder",
                                "faststart_remux",
                                "restart_buffer",
                                "restart_buffer_loop",
                                "clips_create_links",
                                "clips_links_folder_path",
                                "notify_clips_on_success",
                                "notify_clips_on_success_path",
                                "notify_clips_on_failure",
                                "notify_clips_on_failure_path",
                                "popup_clips_on_success",
                                "popup_clips_on_failure",
                                "prop_popup_path_display_mode",
                                "popup_rename_prompt",
                                "popup_rename_use_token",
                                "popup_rename_full",
                                "aliases_list",
                                "auto_update"})
            QVERIFY2(obs_properties_get(p, key), key);
        obs_properties_destroy(p);
    }
};

VESK_TEST_MAIN(TestPluginSettings)
#include "test_plugin_settings.moc"
