// "popup_prefs.json": the window's four post-save options.
#include "model/editor_settings.h"
#include "model/paths.h"
#include "tests/support/test_env.h"
#include "window/popup_prefs.h"

#include <QFile>

using namespace vesk::editor;

namespace {

// Writes `text` over `file`, truncating any earlier content; if the open fails, QVERIFY marks the
// test failed and returns from this helper only, so the caller goes on.
void write_text(const std::filesystem::path& file, const QByteArray& text)
{
    QFile f(to_qstring(file));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Gives an empty array when the file cannot be opened, so a missing file compares the same as an
// empty one.
QByteArray read_text(const std::filesystem::path& file)
{
    QFile f(to_qstring(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(PostSaveOptions)

class TestPopupPrefs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function: it removes both files and resets the shared settings
    // singleton, so no test sees a file or loaded record left by another.
    void init()
    {
        std::filesystem::remove(popup_prefs_path());
        std::filesystem::remove(editor_settings_path());
        EditorSettings::instance() = EditorSettings();
    }

    // The expected bytes pin the format: no whitespace, keys in alphabetical order, and fields
    // left untouched still written with their defaults.
    void written_compact_with_sorted_keys()
    {
        PostSaveOptions o;
        o.open_folder_after_save = true;
        o.volume_pct = 42;
        QVERIFY(write_popup_prefs(popup_prefs_path(), o));
        QCOMPARE(read_text(popup_prefs_path()),
                 QByteArray(R"({"audio_muted":false,"open_folder_after_save":true,)"
                            R"("upload_after_save":false,"volume_pct":42})"));
        // Reading back must give a value equal to the one written.
        QCOMPARE(read_popup_prefs(popup_prefs_path()).value(), o);
    }

    void read_table_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("has_object");
        QTest::addColumn<PostSaveOptions>("expected");
        PostSaveOptions defaults;
        PostSaveOptions all{true, true, 7, true};
        QTest::newRow("all set")
            << QByteArray(
                   R"({"audio_muted":true,"open_folder_after_save":true,"upload_after_save":true,"volume_pct":7})")
            << true << all;
        // A quoted "55" is not taken as the volume, so it stays at its default of 100 while the
        // open-folder flag is still applied.
        PostSaveOptions text_volume{true, false, 100, false};
        QTest::newRow("volume as text")
            << QByteArray(R"({"open_folder_after_save":true,"volume_pct":"55"})") << true
            << text_volume;
        // Flags given as a number or a string are ignored and keep their defaults, yet the text is
        // still an object, so has_object is true.
        QTest::newRow("flags as numbers")
            << QByteArray(R"({"audio_muted":1,"upload_after_save":"yes"})") << true << defaults;
        QTest::newRow("empty object") << QByteArray("{}") << true << defaults;
        // A top-level array is not an object, so nothing is read and startup falls back to the
        // reset settings record.
        QTest::newRow("array") << QByteArray(R"([{"volume_pct":5}])") << false << defaults;
        QTest::newRow("not json") << QByteArray("volume_pct=5") << false << defaults;
        QTest::newRow("empty file") << QByteArray() << false << defaults;
    }
    // Runs once per row of read_table_data.
    void read_table()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, has_object);
        QFETCH(PostSaveOptions, expected);
        write_text(popup_prefs_path(), text);
        const auto read = read_popup_prefs(popup_prefs_path());
        // Checks whether the file parsed, separately from which source startup then uses.
        QCOMPARE(read.has_value(), has_object);
        // A window starts from the file when it holds an object, else from the settings
        // record (defaults here).
        QCOMPARE(startup_post_save_options(popup_prefs_path(), EditorSettings::instance()),
                 expected);
    }

    // Safe to expect nothing because init removed the file.
    void missing_file_reads_nothing() { QVERIFY(!read_popup_prefs(popup_prefs_path())); }

    void values_survive_the_settings_migration()
    {
        // An older install: post-save options only in "popup_prefs.json", no settings file.
        PostSaveOptions stored{true, true, 35, true};
        QVERIFY(write_popup_prefs(popup_prefs_path(), stored));

        // The first window loads the settings, which takes the file over and deletes it.
        EditorSettings& s = EditorSettings::instance();
        load_editor_settings(s);
        QVERIFY(!QFile::exists(to_qstring(popup_prefs_path())));
        // With the file gone, startup must take its values from the migrated record `s`.
        QCOMPARE(startup_post_save_options(popup_prefs_path(), s), stored);

        // A later window, in a new process: the record is read back from its file.
        EditorSettings fresh;
        QVERIFY(load_editor_settings(fresh));
        QCOMPARE(startup_post_save_options(popup_prefs_path(), fresh), stored);

        // Once Preferences writes the file again, the file wins.
        PostSaveOptions changed{false, false, 80, false};
        QVERIFY(write_popup_prefs(popup_prefs_path(), changed));
        QCOMPARE(startup_post_save_options(popup_prefs_path(), fresh), changed);
    }

    void unwritable_file_is_reported()
    {
        // `blocker` is a plain file, so a path beneath it has no directory to be created in and
        // the write must fail and fill `error`.
        const auto blocker =
            std::filesystem::path(vesk::test::sandbox_root().toStdString()) / "plain";
        write_text(blocker, "x");
        QString error;
        QVERIFY(!write_popup_prefs(blocker / "popup_prefs.json", PostSaveOptions(), &error));
        QVERIFY(!error.isEmpty());
    }
};

VESK_TEST_MAIN(TestPopupPrefs)
#include "test_popup_prefs.moc"
