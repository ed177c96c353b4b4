// The render command line: program, progress options, inputs, graph, maps, encoder
// settings, canvas size and rate, output.

#include "media/graph/render_command.h"
#include "media/tools/audio_stream_probe.h"
#include "media/tools/ffmpeg_locator.h"
#include "media/tools/tool_path.h"
#include "model/paths.h"
#include "tests/media/render_probes.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QTemporaryDir>

using namespace vesk::editor;

namespace {

// Tests the ffmpeg command line built from a project: the order of its arguments, how sources and
// the output are turned into arguments, and the empty command returned when there is nothing to
// render or no ffmpeg. Most cases share worked_example, a video track and an audio track holding
// two cuts. full_command_line compares the whole list to an expected one, taking the filter graph
// text from build_project_graph so only its position is checked here. The audio probe tests run
// ffprobe on generated clips and check its parsing, the answer for a missing file, and the set of
// sources with no sound.
void worked_example(Project& p)
{
    Track v;
    Track a;
    a.kind = TrackKindAudio;
    p.tracks = {v, a};
    ProjectClip c0;
    c0.source = "/m/A";
    c0.t_out = 10;
    // c1 is read from 2 s to 8 s of /m/B and placed at 10 s, right after c0's 0 to 10 s, so the
    // expected inputs carry "-ss 2.000 -to 8.000" and "-ss 0.000 -to 10.000".
    ProjectClip c1;
    c1.source = "/m/B";
    c1.t_in = 2;
    c1.t_out = 8;
    c1.timeline_start = 10;
    c1.transition_in = TransitionFade;
    p.clips = {c0, c1};
}

} // namespace

