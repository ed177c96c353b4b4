#include "obs_plugin/plugin_settings.h"
#include "tests/support/planted_files.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QFile>
#include <QTemporaryDir>

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;
using vesk::test::Plant;

namespace {

bool write_text(const QString& path, const QByteArray& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

fs::path fs_path(const QString& s)
{
    return fs::path(s.toStdString());
}

} // namespace

class TestPluginSettings : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    void cleanup() { plugin_settings().set_data(nullptr); }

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

    void stored_values_round_trip_and_an_empty_template_reads_as_the_default()
    {
        const fs::path file = fs_path(tmp.filePath(QStringLiteral("rt/vesk-clips-settings.json")));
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

    void damaged_file_falls_back_to_the_backup_then_to_defaults()
    {
        const fs::path file = fs_path(tmp.filePath(QStringLiteral("bak/vesk-clips-settings.json")));
        fs::create_directories(file.parent_path());
        obs_data_t* d = read_settings_file(file);
        obs_data_set_int(d, "clips_naming_mode", 0);
        QVERIFY(write_settings_file(d, file)); // first save: no backup yet
        obs_data_set_int(d, "clips_naming_mode", 2);
        QVERIFY(write_settings_file(d, file)); // second save keeps the first as ".bak"
        obs_data_release(d);

        // A crash mid-write left half a file.
        QVERIFY(write_text(QString::fromStdString(file.string()), "{\"clips_naming_mo"));
        obs_data_t* recovered = read_settings_file(file);
        PluginSettings s;
        s.set_data(recovered);
        QCOMPARE(s.naming_mode(), 0);
        obs_data_release(recovered);

        // The recovery put the backup back in place; with both damaged: the defaults.
        QVERIFY(write_text(QString::fromStdString(file.string()), "[1, 2"));
        QVERIFY(
            write_text(QString::fromStdString(file.string()) + QStringLiteral(".bak"), "\xff\xfe"));
        obs_data_t* fresh = read_settings_file(file);
        s.set_data(fresh);
        QCOMPARE(s.naming_mode(), 1);
        QCOMPARE(s.save_to_folder(), true);
        obs_data_release(fresh);
    }

    // Something planted at the settings file's path or at its backup's: OBS's UI thread
    // reads the defaults at once (a FIFO must not hang the module's load), and a save
    // replaces a link with a file of its own, leaving the link's target alone.
    void planted_entries_at_the_settings_paths_data()
    {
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
        const fs::path dir = fs_path(tmp.filePath(QStringLiteral("planted-%1").arg(QString::fromLatin1(QTest::currentDataTag()))));
        fs::create_directories(dir);
        const fs::path file = dir / "vesk-clips-settings.json";
        fs::path backup = file;
        backup += ".bak";
        // With the backup planted, a good settings file exists, so that a save has an
        // old file to keep as the backup.
        if (at_backup)
            QVERIFY(write_text(QString::fromStdString(file.string()), "{\"clips_naming_mode\": 0}"));
        const auto planted =
            vesk::test::plant_at(at_backup ? backup : file, plant, dir / "outside");
        bool hung = false;
        obs_data_t* d = vesk::test::call_without_hanging(
            planted, [&] { return read_settings_file(file); }, &hung);
        QVERIFY2(!hung, "reading the settings waited on what was planted");
        PluginSettings s;
        s.set_data(d);
        QCOMPARE(s.naming_mode(), at_backup ? 0 : 1);
        s.set_data(nullptr);
        obs_data_set_int(d, "clips_naming_mode", 2);
        QCOMPARE(write_settings_file(d, file), saved);
        obs_data_release(d);
        vesk::test::verify_target_untouched(planted);
        if (saved) {
            vesk::test::verify_link_replaced(planted);
            obs_data_t* back = read_settings_file(file);
            s.set_data(back);
            QCOMPARE(s.naming_mode(), 2);
            s.set_data(nullptr);
            obs_data_release(back);
        }
    }

    void module_path_without_obs_is_the_bare_file_name()
    {
        QCOMPARE(plugin_settings_path(), fs::path("vesk-clips-settings.json"));
    }

    void properties_describe_every_key()
    {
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
