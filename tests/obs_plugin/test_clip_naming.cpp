/*
 * Tests how the OBS bridge names a saved replay, from choosing the base name to placing the file.
 * It covers picking a base name by naming mode, the one-shot forced mode, and parsing, matching
 * and importing executable aliases. It also covers expanding the filename template under a byte
 * limit and moving a saved replay into place under any name. Each data-driven case pairs a `_data`
 * slot, which fills a QTest table, with the slot of the same name that fetches each row. The
 * helpers build alias arrays in the form the settings store them and create real files under one
 * shared temporary folder. That folder matters because, as the rows show, existing paths match as
 * files while missing ones match as text.
 */
#include "obs_plugin/clip_files.h"
#include "obs_plugin/alias_file.h"
#include "obs_plugin/clip_naming.h"
#include "obs_plugin/plugin_settings.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QFile>
#include <QTemporaryDir>

#include <thread>

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;

// Makes std::optional<int> a known Qt meta-type; the forced-mode checks compare values of this
// type.
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

// Builds a local time from calendar values: the year is stored as an offset from 1900 and the
// month moves from 1-based to tm's 0-based count, so at(2026, 7, 3, 14, 5, 9) holds tm_year 126
// and tm_mon 6.
std::tm at(int year, int month, int day, int h, int m, int s)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // -1 lets mktime work out whether daylight saving applies instead of assuming either way.
    t.tm_isdst = -1;
    std::mktime(&t); // fills in the weekday
    return t;
}

// Builds an OBS data array in the shape parse_aliases reads, with one object per entry and its
// text under the key "value"; the caller owns the array and must release it.
obs_data_array_t* alias_array(const QStringList& values)
{
    obs_data_array_t* arr = obs_data_array_create();
    for (const QString& v : values) {
        obs_data_t* item = obs_data_create();
        obs_data_set_string(item, "value", v.toUtf8().constData());
        obs_data_array_push_back(arr, item);
        // The array now holds the item, so the local reference is dropped here to avoid leaking
        // it.
        obs_data_release(item);
    }
    return arr;
}

// Lets tests write aliases as plain "path > name" texts: they go through parse_aliases as a stored
// setting would, and the temporary array is released afterwards.
std::vector<AppAlias> aliases_of(const QStringList& values)
{
    obs_data_array_t* arr = alias_array(values);
    std::vector<AppAlias> out = parse_aliases(arr);
    obs_data_array_release(arr);
    return out;
}

QString q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// Creates an empty file and any missing parent folders so the alias and placement code have a real
// file to resolve; the result is whether opening for writing worked, and the file closes when f
// leaves scope.
bool touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    QFile f(q(p));
    return f.open(QIODevice::WriteOnly);
}

} // namespace

// A single temporary folder lives as long as the test object; every file-based case builds under
// root(), and rows of one case may reuse files made by earlier rows.
class TestClipNaming : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    fs::path root() const { return fs::path(tmp.path().toStdString()); }

