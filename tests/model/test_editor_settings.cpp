/*
 * Tests how the editor settings record is loaded from and saved to its JSON file, and the one-time
 * migration from the older popup prefs file. Before every test, init() deletes both files, so each
 * test starts with neither present. unusual() builds a record whose fields all differ from the
 * defaults, and dump() flattens a record into strings, so one QCOMPARE checks whole records and
 * names the field that differs. The tests check load's return value, which fields a bad file
 * leaves alone, and that anything planted at either path (links, FIFOs, folders) is neither read
 * nor harmed.
 */
#include "model/editor_settings.h"
#include "model/paths.h"
#include "tests/support/planted_files.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>

using namespace vesk::editor;
using vesk::test::Plant;

namespace {

// The settings path as a QString, for use with QFile and QFileInfo.
QString settings_file()
{
    return to_qstring(editor_settings_path());
}

QString prefs_file()
{
    return to_qstring(popup_prefs_path());
}

// True only when the file opens and every byte is written, so a short write counts as a failure.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Returns an empty object when the file cannot be opened or does not hold a JSON object, because
// QJsonDocument::object() is empty for a null or array document.
QJsonObject read_object(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// A record with every field away from its default.
EditorSettings unusual()
{
    // The output folder name has a non-ASCII letter and the template has % sequences, so both text
    // encoding and escaping are checked on the round trip.
    EditorSettings s;
    s.default_output_dir = QStringLiteral("/home/Zoë/Videos");
    s.default_filename_template = QStringLiteral("%Y-%m-%d clip");
    s.open_folder_after_save = true;
    s.upload_after_save = true;
    s.trim_mode_default = 1;
    s.snap_to_keyframes = false;
    s.faststart_remux = false;
    s.default_codec_preset = QStringLiteral("veryfast");
    s.volume_pct = 55;
    s.audio_muted = true;
    s.default_speed = 1.5;
    s.theme_variant = QStringLiteral("dark");
    s.show_waveform = false;
    s.show_pending_strip = false;
    s.autosave_project = false;
    s.autosave_interval_s = 300;
    s.recent_projects =
        QStringList{QStringLiteral("/p/ä.veskproj"), QStringLiteral("/p/b.veskproj")};
    s.recent_projects_cap = 4;
    s.check_updates_on_start = false;
    return s;
}

// Booleans become "0" or "1". The speed is printed with 17 significant digits, so a double that
// comes back even slightly changed fails the comparison. Recent projects are joined with '|' into
// one entry.
QStringList dump(const EditorSettings& s)
{
    return {
        s.default_output_dir,
        s.default_filename_template,
        QString::number(s.open_folder_after_save),
        QString::number(s.upload_after_save),
        QString::number(s.trim_mode_default),
        QString::number(s.snap_to_keyframes),
        QString::number(s.faststart_remux),
        s.default_codec_preset,
        QString::number(s.volume_pct),
        QString::number(s.audio_muted),
        QString::number(s.default_speed, 'g', 17),
        s.theme_variant,
        QString::number(s.show_waveform),
        QString::number(s.show_pending_strip),
        QString::number(s.autosave_project),
        QString::number(s.autosave_interval_s),
        s.recent_projects.join(QLatin1Char('|')),
        QString::number(s.recent_projects_cap),
        QString::number(s.check_updates_on_start),
    };
}

} // namespace

class TestEditorSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this before each test function. Removing through an error_code means a missing
    // path, or a folder left at the path by an earlier test, is cleared without throwing.
    void init()
    {
        std::error_code ec;
        std::filesystem::remove_all(editor_settings_path(), ec);
        std::filesystem::remove_all(popup_prefs_path(), ec);
    }

    void defaults()
    {
        const EditorSettings s;
        QVERIFY(s.default_output_dir.isEmpty());
        QVERIFY(s.default_filename_template.isEmpty());
        QVERIFY(!s.open_folder_after_save);
        QVERIFY(!s.upload_after_save);
        QCOMPARE(s.trim_mode_default, 0);
        QVERIFY(s.snap_to_keyframes);
        QVERIFY(s.faststart_remux);
        QVERIFY(s.default_codec_preset.isEmpty());
        QCOMPARE(s.volume_pct, 100);
        QVERIFY(!s.audio_muted);
        QCOMPARE(s.default_speed, 1.0);
        QVERIFY(s.theme_variant.isEmpty());
        QVERIFY(s.show_waveform);
        QVERIFY(s.show_pending_strip);
        QVERIFY(s.autosave_project);
        QCOMPARE(s.autosave_interval_s, 60);
        QVERIFY(s.recent_projects.isEmpty());
        QCOMPARE(s.recent_projects_cap, 10);
        QVERIFY(s.check_updates_on_start);

        // instance() hands back the same object on every call, and in this test process it still
        // holds the default values.
        QCOMPARE(&EditorSettings::instance(), &EditorSettings::instance());
        QCOMPARE(dump(EditorSettings::instance()), dump(s));
        // Both files sit directly in the app data folder.
        QCOMPARE(editor_settings_path(), app_data_dir() / "editor-settings.json");
        QCOMPARE(popup_prefs_path(), app_data_dir() / "popup_prefs.json");
    }