// Each case builds a project in memory; only audio_stream_probe writes media files to disk.
class TestRenderCommand : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Sources from a project file reach ffmpeg as local files, never as URLs,
    // protocols or standard input.
    void sources_are_local_files_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("arg");
        // An absolute path reaches ffmpeg unchanged even with a colon and a comma, while every
        // other source gets "file:" in front, including a URL, a "concat:" protocol and "-".
        QTest::newRow("absolute") << "/m/5:30, a.mp4"
                                  << "/m/5:30, a.mp4";
        QTest::newRow("relative with colon") << "5:30.mp4"
                                             << "file:5:30.mp4";
        QTest::newRow("url") << "http://example.invalid/x.mp4"
                             << "file:http://example.invalid/x.mp4";
        QTest::newRow("protocol") << "concat:a.mp4|b.mp4"
                                  << "file:concat:a.mp4|b.mp4";
        QTest::newRow("stdin") << "-"
                               << "file:-";
    }
    void sources_are_local_files()
    {
        QFETCH(QString, source);
        Project p;
        ProjectClip c;
        c.source = to_path(source);
        c.t_out = 1;
        p.clips = {c};
        const QStringList args = render_command_for(QStringLiteral("ffmpeg"), p, "/out.mp4");
        // The project has one clip, so there is one "-i"; the check that it sits after index 0
        // also fails when "-i" is missing.
        const int i = int(args.indexOf(QStringLiteral("-i")));
        QVERIFY(i > 0);
        QTEST(args.at(i + 1), "arg");
        // The command must use the same mapping that tool_file_arg gives on its own.
        QCOMPARE(vesk::media::tool_file_arg(to_path(source)), args.at(i + 1));
    }

    // The output name reaches ffmpeg the same way: a relative "5:30.mp4" is written to
    // that local file, not to a URL with protocol "5".
    void output_is_a_local_file_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("arg");
        QTest::newRow("absolute") << "/out/5:30, a.mp4"
                                  << "/out/5:30, a.mp4";
        QTest::newRow("relative with colon") << "5:30.mp4"
                                             << "file:5:30.mp4";
        QTest::newRow("stdout") << "-"
                                << "file:-";
    }
    void output_is_a_local_file()
    {
        QFETCH(QString, output);
        Project p;
        worked_example(p);
        const QStringList args = render_command_for(QStringLiteral("ffmpeg"), p, to_path(output));
        // The output file is always the last argument.
        QTEST(args.last(), "arg");
    }

    void full_command_line()
    {
        Project p;
        worked_example(p);
        const QStringList args = build_render_command(p, to_path("/out/render.mp4"));
        QVERIFY(!args.isEmpty());
        // build_render_command finds ffmpeg itself, so its first element must equal what
        // find_ffmpeg returns.
        QCOMPARE(args.first(), vesk::media::find_ffmpeg());
        const RenderGraph g = build_project_graph(p);
        // Order: overwrite, progress as key=value lines on standard output with no stats line,
        // then each input's seek and stop before its "-i". After that come the graph, the [vo] and
        // [ao] maps, the H.264/AAC settings with BT.709 tv-range tags, and then size and rate from
        // the canvas, whose defaults give 1920x1080 and 30.000.
        QStringList expected{"-y",
                             "-progress",
                             "pipe:1",
                             "-nostats",
                             "-ss",
                             "0.000",
                             "-to",
                             "10.000",
                             "-i",
                             "/m/A",
                             "-ss",
                             "2.000",
                             "-to",
                             "8.000",
                             "-i",
                             "/m/B",
                             "-filter_complex",
                             g.filter_complex,
                             "-map",
                             "[vo]",
                             "-map",
                             "[ao]",
                             "-c:v",
                             "libx264",
                             "-crf",
                             "18",
                             "-preset",
                             "veryfast",
                             "-pix_fmt",
                             "yuv420p",
                             "-colorspace",
                             "bt709",
                             "-color_primaries",
                             "bt709",
                             "-color_trc",
                             "bt709",
                             "-color_range",
                             "tv",
                             "-c:a",
                             "aac",
                             "-movflags",
                             "+faststart",
                             "-s",
                             "1920x1080",
                             "-r",
                             "30.000",
                             "/out/render.mp4"};
        // mid(1) drops the program path, which was checked just above.
        QCOMPARE(args.mid(1), expected);
    }

    void canvas_size_and_rate()
    {
        Project p;
        worked_example(p);
        p.canvas_w = 1280;
        p.canvas_h = 720;
        // The rate is printed with three decimals, so 29.97 becomes "29.970".
        p.canvas_fps = 29.97;
        const QStringList args = render_command_for("ffmpeg", p, to_path("o.mp4"));
        QCOMPARE(args.at(args.indexOf("-s") + 1), QStringLiteral("1280x720"));
        QCOMPARE(args.at(args.indexOf("-r") + 1), QStringLiteral("29.970"));
    }

    void paths_are_single_elements()
    {
        Project p;
        worked_example(p);
        // Spaces, quotes, umlauts, brackets and a semicolon must all stay inside one list element,
        // neither split nor escaped.
        const QString odd = QStringLiteral("/tmp/my clips/Überfall 'ä' [1]; x.mp4");
        p.clips[0].source = to_path(odd);
        const QString out = QStringLiteral("/tmp/out dir/Ergebnis ü.mp4");
        const QStringList args = render_command_for("ffmpeg", p, to_path(out));
        QCOMPARE(args.at(args.indexOf("-i") + 1), odd);
        QCOMPARE(args.last(), out);
    }

    void nothing_to_render_gives_no_command()
    {
        Project p;
        worked_example(p);
        // A project of text clips alone has nothing to render, and neither does one with no clips;
        // both give an empty command.
        for (ProjectClip& c : p.clips)
            c.kind = ClipKindText;
        QVERIFY(build_render_command(p, to_path("o.mp4")).isEmpty());
        p.clips.clear();
        QVERIFY(build_render_command(p, to_path("o.mp4")).isEmpty());
    }

    void no_ffmpeg_gives_no_command()
    {
        Project p;
        worked_example(p);
        QTemporaryDir empty;
        // With PATH pointing at an empty folder, the lookup finds no ffmpeg and the command comes
        // back empty.
        const vesk::test::ScopedEnv path("PATH", QFile::encodeName(empty.path()));
        QVERIFY(build_render_command(p, to_path("o.mp4")).isEmpty());
    }

    void audio_stream_probe()
    {
        // The ffprobe listing counts as an audio stream only when it holds a non-empty line, so ""
        // and "\n" both give false.
        QVERIFY(vesk::media::lists_audio_stream("1\n"));
        QVERIFY(vesk::media::lists_audio_stream("1\n2\n"));
        QVERIFY(!vesk::media::lists_audio_stream(""));
        QVERIFY(!vesk::media::lists_audio_stream("\n"));

        QTemporaryDir dir;
        const QString with = dir.filePath("with.mp4");
        const QString without = dir.filePath("without.mp4");
        QVERIFY(vesk::test::make_color_clip(with, 0.5, "red", 64, 48, 30, true));
        QVERIFY(vesk::test::make_color_clip(without, 0.5, "red", 64, 48, 30, false));
        const QString ffprobe = vesk::media::find_ffprobe();
        // 1 means the file has sound, 0 means it has none, and -1 is returned for a file that does
        // not exist.
        QCOMPARE(vesk::media::source_has_audio(ffprobe, to_path(with)), 1);
        QCOMPARE(vesk::media::source_has_audio(ffprobe, to_path(without)), 0);
        QCOMPARE(vesk::media::source_has_audio(ffprobe, to_path(dir.filePath("none.mp4"))), -1);

        Project p;
        worked_example(p);
        p.clips[0].source = to_path(with);
        p.clips[1].source = to_path(without);
        // The duplicated clip puts the silent source into the project twice, yet the set holds it
        // once, and the source that has sound is left out.
        p.clips.push_back(p.clips[1]);
        const SourceSet expected{to_path(without)};
        QVERIFY(vesk::media::sources_without_audio(p) == expected);
    }
};

VESK_TEST_MAIN(TestRenderCommand)
#include "test_render_command.moc"