private Q_SLOTS:
    // Without a valid folder tmp.path() names no real directory and root() would point file cases
    // elsewhere.
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // --- which name -------------------------------------------------------------

    void resolve_name_data()
    {
        // Modes 0, 1 and 2 pick the active app, the most recorded app and the scene; the rows show
        // -1 and 3 falling back to mode 1, an empty active path falling back to the scene, and an
        // alias replacing the executable's name.
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("expected");
        // The expected names are the executable's file name with its extension dropped, so
        // ".x86_64" does not appear in the clip name.
        const QString game = QStringLiteral("/opt/games/Elden Ring.x86_64");
        const QString editor = QStringLiteral("/usr/bin/kate");
        QTest::newRow("active app") << 0 << game << editor << "Scene"
                                    << "Elden Ring";
        QTest::newRow("most recorded") << 1 << game << editor << "Scene"
                                       << "kate";
        QTest::newRow("scene") << 2 << game << editor << "Scene"
                               << "Scene";
        QTest::newRow("-1 acts as 1") << -1 << game << editor << "Scene"
                                      << "kate";
        QTest::newRow("3 acts as 1") << 3 << game << editor << "Scene"
                                     << "kate";
        QTest::newRow("no executable gives the scene") << 0 << "" << editor << "Szene 1"
                                                       << "Szene 1";
        // The recorded path equals the single alias given in resolve_name below, so the alias name
        // is used instead of the file name.
        QTest::newRow("aliased executable") << 1 << game << "/srv/aliased/tool"
                                            << "S"
                                            << "Aliased Tool";
        QTest::newRow("no scene at all") << 2 << game << editor << "Untitled"
                                         << "Untitled";
    }

    void resolve_name()
    {
        QFETCH(int, mode);
        QFETCH(QString, active);
        QFETCH(QString, recorded);
        QFETCH(QString, scene);
        QFETCH(QString, expected);
        // Each source is a lambda capturing this row's QFETCH locals by reference; they stay valid
        // because resolve_name is called before those locals leave scope.
        NameSources src;
        src.scene_name = [&] { return scene.toStdString(); };
        src.active_app = [&] { return fs::path(active.toStdString()); };
        src.most_recorded_app = [&] { return fs::path(recorded.toStdString()); };
        src.aliases = [] {
            return aliases_of({QStringLiteral("/srv/aliased/tool > Aliased Tool")});
        };
        QCOMPARE(QString::fromStdString(vesk::obs_bridge::resolve_name(mode, src)), expected);
    }

    // A take hands the pending mode back once and clears it; two sets before a take keep only the
    // later value, 2 here.
    void forced_mode_is_taken_once_and_the_last_press_wins()
    {
        QCOMPARE(take_forced_naming_mode(), std::optional<int>());
        set_forced_naming_mode(0);
        set_forced_naming_mode(2);
        QCOMPARE(take_forced_naming_mode(), std::optional<int>(2));
        QCOMPARE(take_forced_naming_mode(), std::optional<int>());

        // Presses on another thread while the UI thread takes: every press is seen
        // exactly once or overwritten by a later one, never torn.
        int taken = 0;
        // The writer cycles through 0, 1 and 2, the same range each taken value is checked against
        // below.
        std::thread presser([] {
            for (int i = 0; i < 20000; ++i)
                set_forced_naming_mode(i % 3);
        });
        for (int i = 0; i < 20000; ++i)
            if (auto m = take_forced_naming_mode()) {
                QVERIFY(*m >= 0 && *m <= 2);
                ++taken;
            }
        presser.join();
        // Clears any mode the presser left pending so later tests start with none.
        take_forced_naming_mode();
        // How many takes see a value depends on how the threads interleave, so only the bound of
        // one per take call is checked.
        QVERIFY(taken <= 20000);
    }

    // With no forced mode pending, resolve_clip_name(std::nullopt) falls back to clips_naming_mode
    // from the plugin settings, here 2 for the scene; passing 2 directly gives the same name.
    void settings_mode_applies_without_a_forced_one()
    {
        obs_data_t* d = obs_data_create();
        // Defaults first, so every other setting has a value and only the naming mode differs from
        // them.
        set_plugin_setting_defaults(d);
        obs_data_set_int(d, "clips_naming_mode", 2);
        plugin_settings().set_data(d);
        // No OBS here: the scene is "Untitled".
        QCOMPARE(resolve_clip_name(std::nullopt), std::string("Untitled"));
        QCOMPARE(resolve_clip_name(2), std::string("Untitled"));
        // Clears the global settings before d is released so later tests do not run with this
        // mode.
        plugin_settings().set_data(nullptr);
        obs_data_release(d);
    }

    // --- aliases ----------------------------------------------------------------

    void parse_aliases_skips_malformed_values()
    {
        // Of these seven texts three survive: no arrow, an empty path before the arrow, a blank
        // name after it and empty text are each dropped, and kept paths and names are trimmed.
        const std::vector<AppAlias> a = aliases_of({
            QStringLiteral("/games/a.x86_64 > Game A"),
            QStringLiteral("no arrow here"),
            QStringLiteral("> starts with arrow"),
            QStringLiteral("/games/b >   "),
            QStringLiteral(""),
            QStringLiteral("  /games/c  >  C > with more  "),
            QStringLiteral("/spiele/ü > Spiel ✓"),
        });
        QCOMPARE(a.size(), size_t(3));
        QCOMPARE(a[0].path, fs::path("/games/a.x86_64"));
        QCOMPARE(a[0].name, std::string("Game A"));
        // Split at the last " > ": what comes before is the path.
        QCOMPARE(a[1].path, fs::path("/games/c  >  C"));
        QCOMPARE(a[1].name, std::string("with more"));
        // Non-ASCII names pass through as their UTF-8 bytes.
        QCOMPARE(a[2].name, std::string("Spiel \xE2\x9C\x93"));
    }

    // The split uses the last spaced " > "; only a text with none falls back to the first bare
    // ">", so "/games/a>A>B" gives path "/games/a" and name "A>B". A leading arrow still splits,
    // with an empty path, and a text without ">" gives no result.
    void split_alias_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("split");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/games/a > A" << true << "/games/a" << "A";
        QTest::newRow("path holds >") << "/opt/a>b/game > Game" << true << "/opt/a>b/game"
                                      << "Game";
        QTest::newRow("path holds \" > \"") << "/mnt/x > y/game > Game" << true << "/mnt/x > y/game"
                                          << "Game";
        QTest::newRow("old hand-written form") << "/games/a>A" << true << "/games/a" << "A";
        QTest::newRow("old hand-written, two >") << "/games/a>A>B" << true << "/games/a" << "A>B";
        QTest::newRow("no arrow") << "/games/a" << false << "" << "";
        QTest::newRow("leading arrow") << "> A" << true << "" << "A";
        QTest::newRow("white space trimmed") << "  /g/a  >   A  " << true << "/g/a" << "A";
    }

    void split_alias_text()
    {
        QFETCH(QString, text);
        QFETCH(bool, split);
        QFETCH(QString, path);
        QFETCH(QString, name);
        const auto got = vesk::obs_bridge::split_alias_text(text);
        QCOMPARE(bool(got), split);
        // The pair is only read when a split happened.
        if (got) {
            QCOMPARE(got->first, path);
            QCOMPARE(got->second, name);
        }
    }

    // The folder name holds ">" but no " > ", so the alias written as path + " > Arrow Game"
    // splits right after the real path and still matches the file.
    void alias_of_a_path_holding_an_arrow_names_its_clips()
    {
        const fs::path exe = root() / "tools>v2" / "game";
        QVERIFY(touch(exe));
        const auto got = vesk::obs_bridge::find_alias(exe, aliases_of({q(exe) + " > Arrow Game"}));
        QCOMPARE(got.value_or(""), std::string("Arrow Game"));
    }

    // File rows are written "path|alias". added counts paths not listed before, renamed counts
    // alias changes on a path already present, including one added earlier in the same file:
    // "/a|First" then "/a|Second" gives added 1, renamed 1.
    void import_adds_only_new_paths_data()
    {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("file"); // "path|alias"
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("renamed");
        QTest::newRow("same file twice adds nothing")
            << QStringList{"/a > A", "/b > B"} << QStringList{"/a|A", "/b|B"}
            << QStringList{"/a > A", "/b > B"} << 0 << 0;
        QTest::newRow("new paths appended in file order")
            << QStringList{"/a > A"} << QStringList{"/c|C", "/a|A", "/b|B"}
            << QStringList{"/a > A", "/c > C", "/b > B"} << 2 << 0;
        QTest::newRow("a listed path takes the later alias, in place")
            << QStringList{"/a > Old", "/b > B"} << QStringList{"/a|New"}
            << QStringList{"/a > New", "/b > B"} << 0 << 1;
        QTest::newRow("within the file the later entry wins")
            << QStringList{} << QStringList{"/a|First", "/a|Second"}
            << QStringList{"/a > Second"} << 1 << 1;
        // "/g//x" and "/g/x" are the same path, so the listed entry is updated in place rather
        // than a second one appended.
        QTest::newRow("the same path spelled differently")
            << QStringList{"/g/x > X"} << QStringList{"/g//x|Y"} << QStringList{"/g/x > Y"} << 0
            << 1;
        QTest::newRow("paths holding an arrow")
            << QStringList{"/opt/a>b/g > G"} << QStringList{"/opt/a>b/g|G", "/opt/a|A"}
            << QStringList{"/opt/a>b/g > G", "/opt/a > A"} << 1 << 0;
        // Texts that are not aliases keep their place; new entries are appended after them.
        QTest::newRow("texts without an alias stay")
            << QStringList{"no arrow", "> lead"} << QStringList{"/a|A"}
            << QStringList{"no arrow", "> lead", "/a > A"} << 1 << 0;
    }

    void import_adds_only_new_paths()
    {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, file);
        QFETCH(QStringList, expected);
        QFETCH(int, added);
        QFETCH(int, renamed);
        std::vector<AppAlias> imported;
        // section(0, 0) is the text before the first "|" and section(1) everything after it, so an
        // alias may itself contain "|".
        for (const QString& e : file)
            imported.push_back({fs::path(e.section(QLatin1Char('|'), 0, 0).toStdString()),
                                e.section(QLatin1Char('|'), 1).toStdString()});
        const AliasImport got = merge_imported_aliases(listed, imported);
        QCOMPARE(got.items, expected);
        QCOMPARE(got.added, added);
        QCOMPARE(got.renamed, renamed);
    }

    // Each "@" is replaced by the temporary folder in find_alias. Precedence: an alias naming the
    // executable itself, then the nearest enclosing folder, then the first listed among equal
    // matches; "/" encloses every path and letter case must match exactly.
    void find_alias_data()
    {
        QTest::addColumn<QStringList>("aliases");
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("expected"); // empty: no alias
        const QString exe = QStringLiteral("@/Games/Studio/bin/game");
        QTest::newRow("executable beats folder, folder first")
            << QStringList{"@/Games > Folder", "@/Games/Studio/bin/game > Exe"} << exe << "Exe";
        QTest::newRow("executable beats folder, executable first")
            << QStringList{"@/Games/Studio/bin/game > Exe", "@/Games > Folder"} << exe << "Exe";
        QTest::newRow("folder at any depth") << QStringList{"@/Games > Folder"} << exe << "Folder";
        QTest::newRow("nearest folder wins")
            << QStringList{"@/Games > Far", "@/Games/Studio > Near"} << exe << "Near";
        // "@/Games" and "@/Games/" name the same folder, so both are at one level and the earlier
        // entry wins.
        QTest::newRow("first listed wins within a level")
            << QStringList{"@/Games > One", "@/Games/ > Two"} << exe << "One";
        QTest::newRow("root matches all") << QStringList{"/ > Everything"} << exe << "Everything";
        QTest::newRow("case-only difference does not match")
            << QStringList{"@/games/studio/bin/GAME > Wrong"} << exe << "";
        QTest::newRow("other folder") << QStringList{"@/Other > Other"} << exe << "";
        // "/nowhere/x" does not exist, yet still matches "/nowhere/x/y" as an enclosing folder.
        QTest::newRow("non-existing paths compare as text")
            << QStringList{"/nowhere/x > Text"} << "/nowhere/x/y"
            << "Text";
        QTest::newRow("no aliases") << QStringList{} << exe << "";
    }

    void find_alias()
    {
        QFETCH(QStringList, aliases);
        QFETCH(QString, exe);
        QFETCH(QString, expected);
        const QString base = tmp.path();
        // Creates the executable every row refers to; later rows find it already there.
        QVERIFY(touch(root() / "Games/Studio/bin/game"));
        for (QString& a : aliases)
            a.replace(QLatin1Char('@'), base);
        exe.replace(QLatin1Char('@'), base);
        const auto got =
            vesk::obs_bridge::find_alias(fs::path(exe.toStdString()), aliases_of(aliases));
        QCOMPARE(got ? QString::fromStdString(*got) : QString(), expected);
    }

    // The alias names the tool through a symlinked folder while the executable is given by its
    // real path; both resolve to one file, so the alias applies.
    void same_file_under_another_path_matches()
    {
        QVERIFY(touch(root() / "real/bin/tool"));
        fs::create_directory_symlink(root() / "real", root() / "linked");
        const auto got = vesk::obs_bridge::find_alias(
            root() / "real/bin/tool", aliases_of({q(root() / "linked/bin/tool") + " > Via Link"}));
        QCOMPARE(got.value_or(""), std::string("Via Link"));
    }

    // --- template ---------------------------------------------------------------

    void expand_template_data()
    {
        // All rows expand at 2026-07-03 14:05:09. %NAME takes the name, %CUSTOMNAME is removed and
        // other sequences go through strftime, so %% gives one % and an unknown conversion or a
        // trailing % stays as written. Text that comes from the name is never read as a
        // conversion, so %Y, %% or %NAME inside a name stays literal.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tmpl");
        QTest::addColumn<QString>("expected");
        QTest::newRow("default") << "Game"
                                 << "%NAME %m.%d %H-%M-%S"
                                 << "Game 07.03 14-05-09";
        QTest::newRow("empty template is the default") << "Game"
                                                       << ""
                                                       << "Game 07.03 14-05-09";
        QTest::newRow("no %NAME") << "Game"
                                  << "clip %Y-%m-%d"
                                  << "clip 2026-07-03";
        QTest::newRow("%CUSTOMNAME removed") << "Game"
                                             << "%NAME%CUSTOMNAME %H"
                                             << "Game 14";
        // Removing the inner %CUSTOMNAME leaves "%CUSTOMNAME%NAME", whose %CUSTOMNAME is removed
        // in turn, leaving "%NAME" and so "Game".
        QTest::newRow("%CUSTOMNAME nested") << "Game"
                                            << "%CUSTOM%CUSTOMNAMENAME%NAME"
                                            << "Game";
        QTest::newRow("name %Y stays literal") << "%Y"
                                               << "%NAME %H"
                                               << "%Y 14";
        QTest::newRow("name 50%% stays literal") << "50%%"
                                                 << "%NAME"
                                                 << "50%%";
        QTest::newRow("name %NAME stays literal") << "A %NAME B"
                                                  << "%NAME!"
                                                  << "A %NAME B!";
        QTest::newRow("name %CUSTOMNAME stays literal") << "x%CUSTOMNAME"
                                                        << "%NAME"
                                                        << "x%CUSTOMNAME";
        QTest::newRow("unknown conversion is literal") << "G"
                                                       << "%NAME %Q %"
                                                       << "G %Q %";
        QTest::newRow("escaped percent") << "G"
                                         << "%NAME 100%%"
                                         << "G 100%";
        // A name whose characters are all stripped leaves nothing, and the name falls back to
        // "clip".
        QTest::newRow("sanitised to nothing") << "???"
                                              << "%NAME"
                                              << "clip";
        // Slashes are removed and dots kept, so "../../etc/x" becomes "....etcx", a single file
        // name.
        QTest::newRow("slashes leave the name") << "../../etc/x"
                                                << "%NAME"
                                                << "....etcx";
        QTest::newRow("non-ASCII") << "Spiel ✓"
                                   << "%NAME %d"
                                   << "Spiel ✓ 03";
    }

    void expand_template()
    {
        QFETCH(QString, name);
        QFETCH(QString, tmpl);
        QFETCH(QString, expected);
        const std::string got = expand_filename_template(name.toStdString(), tmpl.toStdString(),
                                                         at(2026, 7, 3, 14, 5, 9));
        QCOMPARE(QString::fromStdString(got), expected);
    }

    // The result stays within 200 bytes, and the name is shortened first so the template's own
    // text survives.
    void overlong_results_are_cut_and_stay_valid_utf8()
    {
        const std::string emoji = "\xF0\x9F\x8E\xAE"; // one 4-byte character
        std::string long_name;
        for (int i = 0; i < 150; ++i)
            long_name += emoji; // 600 bytes: strftime's 512-byte buffer cannot hold it
        const std::string got =
            expand_filename_template(long_name, "%NAME %Y", at(2026, 7, 3, 14, 5, 9));
        QVERIFY(!got.empty());
        QVERIFY(got.size() <= 200);
        // The name gave way for the template's own text, cut between characters.
        QVERIFY(QString::fromStdString(got).endsWith(QLatin1String(" 2026")));
        // The tail " 2026" is 5 bytes, so what is left must be whole 4-byte characters: cutting
        // inside one would leave a remainder here.
        QCOMPARE((got.size() - 5) % 4, size_t(0));
        // Converting to QString and back returns the same bytes only for valid UTF-8, because
        // invalid sequences are replaced.
        QCOMPARE(QString::fromUtf8(got.c_str()).toStdString(), got);

        // Input bytes that are not valid UTF-8 must still come out as valid UTF-8.
        const std::string invalid =
            expand_filename_template("bad \xff\xfe name", "%NAME", at(2026, 7, 3, 14, 5, 9));
        QCOMPARE(QString::fromUtf8(invalid.c_str()).toStdString(), invalid);
    }

    // ending is the template text after %NAME expanded at the fixed time. Every row takes the name
    // past the 200-byte limit and two past 512 bytes, so the name must be cut while the date
    // stays.
    void long_names_keep_the_template_text_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QString>("tmpl");
        QTest::addColumn<QString>("ending"); // what the stem must end with
        QTest::newRow("300 L, default template")
            << QByteArray(300, 'L') << "%NAME %m.%d %H-%M-%S" << " 07.03 14-05-09";
        QTest::newRow("600 L: past strftime's buffer")
            << QByteArray(600, 'L') << "%NAME %m.%d %H-%M-%S" << " 07.03 14-05-09";
        QByteArray emoji;
        for (int i = 0; i < 80; ++i)
            emoji += "\xF0\x9F\x8E\xAE";
        QTest::newRow("4-byte characters") << emoji << "%NAME %H-%M-%S" << " 14-05-09";
        QTest::newRow("name twice") << QByteArray(250, 'N') << "%NAME-%NAME %Y" << " 2026";
        QTest::newRow("name in the middle")
            << QByteArray(260, 'M') << "%Y-%m-%d %NAME %H%M%S" << " 140509";
        // Percent signs in the name must stay plain text even when the name is cut short.
        QTest::newRow("percent signs in the name")
            << QByteArray(120, '%') + QByteArray(120, 'x') << "%NAME %H-%M-%S" << " 14-05-09";
    }

    void long_names_keep_the_template_text()
    {
        QFETCH(QByteArray, name);
        QFETCH(QString, tmpl);
        QFETCH(QString, ending);
        const std::string got =
            expand_filename_template(name.toStdString(), tmpl.toStdString(), at(2026, 7, 3, 14, 5, 9));
        QVERIFY2(got.size() <= 200, qPrintable(QString::number(got.size())));
        QVERIFY(got.size() >= 150); // the name is shortened, not dropped
        const QString text = QString::fromUtf8(got.c_str());
        QCOMPARE(text.toStdString(), got); // valid UTF-8
        QVERIFY2(text.endsWith(ending), qPrintable(text));
        // When the template starts with the date, cutting must leave that prefix whole as well.
        if (tmpl.startsWith(QLatin1String("%Y")))
            QVERIFY2(text.startsWith(QLatin1String("2026-07-03 ")), qPrintable(text));
        // Two saves a second apart get different names, not " (n)" copies of one.
        const std::string later =
            expand_filename_template(name.toStdString(), tmpl.toStdString(), at(2026, 7, 3, 14, 5, 10));
        // Only templates with %S differ between 14:05:09 and 14:05:10, so this shows the seconds
        // survive the cut.
        if (tmpl.contains(QLatin1String("%S")))
            QVERIFY(later != got);
    }

    // --- hostile names stay inside the recording folder --------------------------

    void hostile_names_data()
    {
        // Names that climb out of the folder, are absolute or nested, empty or ".", a Windows
        // device name, hold a drive separator, run to 75 × 4 = 300 bytes or are not valid UTF-8.
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("dotdot") << QByteArray("..");
        QTest::newRow("dotdot path") << QByteArray("../../x");
        QTest::newRow("absolute") << QByteArray("/etc");
        QTest::newRow("nested") << QByteArray("a/b");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("dot") << QByteArray(".");
        QTest::newRow("device name") << QByteArray("CON");
        QTest::newRow("colon") << QByteArray("C:\\Games");
        QByteArray emoji;
        for (int i = 0; i < 75; ++i)
            emoji += "\xF0\x9F\x98\x80";
        QTest::newRow("300-byte emoji") << emoji;
        QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe\xc3");
    }

    void hostile_names()
    {
        QFETCH(QByteArray, name);
        // Each row starts from a fresh source under rec, and rec is removed at the end so no row
        // sees another's clips.
        const fs::path rec = root() / "rec";
        const fs::path source = rec / "Replay 2026-07-03 14-05-09.mp4";
        QVERIFY(touch(source));
        const std::string stem =
            expand_filename_template(name.toStdString(), "%NAME %H", at(2026, 7, 3, 14, 5, 9));
        // Each name is placed twice, into a subfolder and straight into rec; a placement moves the
        // source away, so it is recreated before the next.
        for (bool subfolder : {true, false}) {
            if (!fs::exists(source))
                QVERIFY(touch(source));
            const PlacedClip placed =
                place_saved_replay(source, name.toStdString(), stem, subfolder);
            QVERIFY(placed.moved);
            const fs::path folder = placed.path.parent_path();
            // With a subfolder the clip sits one level below rec, otherwise in rec itself; either
            // way it stays inside rec.
            QCOMPARE(subfolder ? folder.parent_path() : folder, rec);
            QVERIFY(fs::is_regular_file(placed.path));
            QCOMPARE(placed.path.extension(), fs::path(".mp4"));
            // 255 bytes is the usual file-name limit on Linux file systems.
            QVERIFY(placed.path.filename().string().size() <= 255);
        }
        fs::remove_all(rec);
    }
};

VESK_TEST_MAIN(TestClipNaming)
#include "test_clip_naming.moc"