    void no_files_keeps_defaults_and_writes_nothing()
    {
        EditorSettings s;
        // With neither file present, load reports false, keeps the defaults and creates nothing.
        QVERIFY(!load_editor_settings(s));
        QCOMPARE(dump(s), dump(EditorSettings{}));
        QVERIFY(!QFileInfo::exists(settings_file()));
    }

    void save_writes_every_key_and_loads_back()
    {
        // The file holds the 19 record fields plus schema_version, 20 keys in all.
        QVERIFY(save_editor_settings(unusual()));
        const QJsonObject o = read_object(settings_file());
        QStringList expected = {"schema_version",
                                "default_output_dir",
                                "default_filename_template",
                                "open_folder_after_save",
                                "upload_after_save",
                                "trim_mode_default",
                                "snap_to_keyframes",
                                "faststart_remux",
                                "default_codec_preset",
                                "volume_pct",
                                "audio_muted",
                                "default_speed",
                                "theme_variant",
                                "show_waveform",
                                "show_pending_strip",
                                "autosave_project",
                                "autosave_interval_s",
                                "recent_projects",
                                "recent_projects_cap",
                                "check_updates_on_start"};
        // QJsonObject::keys() returns the keys sorted, so the expected list is sorted too before
        // comparing.
        expected.sort();
        QCOMPARE(o.keys(), expected);
        QCOMPARE(o.value(QStringLiteral("schema_version")).toInt(), 1);

        EditorSettings s;
        // Loading into a default record must give back every unusual value.
        QVERIFY(load_editor_settings(s));
        QCOMPARE(dump(s), dump(unusual()));
    }

