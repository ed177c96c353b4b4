// The pure text steps from the project graph to what the preview player takes.
#include "media/graph/render_graph.h"
#include "media/graph/timeline_length.h"
#include "media/preview/frame_grid.h"
#include "media/preview/preview_graph.h"
#include "media/preview/preview_window.h"
#include "media/preview/source_streams.h"
#include "model/paths.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/test_env.h"

#include <QTemporaryDir>

#include <atomic>

using namespace vesk::editor;
using vesk::media::StreamCounts;
namespace fs = std::filesystem;

class TestPreviewGraph : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void relabels_input_labels_for_the_player_data()
    {
        QTest::addColumn<QString>("graph");
        QTest::addColumn<QString>("expected");
        QTest::newRow("first inputs") << "[0:v:0]null[v];[0:a:0]anull[a]"
                                      << "[vid1]null[v];[aid1]anull[a]";
        QTest::newRow("later and two-digit inputs") << "[3:a:0]anull[x];[10:v:0]null[y]"
                                                    << "[aid4]anull[x];[vid11]null[y]";
        QTest::newRow("other streams stay") << "[0:v:1]null[v];[2:s:0]null[s]"
                                            << "[0:v:1]null[v];[2:s:0]null[s]";
        QTest::newRow("quoted text stays") << "[0:v:0]drawtext=text='[0:v:0] [1:a:0]'[v]"
                                           << "[vid1]drawtext=text='[0:v:0] [1:a:0]'[v]";
        QTest::newRow("escaped bracket stays") << "[1:v:0]drawtext=text=\\[0:v:0][v]"
                                               << "[vid2]drawtext=text=\\[0:v:0][v]";
        QTest::newRow("after a quote that ends") << "[0:v:0]drawtext=text='a':x=1[t];[1:v:0]null[u]"
                                                 << "[vid1]drawtext=text='a':x=1[t];[vid2]null[u]";
    }
    void relabels_input_labels_for_the_player()
    {
        QFETCH(QString, graph);
        QFETCH(QString, expected);
        QCOMPARE(relabel_for_mpv(graph), expected);
    }

    void numbers_tracks_after_the_streams_before_them()
    {
        const QString graph =
            QStringLiteral("[0:v:0]null[a];[0:a:0]anull[b];[1:v:0]null[c];[1:a:0]anull[d];"
                           "[2:v:0]null[e];[2:a:0]anull[f]");
        // A primary with two audio tracks, a file without audio, a plain file.
        const std::vector<StreamCounts> streams = {{1, 2}, {1, 0}, {1, 1}};
        QCOMPARE(relabel_for_mpv(graph, streams),
                 QStringLiteral("[vid1]null[a];[aid1]anull[b];[vid2]null[c];[aid3]anull[d];"
                                "[vid3]null[e];[aid3]anull[f]"));
        // Counts given for fewer inputs than the graph names: the rest as before.
        QCOMPARE(replace_input_labels(QStringLiteral("[0:v:0][5:v:0]"),
                                      QRegularExpression(QStringLiteral("\\[(\\d+):v:0\\]")),
                                      QStringLiteral("vid"), {4}),
                 QStringLiteral("[vid4][vid6]"));
    }

    void reads_inputs_from_the_render_arguments()
    {
        const QStringList args = {"-ss", "1.500",       "-to", "3.000", "-i", "/m/a.mp4",
                                  "-i",  "file:-x.mp4", "-ss", "0.250", "-i", "/m/-i"};
        const std::vector<PreviewInput> in = preview_inputs(args);
        QCOMPARE(in.size(), std::size_t(3));
        QCOMPARE(in[0].arg, QStringLiteral("/m/a.mp4"));
        QCOMPARE(in[0].t_in, 1.5);
        QCOMPARE(in[0].t_out, 3.0);
        QCOMPARE(in[1].t_in, 0.0);
        QCOMPARE(in[1].t_out, -1.0);
        QCOMPARE(in[2].arg, QStringLiteral("/m/-i"));
        QCOMPARE(in[2].t_in, 0.25);
        QVERIFY(preview_inputs({"-i"}).empty());
        // A range graph's clip opened past its in point.
        const std::vector<PreviewInput> late =
            preview_inputs({"-ss", "2.733", "-itsoffset", "0.733", "-to", "5.733", "-i", "/m/b"});
        QCOMPARE(late.size(), std::size_t(1));
        QCOMPARE(late[0].offset, 0.733);
        QCOMPARE(in[0].offset, 0.0);

        QCOMPARE(input_file(QStringLiteral("file:-x.mp4")), fs::path("-x.mp4"));
        QCOMPARE(input_file(QStringLiteral("file:edl:/x.mp4")), fs::path("edl:/x.mp4"));
        QCOMPARE(input_file(QStringLiteral("/m/file:a.mp4")), fs::path("/m/file:a.mp4"));
    }

    // The start of the frame that holds a time: the frame the render shows there.
    void frame_start_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("fps");
        QTest::addColumn<double>("start");
        QTest::newRow("between two starts") << 0.677 << 30.0 << 20.0 / 30;
        QTest::newRow("a start whose product rounds below") << 0.7 << 30.0 << 21.0 / 30;
        QTest::newRow("a start written with three decimals") << 1.367 << 30.0 << 41.0 / 30;
        QTest::newRow("more than half a millisecond early") << 1.366 << 30.0 << 40.0 / 30;
        QTest::newRow("just before the last frame's end") << 1.999 << 30.0 << 59.0 / 30;
        QTest::newRow("NTSC rate, an hour in") << 3600.02 << 29.97 << 107892.0 / 29.97;
        QTest::newRow("no rate") << 0.677 << 0.0 << 0.677;
        QTest::newRow("no position") << -1.0 << 30.0 << -1.0;
    }
    void frame_start()
    {
        QFETCH(double, seconds);
        QFETCH(double, fps);
        QFETCH(double, start);
        QVERIFY2(std::fabs(vesk::editor::frame_start(seconds, fps) - start) < 1e-9,
                 qPrintable(QString::number(vesk::editor::frame_start(seconds, fps), 'f', 9)));
    }

    void moves_in_and_out_points_into_the_graph()
    {
        const std::vector<PreviewInput> inputs = {{"/a", 0.0, 2.0}, {"/b", 1.0, 3.0}};
        const QString graph =
            QStringLiteral("[0:v:0]fps=30.000[pv0];[0:a:0]anull[pa0];[1:v:0]fps=30.000[pv1];"
                           "anullsrc=d=2[pa1];[pv0][pv1]concat=n=2:v=1:a=0[vo]");
        QCOMPARE(with_input_trims(graph, inputs),
                 QStringLiteral("[0:v:0]tpad=stop_mode=clone:stop=1,"
                                "trim=start=0.000:end=2.000,setpts=PTS-0.000/TB,"
                                "fps=30.000[pv0];"
                                "[0:a:0]atrim=start=0.000:end=2.000,asetpts=PTS-0.000/TB,"
                                "anull[pa0];"
                                "[1:v:0]tpad=stop_mode=clone:stop=1,"
                                "trim=start=1.000:end=3.000,setpts=PTS-1.000/TB,"
                                "fps=30.000[pv1];"
                                "anullsrc=d=2[pa1];[pv0][pv1]concat=n=2:v=1:a=0[vo]"));
        // An input opened past its in point keeps the in point's times.
        PreviewInput late{"/c", 2.733, 5.733};
        late.offset = 0.733;
        QCOMPARE(with_input_trims(QStringLiteral("[0:v:0]null[pv0]"), {late}),
                 QStringLiteral("[0:v:0]tpad=stop_mode=clone:stop=1,"
                                "trim=start=2.733:end=5.733,setpts=PTS-2.000/TB,null[pv0]"));
        // Labels inside quoted text, and inputs the list does not know, stay.
        const QString text = QStringLiteral("[5:v:0]drawtext=text='[0:v:0]'[v]");
        QCOMPARE(with_input_trims(text, inputs), text);
    }

    // Each input of a window opens as an EDL segment of its file: the in point (plus the
    // file's first time stamp, which ffmpeg's seek counts from) and the length, numbers
    // never in the user's locale, and the absolute path guarded by its length in bytes
    // so that no comma, semicolon or percent sign in it is read as EDL syntax.
    void opens_inputs_as_segments_of_their_files()
    {
        PreviewInput late{"/c", 2.733, 5.733};
        late.offset = 0.733;
        QCOMPARE(with_upright_inputs(QStringLiteral("[0:v:0]null[v];[0:a:0]anull[a]"), {late}),
                 QStringLiteral("[0:v:0]tpad=stop_mode=clone:stop=1,setpts=PTS+0.733000/TB,null[v];"
                                "[0:a:0]asetpts=PTS+0.733000/TB,anull[a]"));
        QCOMPARE(edl_input(fs::path("/m/a.mp4"), 1.5, 3.25),
                 QStringLiteral("edl://%8%/m/a.mp4,start=1.500000,length=1.750000"));
        const QString odd = QStringLiteral("/m/5,30; 100% é.mp4");
        QCOMPARE(edl_input(to_path(odd), 0.0, -1.0),
                 QStringLiteral("edl://%") + QString::number(odd.toUtf8().size()) +
                     QLatin1Char('%') + odd + QStringLiteral(",start=0.000000"));
        QVERIFY(
            edl_input(fs::path("rel.mp4"), 2.0, 4.0)
                .startsWith(QStringLiteral("edl://%") +
                            QString::number(to_qstring(fs::absolute("rel.mp4")).toUtf8().size())));
        QCOMPARE(vesk::media::parse_stream_kinds("video\naudio\n1.400000,3.023222\n").start_time,
                 1.4);
        QCOMPARE(vesk::media::parse_stream_kinds("video\naudio\n1.400000,3.023222\n").duration,
                 3.023222);
        QCOMPARE(vesk::media::parse_stream_kinds("video\nN/A,3.0\n").start_time, 0.0);
        QCOMPARE(vesk::media::parse_stream_kinds("video\nN/A,3.0\n").duration, 3.0);
    }

    // A rotated input is turned upright first thing, in the video chain only; the turn
    // is the one ffmpeg applies to the render's input, mirror included.
    void turns_rotated_inputs_upright_data()
    {
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<QString>("filter");
        QTest::newRow("none") << 0 << false << "";
        QTest::newRow("quarter clockwise") << 90 << false << "transpose=clock";
        QTest::newRow("half") << 180 << false << "hflip,vflip";
        QTest::newRow("quarter counter-clockwise") << 270 << false << "transpose=cclock";
        QTest::newRow("a full turn back") << -270 << false << "transpose=clock";
        QTest::newRow("a degree") << 1 << false << "";
        QTest::newRow("odd angle") << 45 << false << "rotate=45.000000*PI/180";
        QTest::newRow("mirrored") << 0 << true << "vflip";
        QTest::newRow("mirrored, quarter clockwise") << 90 << true << "transpose=cclock_flip";
        QTest::newRow("mirrored, half") << 180 << true << "hflip";
        QTest::newRow("mirrored, quarter counter-clockwise")
            << 270 << true << "transpose=clock_flip";
        QTest::newRow("mirrored, odd angle") << 30 << true << "rotate=30.000000*PI/180";
    }
    void turns_rotated_inputs_upright()
    {
        QFETCH(int, rotation);
        QFETCH(bool, mirrored);
        QFETCH(QString, filter);
        QCOMPARE(upright_filter(rotation, mirrored), filter);
        PreviewInput in;
        in.arg = QStringLiteral("phone.mp4");
        in.t_in = 1.0;
        in.rotation = rotation;
        in.mirrored = mirrored;
        const QString graph = QStringLiteral("[0:v:0]fps=30.000[pv0];[0:a:0]anull[pa0];[1:v:0]null["
                                             "x];[5:v:0]drawtext=text='[0:v:0]'");
        QCOMPARE(with_input_trims(QStringLiteral("[0:v:0]fps=30.000[pv0];[0:a:0]anull[pa0]"), {in}),
                 QStringLiteral("[0:v:0]tpad=stop_mode=clone:stop=1,"
                                "trim=start=1.000,setpts=PTS-1.000/TB,") +
                     (filter.isEmpty() ? QString() : filter + QLatin1Char(',')) +
                     QStringLiteral("fps=30.000[pv0];"
                                    "[0:a:0]atrim=start=1.000,asetpts=PTS-1.000/TB,anull[pa0]"));
        QCOMPARE(with_upright_inputs(graph, {in, PreviewInput{}}),
                 QStringLiteral("[0:v:0]tpad=stop_mode=clone:stop=1,") +
                     (filter.isEmpty() ? QString() : filter + QLatin1Char(',')) +
                     QStringLiteral("fps=30.000[pv0];[0:a:0]anull[pa0];"
                                    "[1:v:0]tpad=stop_mode=clone:stop=1,null[x];"
                                    "[5:v:0]drawtext=text='[0:v:0]'"));
    }

    // ffprobe's csv records as it prints them for phone recordings: the display matrix
    // (a quoted field of three lines) and its rotation (counter-clockwise) follow the
    // video kind, side data without them leaves empty fields, and only the first video
    // stream counts.
    void reads_the_first_video_streams_turn_data()
    {
        const QByteArray upright = "\"\n00000000:            0      -65536           0\n"
                                   "00000001:        65536           0           0\n"
                                   "00000002:            0           0  1073741824\n\"";
        const QByteArray mirror = "\"\r\n00000000:            0      -65536           0\r\n"
                                  "00000001:       -65536           0           0\r\n"
                                  "00000002:            0           0  1073741824\r\n\"";
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<int>("rotation");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("none") << QByteArray("video\naudio\n12.5\n") << 0 << false;
        QTest::newRow("held the other way") << "video," + upright + ",90\n\naudio\n3.000000\n"
                                            << 270 << false;
        QTest::newRow("held upright") << QByteArray("video,-90\n\naudio\n3.0\n") << 90 << false;
        QTest::newRow("mirrored, windows line ends")
            << "video," + mirror + ",90\r\n\r\naudio\r\n3.0\r\n"
            << 270 << true;
        QTest::newRow("upside down") << QByteArray("video,-180\n\naudio\n") << 180 << false;
        QTest::newRow("other side data first") << "video,,," + upright + ",90\n\naudio\n"
                                               << 270 << false;
        QTest::newRow("second video stream only") << "video\nvideo," + mirror + ",-90\naudio\n"
                                                  << 0 << false;
        QTest::newRow("audio before video") << "audio\nvideo," + upright + ",90\n\n2.0\n"
                                            << 270 << false;
    }
    void reads_the_first_video_streams_turn()
    {
        QFETCH(QByteArray, output);
        QFETCH(int, rotation);
        QFETCH(bool, mirrored);
        const StreamCounts counts = vesk::media::parse_stream_kinds(output);
        QCOMPARE(counts.rotation, rotation);
        QCOMPARE(counts.mirrored, mirrored);
        QVERIFY(counts.video >= 1);
        QVERIFY(counts.audio == 1);
    }

    void picks_the_graph_path_data()
    {
        QTest::addColumn<QString>("graph");
        QTest::addColumn<int>("further");
        QTest::addColumn<bool>("graph_path");
        QTest::newRow("plain") << "[0:v:0]eq=brightness=0.1[v]" << 0 << false;
        QTest::newRow("further file") << "[0:v:0]null[v]" << 1 << true;
        for (const char* marker : {"overlay", "xfade", "drawtext", "amix", "zoompan"})
            QTest::newRow(marker) << QStringLiteral("[0:v:0]%1[v]").arg(QLatin1String(marker)) << 0
                                  << true;
    }
    void picks_the_graph_path()
    {
        QFETCH(QString, graph);
        QFETCH(int, further);
        QFETCH(bool, graph_path);
        QCOMPARE(needs_graph_path(graph, further), graph_path);
    }

    void single_clip_chains_run_on_clip_time()
    {
        QCOMPARE(clip_time_chain(QStringLiteral("eq=brightness=0.1"), 2.0),
                 QStringLiteral("setpts=PTS-2.000/TB,eq=brightness=0.1,setpts=PTS+2.000/TB"));
        QCOMPARE(clip_time_chain(QStringLiteral("eq=brightness=0.1"), 0.0),
                 QStringLiteral("eq=brightness=0.1"));
        QCOMPARE(clip_time_chain(QString(), 2.0), QString());
    }

    void stream_counts_are_probed_once_per_file_version()
    {
        QCOMPARE(vesk::media::parse_stream_kinds("video\naudio\r\naudio\ndata\nsubtitle\n").audio,
                 2);
        QCOMPARE(vesk::media::parse_stream_kinds("video\nvideo\n").video, 2);

        QTemporaryDir dir;
        const QString runs = dir.filePath(QStringLiteral("runs"));
        const QString ffprobe = vesk::test::write_script(
            dir.path(), QStringLiteral("ffprobe"),
            "echo x >> '" + runs.toUtf8() + "'\necho video\necho audio\necho audio\n");
        const QString source = dir.filePath(QStringLiteral("a.mp4"));
        QVERIFY(vesk::test::write_all(source, "1"));
        vesk::media::StreamCountCache cache;
        const auto first = cache.counts(ffprobe, to_path(source));
        QVERIFY(first && first->video == 1 && first->audio == 2);
        QVERIFY(cache.counts(ffprobe, to_path(source)));
        // Two runs a probe: the streams and the picture of a source with video.
        QCOMPARE(vesk::test::read_all(runs).count('x'), 2);
        QVERIFY(vesk::test::write_all(source, "12")); // changed: probed again
        QVERIFY(cache.counts(ffprobe, to_path(source)));
        QCOMPARE(vesk::test::read_all(runs).count('x'), 4);
        // A missing file or ffprobe gives nothing.
        QVERIFY(!cache.counts(ffprobe, to_path(dir.filePath(QStringLiteral("none.mp4")))));
        const QString other = dir.filePath(QStringLiteral("b.mp4"));
        QVERIFY(vesk::test::write_all(other, "1"));
        QVERIFY(!cache.counts(QString(), to_path(other)));
    }

    // A probe killed at its limit (ffprobe starved by a busy machine) gives nothing and is
    // not cached; given a stop flag it runs again with more time until it answers, so
    // the source's rotation is not lost.
    void stream_counts_out_of_time_are_probed_again()
    {
        QTemporaryDir dir;
        const QString hung = dir.filePath(QStringLiteral("hung"));
        // Only the streams' run hangs: the picture's run goes alongside it.
        const QString ffprobe = vesk::test::write_script(
            dir.path(), QStringLiteral("ffprobe"),
            "case \"$*\" in *codec_type*) [ -e '" + hung.toUtf8() + "' ] || { : > '" +
                hung.toUtf8() + "'; exec sleep 60; };; esac\necho video,-90\necho audio\n");
        const QString source = dir.filePath(QStringLiteral("phone.mp4"));
        QVERIFY(vesk::test::write_all(source, "1"));
        vesk::media::StreamCountCache cache;
        QVERIFY(!cache.counts(ffprobe, to_path(source), 500));
        QVERIFY(QFile::remove(hung));
        std::atomic<bool> stop{false};
        const auto counts = cache.counts(ffprobe, to_path(source), 500, &stop);
        QVERIFY(QFile::exists(hung));
        QVERIFY(counts);
        QCOMPARE(counts->rotation, 90);
        QCOMPARE(counts->audio, 1);
    }

    // The picture's ffprobe run goes alongside the streams' run rather than after it, so
    // that a clip opened into an empty preview, which waits for its turn, waits for one
    // run. Each stand-in run waits (10 s at most) for the other to start.
    void stream_and_picture_runs_go_together()
    {
        QTemporaryDir dir;
        const QString runs = dir.filePath(QStringLiteral("runs"));
        const QString seen = dir.filePath(QStringLiteral("seen"));
        const QString ffprobe = vesk::test::write_script(
            dir.path(), QStringLiteral("ffprobe"),
            QStringLiteral("echo x >> '%1'\n"
                           "i=0\n"
                           "while [ $(wc -l < '%1') -lt 2 ] && [ $i -lt 200 ]; do\n"
                           "  sleep 0.05; i=$((i+1))\n"
                           "done\n"
                           "if [ $(wc -l < '%1') -ge 2 ]; then echo together >> '%2';\n"
                           "else echo alone >> '%2'; fi\n"
                           "echo video,-90\necho audio\n")
                .arg(runs, seen)
                .toUtf8());
        const QString source = dir.filePath(QStringLiteral("phone.mp4"));
        QVERIFY(vesk::test::write_all(source, "1"));
        const auto counts = vesk::media::probe_stream_counts(ffprobe, to_path(source), 60000);
        QVERIFY(counts);
        QCOMPARE(counts->rotation, 90);
        QCOMPARE(QString::fromLatin1(vesk::test::read_all(seen)),
                 QStringLiteral("together\ntogether\n"));
    }

    // Where a window starts and ends for a time: at the frame at or before it, moved back
    // where a cut would change the picture; ending where one more later clip would pass
    // the input limit, or with what it holds.
    void windows_start_where_a_cut_keeps_the_picture_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<double>("at");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        // Twenty 1 s clips on one track, at 30 fps; three later inputs at most.
        QTest::newRow("inside a clip, off the grid") << 0 << 2.51 << 2.5 << 6.0;
        QTest::newRow("on a cut") << 0 << 4.0 << 4.0 << 8.0;
        QTest::newRow("near the end") << 0 << 18.2 << 18.2 << 20.0;
        QTest::newRow("past the end: the last frame") << 0 << 99.0 << 20.0 - 1.0 / 30 << 20.0;
        // A text runs 5 s past the last clip: the window starts with its last frame.
        QTest::newRow("on a text after the clips") << 5 << 22.0 << 20.0 - 1.0 / 30 << 25.0;
        // Clip 5 fades in over 0.5 s: the window starts a frame before the fade.
        QTest::newRow("inside a fade") << 1 << 5.2 << 5.0 - 1.0 / 30 << 8.0;
        QTest::newRow("just before a fade") << 1 << 5.0 << 5.0 - 1.0 / 30 << 8.0;
        QTest::newRow("after a fade") << 1 << 5.6 << 5.6 << 9.0;
        // Clip 2 is a Ken Burns zoom: never cut.
        QTest::newRow("on a zoom") << 2 << 2.7 << 2.0 << 6.0;
        // Clips 3 and 4 overlap on the track: the earlier one starts the window.
        QTest::newRow("two clips of a track under the time") << 3 << 3.7 << 3.0 << 7.0;
        // A second track: its clips count as inputs too.
        QTest::newRow("two tracks") << 4 << 2.5 << 2.5 << 3.7;
    }
    void windows_start_where_a_cut_keeps_the_picture()
    {
        QFETCH(int, shape);
        QFETCH(double, at);
        QFETCH(double, from);
        QFETCH(double, to);
        Project p;
        p.tracks = default_tracks();
        for (int i = 0; i < 20; ++i) {
            ProjectClip c;
            c.source = fs::path("/a.mp4");
            c.t_in = 0.5 * i;
            c.t_out = c.t_in + 1.0;
            c.timeline_start = i;
            p.clips.push_back(c);
        }
        if (shape == 1) {
            p.clips[5].transition_in = TransitionDissolve;
            p.clips[5].transition_dur = 0.5;
        } else if (shape == 2) {
            p.clips[2].effects.ken_burns = true;
        } else if (shape == 3) {
            p.clips[4].timeline_start = 3.5;
        } else if (shape == 4) {
            p.tracks.insert(p.tracks.begin() + 1, Track{});
            for (int i = 0; i < 4; ++i) {
                ProjectClip c = p.clips[0];
                c.track_idx = 1;
                c.timeline_start = 2.2 + i * 0.5;
                c.t_out = c.t_in + 0.5;
                p.clips.push_back(c);
            }
        }
        if (shape == 5) {
            ProjectClip text;
            text.kind = ClipKindText;
            text.t_out = 25.0;
            p.clips.push_back(text);
        }
        const PreviewWindow w = preview_window_at(p, at, 3);
        QVERIFY2(std::fabs(w.from - from) < 1e-6 && std::fabs(w.to - to) < 1e-6,
                 qPrintable(QStringLiteral("window %1 to %2").arg(w.from).arg(w.to)));
    }

    // The window's graph is the range graph of the timeline from the window's start:
    // clips before and after the window left out, a clip under its start opened as a
    // segment of its file near the start and its time stamps moved back to its in
    // point's, so that its keys and cut keep their clip times; every input a segment
    // of its file.
    void builds_the_window_from_the_range_graph()
    {
        Project p;
        p.tracks = default_tracks();
        p.canvas_fps = 30;
        auto media = [](double t_in, double length, double start) {
            ProjectClip c;
            c.source = fs::path("/a.mp4");
            c.t_in = t_in;
            c.t_out = t_in + length;
            c.timeline_start = start;
            return c;
        };
        ProjectClip under = media(1.0, 4.0, 2.0); // 2..6, cut at 3.7
        under.effects.brightness_keyframes = {{0.5, 0.1}, {2.0, 0.3}};
        ProjectClip text;
        text.kind = ClipKindText;
        text.t_out = 2.0;
        text.timeline_start = 3.0; // 3..5
        p.clips = {media(0.0, 2.0, 0.0), text, under, media(0.0, 1.0, 6.0), media(0.0, 1.0, 9.0)};
        std::map<fs::path, vesk::media::StreamCounts> streams;
        vesk::media::StreamCounts counts;
        counts.video = 1;
        counts.audio = 1;
        counts.start_time = 0.5;
        streams[fs::path("/a.mp4")] = counts;
        const GraphWindow w = graph_window_at(p, 111.0 / 30, streams, 1);
        QVERIFY(std::fabs(w.from - 3.7) < 1e-9);
        QCOMPARE(w.to, 7.0); // where what it holds ends: the clip at 9 s is the next window's
        // The file's first time stamp counts in segment times; ffmpeg's seek counts from it.
        // The clip opened late (at 2.933 in the file) opens at the fifth of a second
        // before, where libmpv keeps its times exact, and its times move by as much more.
        QCOMPARE(w.inputs,
                 QStringList({QStringLiteral("edl://%6%/a.mp4,start=2.800000,length=4.133000"),
                              QStringLiteral("edl://%6%/a.mp4,start=0.500000,length=1.000000")}));
        QVERIFY2(w.graph.startsWith(QStringLiteral(
                     "[vid1]tpad=stop_mode=clone:stop=1,setpts=PTS+1.300000/TB,trim=end=4.000,")),
                 qPrintable(w.graph));
        QVERIFY(w.graph.contains(QStringLiteral("[aid1]asetpts=PTS+1.300000/TB,atrim=end=4.000,")));
        QVERIFY(w.graph.contains(QStringLiteral(
            "sendcmd=c='0.500 eq@c2 brightness 0.100;2.000 eq@c2 brightness 0.300'")));
        QVERIFY(w.graph.contains(QStringLiteral("enable='between(t,3.000,5.000)'")));
        QVERIFY(!w.graph.contains(QStringLiteral("[vid3]")));
        // Nothing to show: no inputs.
        QVERIFY(graph_window_at(Project{}, 0.0, streams).inputs.isEmpty());
    }

    void timeline_length_is_where_the_graph_ends()
    {
        Project p;
        p.tracks = default_tracks();
        QCOMPARE(timeline_length(p), 0.0);
        ProjectClip a;
        a.source = fs::path("/a.mp4");
        a.t_in = 1.0;
        a.t_out = 3.0; // 2 s at 1.5
        a.timeline_start = 1.5;
        p.clips.push_back(a);
        QCOMPARE(timeline_length(p), 3.5);
        ProjectClip text;
        text.kind = ClipKindText;
        text.t_out = 2.5;
        text.timeline_start = 3.0; // the text outlasts the video
        p.clips.push_back(text);
        QCOMPARE(timeline_length(p), 5.5);
        // Ends lie on the canvas frame grid, as the graph lays them out: at 25 fps a
        // text ending at 5.53 s ends with the frame boundary at 5.52 s, and a clip
        // starting at 1.51 s starts at 1.52 s.
        p.canvas_fps = 25.0;
        p.clips[1].t_out = 2.53;
        QCOMPARE(timeline_length(p), 5.52);
        // The graph runs its bottom track to the same frame: 50 frames of fill after the
        // clip's last (frame 88).
        QVERIFY(build_project_graph(p).filter_complex.contains(
            QStringLiteral("tpad=start=38:stop=50:stop_mode=add")));
        p.clips[1].t_out = 0.5;
        p.clips[0].timeline_start = 1.51;
        QCOMPARE(timeline_length(p), 3.52);
        p.canvas_fps = 30.0;
        p.clips[0].timeline_start = 1.5;
        // Only text, or only clips on audio tracks: no graph.
        p.clips = {text};
        QCOMPARE(timeline_length(p), 0.0);
        a.track_idx = 1;
        p.clips = {a};
        QCOMPARE(timeline_length(p), 0.0);
    }
};

VESK_TEST_MAIN(TestPreviewGraph)
#include "test_preview_graph.moc"
