#include "obs_plugin/clip_files.h"
#include "obs_plugin/clip_naming.h"
#include "obs_plugin/plugin_settings.h"
#include "tests/support/test_env.h"

#include <obs.h>

#include <QFile>
#include <QTemporaryDir>

#include <thread>

namespace fs = std::filesystem;
using namespace vesk::obs_bridge;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

std::tm at(int year, int month, int day, int h, int m, int s)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    std::mktime(&t); // fills in the weekday
    return t;
}

obs_data_array_t* alias_array(const QStringList& values)
{
    obs_data_array_t* arr = obs_data_array_create();
    for (const QString& v : values) {
        obs_data_t* item = obs_data_create();
        obs_data_set_string(item, "value", v.toUtf8().constData());
        obs_data_array_push_back(arr, item);
        obs_data_release(item);
    }
    return arr;
}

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

bool touch(const fs::path& p)
{
    fs::create_directories(p.parent_path());
    QFile f(q(p));
    return f.open(QIODevice::WriteOnly);
}

} // namespace

class TestClipNaming : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    fs::path root() const { return fs::path(tmp.path().toStdString()); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(tmp.isValid()); }

    // --- which name -------------------------------------------------------------

    void resolve_name_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("recorded");
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QString>("expected");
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
        NameSources src;
        src.scene_name = [&] { return scene.toStdString(); };
        src.active_app = [&] { return fs::path(active.toStdString()); };
        src.most_recorded_app = [&] { return fs::path(recorded.toStdString()); };
        src.aliases = [] {
            return aliases_of({QStringLiteral("/srv/aliased/tool > Aliased Tool")});
        };
        QCOMPARE(QString::fromStdString(vesk::obs_bridge::resolve_name(mode, src)), expected);
    }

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
        take_forced_naming_mode();
        QVERIFY(taken <= 20000);
    }

    void settings_mode_applies_without_a_forced_one()
    {
        obs_data_t* d = obs_data_create();
        set_plugin_setting_defaults(d);
        obs_data_set_int(d, "clips_naming_mode", 2);
        plugin_settings().set_data(d);
        // No OBS here: the scene is "Untitled".
        QCOMPARE(resolve_clip_name(std::nullopt), std::string("Untitled"));
        QCOMPARE(resolve_clip_name(2), std::string("Untitled"));
        plugin_settings().set_data(nullptr);
        obs_data_release(d);
    }

    // --- aliases ----------------------------------------------------------------

    void parse_aliases_skips_malformed_values()
    {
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
        QCOMPARE(a[1].path, fs::path("/games/c"));
        QCOMPARE(a[1].name, std::string("C > with more"));
        QCOMPARE(a[2].name, std::string("Spiel \xE2\x9C\x93"));
    }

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
        QTest::newRow("first listed wins within a level")
            << QStringList{"@/Games > One", "@/Games/ > Two"} << exe << "One";
        QTest::newRow("root matches all") << QStringList{"/ > Everything"} << exe << "Everything";
        QTest::newRow("case-only difference does not match")
            << QStringList{"@/games/studio/bin/GAME > Wrong"} << exe << "";
        QTest::newRow("other folder") << QStringList{"@/Other > Other"} << exe << "";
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
        QVERIFY(touch(root() / "Games/Studio/bin/game"));
        for (QString& a : aliases)
            a.replace(QLatin1Char('@'), base);
        exe.replace(QLatin1Char('@'), base);
        const auto got =
            vesk::obs_bridge::find_alias(fs::path(exe.toStdString()), aliases_of(aliases));
        QCOMPARE(got ? QString::fromStdString(*got) : QString(), expected);
    }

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
        QTest::newRow("sanitised to nothing") << "???"
                                              << "%NAME"
                                              << "clip";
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
        QCOMPARE(got.size() % 4, size_t(0));
        QCOMPARE(QString::fromUtf8(got.c_str()).toStdString(), got);

        const std::string invalid =
            expand_filename_template("bad \xff\xfe name", "%NAME", at(2026, 7, 3, 14, 5, 9));
        QCOMPARE(QString::fromUtf8(invalid.c_str()).toStdString(), invalid);
    }

    // --- hostile names stay inside the recording folder --------------------------

    void hostile_names_data()
    {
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
        const fs::path rec = root() / "rec";
        const fs::path source = rec / "Replay 2026-07-03 14-05-09.mp4";
        QVERIFY(touch(source));
        const std::string stem =
            expand_filename_template(name.toStdString(), "%NAME %H", at(2026, 7, 3, 14, 5, 9));
        for (bool subfolder : {true, false}) {
            if (!fs::exists(source))
                QVERIFY(touch(source));
            const PlacedClip placed =
                place_saved_replay(source, name.toStdString(), stem, subfolder);
            QVERIFY(placed.moved);
            const fs::path folder = placed.path.parent_path();
            QCOMPARE(subfolder ? folder.parent_path() : folder, rec);
            QVERIFY(fs::is_regular_file(placed.path));
            QCOMPARE(placed.path.extension(), fs::path(".mp4"));
            QVERIFY(placed.path.filename().string().size() <= 255);
        }
        fs::remove_all(rec);
    }
};

VESK_TEST_MAIN(TestClipNaming)
#include "test_clip_naming.moc"