    // A key of the wrong JSON type keeps the value the record held before the load.
    void wrong_types_keep_current_values_data()
    {
        // Every row starts from interval 45, speed 0.75, autosave false, theme "dark" and cap 6.
        // In "right types" the integer 2 is accepted for the double speed. Strings standing for
        // numbers or booleans, nulls, a number for a boolean, the fraction 7.5 for an int, and
        // 3000000000, which does not fit an int, all leave the current value in place.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("interval");
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("autosave");
        QTest::addColumn<QString>("theme");
        QTest::newRow("right types") << QByteArray(R"({"autosave_interval_s": 5,
            "default_speed": 2, "autosave_project": true, "theme_variant": "light"})")
                                     << 5 << 2.0 << true << "light";
        QTest::newRow("texts") << QByteArray(R"({"autosave_interval_s": "30",
            "default_speed": "2", "autosave_project": "true", "theme_variant": 7})")
                               << 45 << 0.75 << false << "dark";
        QTest::newRow("fraction and out of range") << QByteArray(R"({"autosave_interval_s": 7.5,
            "recent_projects_cap": 3000000000})") << 45
                                                   << 0.75 << false << "dark";
        QTest::newRow("nulls") << QByteArray(R"({"autosave_interval_s": null,
            "default_speed": null, "autosave_project": null, "theme_variant": null})")
                               << 45 << 0.75 << false << "dark";
        QTest::newRow("numbers for booleans")
            << QByteArray(R"({"autosave_project": 1})") << 45 << 0.75 << false << "dark";
        QTest::newRow("empty object") << QByteArray("{}") << 45 << 0.75 << false << "dark";
    }
    void wrong_types_keep_current_values()
    {
        QFETCH(QByteArray, json);
        QVERIFY(write_file(settings_file(), json));
        EditorSettings s;
        s.autosave_interval_s = 45;
        s.default_speed = 0.75;
        s.autosave_project = false;
        s.theme_variant = QStringLiteral("dark");
        s.recent_projects_cap = 6;
        // Load reports true whenever the file is a JSON object, even when it rejects every key, as
        // in the empty-object row.
        QVERIFY(load_editor_settings(s));
        QTEST(s.autosave_interval_s, "interval");
        QTEST(s.default_speed, "speed");
        QTEST(s.autosave_project, "autosave");
        QTEST(s.theme_variant, "theme");
        // Only the fraction row writes the cap, and its out-of-range value is rejected, so the cap
        // stays 6 in every row.
        QCOMPARE(s.recent_projects_cap, 6);
    }

    void recent_projects_are_replaced_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");
        // Unlike the scalar fields, the list is always replaced. Non-string entries are dropped,
        // and a missing or non-array key gives an empty list rather than keeping "old".
        QTest::newRow("strings only")
            << QByteArray(R"({"recent_projects": ["a", 5, "b", null]})") << QStringList{"a", "b"};
        QTest::newRow("missing") << QByteArray("{}") << QStringList{};
        QTest::newRow("not an array") << QByteArray(R"({"recent_projects": "a"})") << QStringList{};
    }
    void recent_projects_are_replaced()
    {
        QFETCH(QByteArray, json);
        QVERIFY(write_file(settings_file(), json));
        EditorSettings s;
        s.recent_projects = QStringList{QStringLiteral("old")};
        QVERIFY(load_editor_settings(s));
        QTEST(s.recent_projects, "expected");
    }

    // The cap is applied where entries are added, not on load: both come back as stored.
    void recent_cap_is_taken_as_stored()
    {
        // The list holds three entries while the cap is 2, so a load that trimmed to the cap would
        // show here.
        QVERIFY(write_file(settings_file(), R"({"recent_projects_cap": 2,
            "recent_projects": ["a", "b", "c"], "autosave_interval_s": 5})"));
        EditorSettings s;
        QVERIFY(load_editor_settings(s));
        QCOMPARE(s.recent_projects_cap, 2);
        QCOMPARE(s.recent_projects, (QStringList{"a", "b", "c"}));
        QCOMPARE(s.autosave_interval_s, 5);
    }

    void not_an_object_keeps_the_record_data()
    {
        QTest::addColumn<QByteArray>("content");
        // An array, a non-JSON text and an empty file must all make load return false.
        QTest::newRow("array") << QByteArray("[1, 2]");
        QTest::newRow("not JSON") << QByteArray("autosave_project = false");
        QTest::newRow("empty") << QByteArray();
    }
    void not_an_object_keeps_the_record()
    {
        QFETCH(QByteArray, content);
        QVERIFY(write_file(settings_file(), content));
        // A prefs file that would switch upload on is also present. Because the settings file
        // exists, no migration runs and upload stays false.
        QVERIFY(write_file(prefs_file(), R"({"upload_after_save": true})"));
        EditorSettings s = unusual();
        s.upload_after_save = false;
        const QStringList before = dump(s);
        QVERIFY(!load_editor_settings(s));
        QCOMPARE(dump(s), before); // and no migration: the settings file exists
    }

    void save_failure_keeps_the_old_file()
    {
        QVERIFY(save_editor_settings(unusual()));
        QFile f(settings_file());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray old_content = f.readAll();
        f.close();

        // The file-size limit fails the write the way a full disk does.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old_limit{};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old_limit) == 0);
        rlimit small = old_limit;
        small.rlim_cur = 128;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &small) == 0);
        const bool saved = save_editor_settings(EditorSettings{});
        // The limit is restored before any QVERIFY, because a failing QVERIFY returns from the
        // function and would leave the limit in force for later tests.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        QVERIFY(!saved);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), old_content);
        // A single file in the app data folder means the failed save left no partial or temporary
        // file behind.
        QCOMPARE(QDir(to_qstring(app_data_dir())).entryList(QDir::Files).size(), 1);

        // A folder with the file's name is never replaced.
        std::error_code ec;
        std::filesystem::remove(editor_settings_path(), ec);
        // A folder now stands at the settings path. Save must fail and leave that folder in place.
        QVERIFY(QDir().mkpath(settings_file()));
        QVERIFY(!save_editor_settings(EditorSettings{}));
        QVERIFY(QFileInfo(settings_file()).isDir());
    }

    void migration_takes_the_post_save_options()
    {
        // Load returns false because no settings file was read, yet it takes upload_after_save
        // from the prefs file. The wrong-typed volume and the absent keys get fixed values (100,
        // false, false), while theme_variant, which the migration does not set, keeps "dark".
        QVERIFY(write_file(prefs_file(), R"({"upload_after_save": true, "volume_pct": "loud"})"));
        EditorSettings s;
        // The migration's defaults are fixed values, not the record's current ones.
        s.open_folder_after_save = true;
        s.volume_pct = 20;
        s.audio_muted = true;
        s.theme_variant = QStringLiteral("dark");
        QVERIFY(!load_editor_settings(s));
        QVERIFY(s.upload_after_save);
        QVERIFY(!s.open_folder_after_save);
        QCOMPARE(s.volume_pct, 100);
        QVERIFY(!s.audio_muted);
        QCOMPARE(s.theme_variant, QStringLiteral("dark"));

        const QJsonObject saved = read_object(settings_file());
        // The migration saved a complete settings file with all 20 keys.
        QCOMPARE(saved.size(), 20);
        QCOMPARE(saved.value(QStringLiteral("upload_after_save")).toBool(), true);
        QCOMPARE(saved.value(QStringLiteral("theme_variant")).toString(), QStringLiteral("dark"));
        // Migrated and saved: the old file is gone.
        QVERIFY(!QFileInfo::exists(prefs_file()));

        // The settings file exists now, so the next load reads it and migrates nothing.
        QVERIFY(write_file(prefs_file(), R"({"upload_after_save": false})"));
        EditorSettings next;
        QVERIFY(load_editor_settings(next));
        QVERIFY(next.upload_after_save);
    }

    void migration_without_a_writable_settings_file()
    {
        // The migration still applies the prefs values to the record. The save fails because of
        // the folder, so load returns false and the prefs file stays with its values.
        QVERIFY(write_file(prefs_file(), R"({"open_folder_after_save": true, "audio_muted": true,
                                             "volume_pct": 70})"));
        // A folder where the settings file belongs: it can be neither read nor written.
        QVERIFY(QDir().mkpath(settings_file()));
        EditorSettings s;
        QVERIFY(!load_editor_settings(s));
        QVERIFY(s.open_folder_after_save);
        QVERIFY(s.audio_muted);
        QCOMPARE(s.volume_pct, 70);
        QVERIFY(QFileInfo(settings_file()).isDir());
        QCOMPARE(read_object(prefs_file()).value(QStringLiteral("volume_pct")).toInt(), 70);
        std::error_code ec;
        // Removes the folder here so no other test meets it.
        std::filesystem::remove_all(editor_settings_path(), ec);
    }

    void migration_of_a_file_that_is_not_an_object()
    {
        // Prefs text that is not a JSON object migrates nothing and creates no settings file, and
        // the prefs file is kept.
        QVERIFY(write_file(prefs_file(), "upload_after_save: yes"));
        EditorSettings s;
        QVERIFY(!load_editor_settings(s));
        QCOMPARE(dump(s), dump(EditorSettings{}));
        QVERIFY(!QFileInfo::exists(settings_file()));
        QVERIFY(QFileInfo::exists(prefs_file()));
    }

    // Something planted at "editor-settings.json" or "popup_prefs.json": the window's
    // start-up load reads nothing (a FIFO must not hang it) and changes nothing, and a
    // save puts a file of its own in a link's place, leaving the link's target alone.
    void planted_entries_at_the_settings_paths_data()
    {
        // Each kind of entry is planted once at each path. `saved` is the expected save result:
        // links at either path do not stop it, while a FIFO or folder stops it only when it sits
        // at the settings path itself.
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<bool>("at_settings"); // else at the popup prefs
        QTest::addColumn<bool>("saved");
        for (bool at_settings : {true, false}) {
            const char* where = at_settings ? "settings" : "popup prefs";
            QTest::addRow("%s: symlink to a file", where) << Plant::LinkToFile << at_settings << true;
            QTest::addRow("%s: dangling symlink", where) << Plant::DanglingLink << at_settings << true;
            QTest::addRow("%s: FIFO", where) << Plant::Fifo << at_settings << !at_settings;
            QTest::addRow("%s: folder", where) << Plant::Folder << at_settings << !at_settings;
        }
    }

    void planted_entries_at_the_settings_paths()
    {
        QFETCH(Plant, plant);
        QFETCH(bool, at_settings);
        QFETCH(bool, saved);
        const std::filesystem::path path = at_settings ? editor_settings_path() : popup_prefs_path();
        // A link's target lies outside the app data folder, so verify_target_untouched can check
        // that load and save never wrote through the link.
        const auto planted = vesk::test::plant_at(path, plant, app_data_dir().parent_path() / "outside");
        EditorSettings s;
        s.volume_pct = 42;
        bool hung = false;
        // The load runs under a watch, and `hung` is set if it blocked, as an open of a FIFO with
        // no writer would.
        const bool loaded = vesk::test::call_without_hanging(
            planted, [&s] { return load_editor_settings(s); }, &hung);
        QVERIFY2(!hung, "loading the settings waited on what was planted");
        QVERIFY(!loaded);
        QCOMPARE(s.volume_pct, 42);
        // symlink_status also counts a dangling link. Nothing may appear at the other path, so no
        // migration save and no prefs file was created.
        QVERIFY(!std::filesystem::exists(std::filesystem::symlink_status(
            at_settings ? popup_prefs_path() : editor_settings_path())));
        vesk::test::verify_target_untouched(planted);
        QCOMPARE(save_editor_settings(s), saved);
        vesk::test::verify_target_untouched(planted);
        // When a link stood at the settings path, a successful save must put its own file where
        // the link was.
        if (at_settings && saved)
            vesk::test::verify_link_replaced(planted);
        std::error_code ec;
        // Removes the planted entry so it does not carry into the next row.
        std::filesystem::remove_all(path, ec);
    }
};

VESK_TEST_MAIN(TestEditorSettings)
#include "test_editor_settings.moc"
