// Pure rules of the window: the layout file and the conversion between the player's
// position and project times.
#include "tests/support/test_env.h"
#include "model/editor_settings.h"
#include "model/paths.h"
#include "tests/support/planted_files.h"
#include "window/layout_file.h"
#include "window/popup_prefs.h"
#include "window/player_time.h"

#include <QtEndian>

using namespace vesk::editor;
using vesk::test::Plant;

namespace {

// Packs a value as four little-endian bytes, so a test can build a layout header by hand; 14
// becomes 0E 00 00 00, the length the round trip expects after the magic.
QByteArray le32(qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    return QByteArray(b, 4);
}

// Only kind, source, timeline start and the trim are set; every other field keeps its ProjectClip
// default, and the kind is video unless given.
ProjectClip clip_of(const char* source, double start, double t_in, double t_out,
                    int kind = ClipKindVideo)
{
    ProjectClip c;
    c.kind = kind;
    c.source = source;
    c.timeline_start = start;
    c.t_in = t_in;
    c.t_out = t_out;
    return c;
}

} // namespace

class TestWindowRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layout_round_trip()
    {
        // The length 14 is passed so the bytes after the embedded NUL are kept; the round trip
        // then shows the geometry block is cut by its stored length, not at a NUL.
        const QByteArray geometry("geometry\0bytes", 14);
        const QByteArray state("dock state");
        const QByteArray file = encode_layout(geometry, state);
        QCOMPARE(file.left(4), QByteArray("\x33\x53\x45\x56", 4));
        QCOMPARE(file.mid(4, 4), le32(14));
        const auto back = decode_layout(file);
        QVERIFY(back);
        QCOMPARE(back->geometry, geometry);
        QCOMPARE(back->state, state);
    }

    // Each row pairs raw bytes with whether decode_layout returns a value. The header is 8 bytes:
    // magic, then the geometry length N. With N = 3 and "abc" the geometry takes the last 3 bytes
    // and the state is empty, so it decodes; with N = 10 only 3 bytes remain, so it is refused; 7
    // bytes cannot hold the header at all.
    void layout_files_that_restore_nothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("restores");
        const QByteArray magic = le32(layout_magic);
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("7 bytes") << (magic + QByteArray(3, '\0')) << false;
        QTest::newRow("8 bytes, empty blocks") << (magic + le32(0)) << true;
        QTest::newRow("foreign magic") << (le32(0x56455332) + le32(0) + "xx") << false;
        QTest::newRow("N larger than the data") << (magic + le32(10) + "abc") << false;
        QTest::newRow("N negative") << (magic + le32(-4) + "abcdef") << false;
        QTest::newRow("N at the end exactly") << (magic + le32(3) + "abc") << true;
    }
    void layout_files_that_restore_nothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, restores);
        QCOMPARE(decode_layout(bytes).has_value(), restores);
    }

    // A write that fails must leave the file already there as it was.
    void layout_write_is_whole()
    {
        const auto file =
            std::filesystem::path(vesk::test::sandbox_root().toStdString()) / "editor_layout.bin";
        QVERIFY(write_layout_file(file, encode_layout("g", "s")));
        QCOMPARE(read_layout_file(file), encode_layout("g", "s"));
        // A path below a regular file cannot be created, so this write fails, and the read after
        // it still returns the earlier "g"/"s" layout.
        QVERIFY(!write_layout_file(file / "below-a-file", "x"));
        QCOMPARE(read_layout_file(file), encode_layout("g", "s"));
    }

    // Something planted at the layout file's or the post-save options' path: reading
    // gives nothing at once (a FIFO must not hang the window's start), and writing puts
    // a file of its own in a link's place, leaving the link's target alone.
    void planted_entries_at_the_window_state_paths_data()
    {
        QTest::addColumn<Plant>("plant");
        QTest::addColumn<bool>("layout"); // else the popup prefs
        QTest::addColumn<bool>("written");
        for (bool layout : {true, false}) {
            const char* where = layout ? "layout" : "popup prefs";
            QTest::addRow("%s: symlink to a file", where) << Plant::LinkToFile << layout << true;
            QTest::addRow("%s: dangling symlink", where) << Plant::DanglingLink << layout << true;
            QTest::addRow("%s: FIFO", where) << Plant::Fifo << layout << false;
            QTest::addRow("%s: folder", where) << Plant::Folder << layout << false;
        }
    }

    void planted_entries_at_the_window_state_paths()
    {
        QFETCH(Plant, plant);
        QFETCH(bool, layout);
        QFETCH(bool, written);
        const std::filesystem::path path = layout ? layout_file_path() : popup_prefs_path();
        // The link target is placed beside the app data folder, so verify_target_untouched can
        // tell a write through the link from a write that replaces it.
        const auto planted =
            vesk::test::plant_at(path, plant, app_data_dir().parent_path() / "outside");
        bool hung = false;
        // The read runs under a guard that sets hung if it blocked on the planted entry, such as a
        // FIFO with no writer.
        const bool read_something = vesk::test::call_without_hanging(
            planted,
            [&] {
                return layout ? !read_layout_file(path).isEmpty()
                              : read_popup_prefs(path).has_value();
            },
            &hung);
        QVERIFY2(!hung, "the read waited on what was planted");
        QVERIFY(!read_something);
        const bool wrote = layout ? write_layout_file(path, encode_layout("g", "s"))
                                  : write_popup_prefs(path, PostSaveOptions{true, true, 50, true});
        QCOMPARE(wrote, written);
        vesk::test::verify_target_untouched(planted);
        if (written) {
            vesk::test::verify_link_replaced(planted);
            if (layout)
                QCOMPARE(read_layout_file(path), encode_layout("g", "s"));
            else
                QCOMPARE(read_popup_prefs(path)->volume_pct, 50);
        }
        // The error_code form keeps cleanup from throwing whatever is left at the path, so each
        // row starts with nothing planted.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }

    // A clip that starts at 4 s on the timeline and plays its source from 10 s.
    void player_time_single_file()
    {
        // With a single-file base the player position is source time of clip 0: timeline = start +
        // (position − t_in) = 4 + (12 − 10) = 6.
        Project p;
        p.clips.push_back(clip_of("/v/a.mp4", 4.0, 10.0, 20.0));
        p.clips.push_back(clip_of("/v/b.mp4", 14.0, 2.0, 8.0));
        const PreviewTimeBase base{false, "/v/a.mp4"};
        QCOMPARE(shown_clip(p, base), 0);
        // The player shows source time 12 of a.mp4: timeline 6.
        QCOMPARE(timeline_time_at(p, base, 12.0), 6.0);
        QCOMPARE(source_time_at(p, base, 0, 12.0), 12.0);
        QCOMPARE(player_pos_for_timeline(p, base, 6.0), 12.0);
        QCOMPARE(player_pos_for_source(p, base, 0, 15.5), 15.5);
        // Another clip goes through timeline time: b starts at 14 (source 2).
        QCOMPARE(source_time_at(p, base, 1, 21.0), 3.0); // timeline 15 is b's source 3
        // A negative position passes through unchanged, and a clip index past the end gives −1.
        QCOMPARE(timeline_time_at(p, base, -1.0), -1.0);
        QCOMPARE(source_time_at(p, base, 5, 12.0), -1.0);
    }

    void player_time_graph()
    {
        // In graph mode the player position is already timeline time, so no clip counts as shown
        // and clip 0's source at 6 is 10 + (6 − 4) = 12.
        Project p;
        p.clips.push_back(clip_of("/v/a.mp4", 4.0, 10.0, 20.0));
        const PreviewTimeBase base{true, "/v/a.mp4"};
        QCOMPARE(shown_clip(p, base), -1);
        QCOMPARE(timeline_time_at(p, base, 6.0), 6.0);
        QCOMPARE(source_time_at(p, base, 0, 6.0), 12.0);
        QCOMPARE(player_pos_for_timeline(p, base, 6.0), 6.0);
        QCOMPARE(player_pos_for_source(p, base, 0, 12.0), 6.0);
        // Nothing loaded yet: positions count as timeline time.
        const PreviewTimeBase none;
        QCOMPARE(timeline_time_at(p, none, 3.0), 3.0);
    }

    void player_time_text_clip_never_shown()
    {
        Project p;
        // The text clip has no source and sits first, so the shown clip is found at index 1;
        // position 1 maps to 2 + (1 − 1) = 2 on the timeline, which is also the text clip's own
        // time there since it starts at 0 with t_in 0.
        p.clips.push_back(clip_of("", 0.0, 0.0, 5.0, ClipKindText));
        p.clips.push_back(clip_of("/v/a.mp4", 2.0, 1.0, 9.0));
        const PreviewTimeBase base{false, "/v/a.mp4"};
        QCOMPARE(shown_clip(p, base), 1);
        QCOMPARE(timeline_time_at(p, base, 1.0), 2.0);
        QCOMPARE(source_time_at(p, base, 0, 1.0), 2.0); // the text clip's own time
    }
};

VESK_TEST_MAIN(TestWindowRules)
#include "test_window_rules.moc"
