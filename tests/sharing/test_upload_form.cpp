// The finalize form body byte for byte, ffprobe's size output, the thumbnail's grab
// time, and both probes on real clips made with ffmpeg.

#include "model/paths.h"
#include "sharing/upload_form.h"
#include "tests/media/tool_test_helpers.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_env.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <QElapsedTimer>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

using namespace vesk::upload;
using vesk::editor::to_path;

// Qt Test case for the upload form helpers: the body builder, parse_dimensions and
// thumbnail_grab_time get fixed inputs, while probe_dimensions and make_thumbnail_jpeg run on
// clips that ffmpeg makes in dir_.
class TestUploadForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void body_bytes_for_a_fixed_boundary();
    void body_without_thumbnail_ends_after_the_last_field();
    void dimensions_output_data();
    void dimensions_output();
    void grab_time_data();
    void grab_time();
    void probes_on_real_clips();
    void rotated_clip_gives_its_stored_size();
    void probes_without_tools_give_nothing();
    void probes_out_of_time_run_again_until_stopped();

private:
    // The template puts a space and a non-ASCII letter in every clip path handed to the tools;
    // QTemporaryDir replaces the XXXXXX and removes the folder when the test object is destroyed.
    QTemporaryDir dir_{QDir::tempPath() + QStringLiteral("/vesk f\u00fcr clips XXXXXX")};
};

void TestUploadForm::initTestCase()
{
    // Every test writes its clips under dir_, and a failing initTestCase skips all the test
    // functions that follow.
    QVERIFY(dir_.isValid());
}

void TestUploadForm::body_bytes_for_a_fixed_boundary()
{
    // The title's umlaut and double quotes appear raw in the expected body, as UTF-8 with no
    // escaping, and the empty description gives an empty line between its header and the next
    // delimiter.
    const FormFields fields = {{"title", QString::fromUtf8("Tor \u00fcber \"Mitte\"")},
                               {"description", ""},
                               {"duration", "12.500"},
                               {"width", "1920"},
                               {"height", "1080"}};
    // The picture bytes hold CR LF and a line that looks like a delimiter, so the expected body
    // shows that the picture is copied in as it stands.
    const QByteArray jpeg("\xff\xd8\r\n--not-a-boundary\r\n\xff\xd9", 25);
    // Each delimiter is "--" plus the boundary that was passed in, so "----qvxB" gives
    // "------qvxB". Each value follows a blank line and ends in CR LF, and the closing delimiter
    // adds a trailing "--".
    const QByteArray expected =
        "------qvxB\r\n"
        "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
        "Tor \xc3\xbc"
        "ber \"Mitte\"\r\n"
        "------qvxB\r\n"
        "Content-Disposition: form-data; name=\"description\"\r\n\r\n"
        "\r\n"
        "------qvxB\r\n"
        "Content-Disposition: form-data; name=\"duration\"\r\n\r\n"
        "12.500\r\n"
        "------qvxB\r\n"
        "Content-Disposition: form-data; name=\"width\"\r\n\r\n"
        "1920\r\n"
        "------qvxB\r\n"
        "Content-Disposition: form-data; name=\"height\"\r\n\r\n"
        "1080\r\n"
        "------qvxB\r\n"
        "Content-Disposition: form-data; name=\"thumb\"; filename=\"thumb.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        jpeg +
        "\r\n"
        "------qvxB--\r\n";
    // Parts come in the order of the FormFields, and the file part comes after all of them.
    QCOMPARE(build_multipart_body("----qvxB", fields, "thumb", jpeg), expected);
}

void TestUploadForm::body_without_thumbnail_ends_after_the_last_field()
{
    const FormFields fields = {{"width", ""}, {"height", ""}};
    const QByteArray expected = "--b\r\nContent-Disposition: form-data; name=\"width\"\r\n\r\n\r\n"
                                "--b\r\nContent-Disposition: form-data; name=\"height\"\r\n\r\n\r\n"
                                "--b--\r\n";
    // An empty picture drops the file part, so the closing delimiter follows the last field
    // directly.
    QCOMPARE(build_multipart_body("b", fields, "thumb", QByteArray()), expected);
    // An empty part name also drops the file part, even though picture bytes are given.
    QCOMPARE(build_multipart_body("b", fields, QString(), "jpeg"), expected);
}

void TestUploadForm::dimensions_output_data()
{
    // From the rows: only the first line counts, and a trailing CR or a trailing empty field is
    // tolerated. Exactly two fields are needed, otherwise both sizes are 0. Each number is read on
    // its own, so "N/A" zeroes only the width.
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("plain") << QByteArray("1920x1080\n") << 1920 << 1080;
    QTest::newRow("display matrix") << QByteArray("640x360x\n\n") << 640 << 360;
    QTest::newRow("CR LF") << QByteArray("322x182\r\n") << 322 << 182;
    QTest::newRow("second stream line ignored") << QByteArray("640x360\n320x240\n") << 640 << 360;
    QTest::newRow("nothing") << QByteArray() << 0 << 0;
    QTest::newRow("one field") << QByteArray("1920\n") << 0 << 0;
    QTest::newRow("three fields") << QByteArray("1x2x3\n") << 0 << 0;
    QTest::newRow("not a number") << QByteArray("N/Ax1080\n") << 0 << 1080;
}

void TestUploadForm::dimensions_output()
{
    QFETCH(QByteArray, out);
    const Dimensions d = parse_dimensions(out);
    QTEST(d.width, "width");
    QTEST(d.height, "height");
}

void TestUploadForm::grab_time_data()
{
    // From the rows: unknown, non-positive, NaN and up-to-0.5 s durations give 1.0 s. Longer clips
    // give a quarter of the length, but at least 0.5 s, and for 0.55 s the time stays 0.1 s short
    // of the end.
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("grab");
    QTest::newRow("unknown") << 0.0 << 1.0;
    QTest::newRow("0.3 s") << 0.3 << 1.0;
    QTest::newRow("0.5 s") << 0.5 << 1.0;
    QTest::newRow("0.55 s") << 0.55 << 0.45;
    QTest::newRow("1 s") << 1.0 << 0.5;
    QTest::newRow("12.5 s") << 12.5 << 3.125;
    QTest::newRow("100 s") << 100.0 << 25.0;
    QTest::newRow("negative") << -3.0 << 1.0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 1.0;
}

void TestUploadForm::grab_time()
{
    QFETCH(double, duration);
    QFETCH(double, grab);
    // A tolerance is used because values such as 3.125 come from floating-point arithmetic.
    QVERIFY(std::abs(thumbnail_grab_time(duration) - grab) < 1e-9);
}

void TestUploadForm::probes_on_real_clips()
{
    const QString wide = dir_.filePath("-wide clip #1.mp4");
    // The leading dash, the "#" and the spaces in the name, plus the uneven 1602x902 size, must
    // all reach the probe and come back exactly.
    QVERIFY(vesk::test::make_test_clip(wide, 2.0, 1602, 902, 25.0));
    const Dimensions d = probe_dimensions(to_path(wide));
    QCOMPARE(d.width, 1602);
    QCOMPARE(d.height, 902);
    const QByteArray jpeg = make_thumbnail_jpeg(to_path(wide), 2.0);
    QVERIFY(jpeg.startsWith("\xff\xd8"));
    QImage image;
    QVERIFY(image.loadFromData(jpeg, "JPEG"));
    // A source 1602 wide comes out 1280 wide, and the height is checked only for being even.
    QCOMPARE(image.width(), 1280);
    QCOMPARE(image.height() % 2, 0);

    // A 0.3 s clip is grabbed at 1 s, past its end: no frame, no bytes.
    const QString tiny = dir_.filePath("tiny.mp4");
    QVERIFY(vesk::test::make_test_clip(tiny, 0.3, 322, 182));
    QVERIFY(make_thumbnail_jpeg(to_path(tiny), 0.3).isEmpty());
    // Narrow clips keep their width.
    const QString narrow = dir_.filePath("narrow.mp4");
    QVERIFY(vesk::test::make_test_clip(narrow, 1.0, 322, 182));
    const QByteArray small = make_thumbnail_jpeg(to_path(narrow), 1.0);
    QImage small_image;
    QVERIFY(small_image.loadFromData(small, "JPEG"));
    QCOMPARE(small_image.width(), 322);
}

void TestUploadForm::rotated_clip_gives_its_stored_size()
{
    const QString plain = dir_.filePath("plain.mp4");
    const QString rotated = dir_.filePath("rotated.mp4");
    QVERIFY(vesk::test::make_test_clip(plain, 1.0, 640, 360));
    // Stream-copies the plain clip and adds only rotate metadata, so the pixels are unchanged.
    const vesk::test::ToolRun run =
        vesk::test::run_tool("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", plain, "-c", "copy",
                                        "-metadata:s:v:0", "rotate=90", rotated});
    QCOMPARE(run.exit_code, 0);
    const Dimensions d = probe_dimensions(to_path(rotated));
    // The probe reports the stored 640x360, not the size turned by the rotation.
    QCOMPARE(d.width, 640);
    QCOMPARE(d.height, 360);
    // A file that is not there gives nothing.
    QCOMPARE(probe_dimensions(to_path(dir_.filePath("missing.mp4"))).width, 0);
    QVERIFY(make_thumbnail_jpeg(to_path(dir_.filePath("missing.mp4")), 3.0).isEmpty());
}

void TestUploadForm::probes_without_tools_give_nothing()
{
    const QString clip = dir_.filePath("path-test.mp4");
    QVERIFY(vesk::test::make_test_clip(clip, 1.0, 320, 240));
    // With an empty PATH neither tool can be found, and both probes return their empty results.
    vesk::test::ScopedEnv path("PATH", QByteArray(""));
    const Dimensions d = probe_dimensions(to_path(clip));
    QCOMPARE(d.width, 0);
    QCOMPARE(d.height, 0);
    QVERIFY(make_thumbnail_jpeg(to_path(clip), 1.0).isEmpty());
}

// ffprobe starved by a busy machine outlives the first run's limit: the size still comes,
// from a run given more time. An upload that no longer wants the size stops the probe,
// and its outcome does not wait out the limits.
void TestUploadForm::probes_out_of_time_run_again_until_stopped()
{
    const QString clip = dir_.filePath("slow.mp4");
    QVERIFY(vesk::test::make_test_clip(clip, 1.0, 322, 182));
    {
        // While slow is alive, one matching ffprobe run hangs, which hung() counts as 1. The right
        // size must still come from a later run.
        vesk::test::SlowOnceFfprobe slow(dir_.filePath("slow once"),
                                         QStringLiteral("stream=width,height"));
        QVERIFY(slow.ok());
        const Dimensions d = probe_dimensions(to_path(clip));
        QCOMPARE(slow.hung(), 1);
        QCOMPARE(d.width, 322);
        QCOMPARE(d.height, 182);
    }
    const QString hung = dir_.filePath("hung");
    QVERIFY(!vesk::test::write_script(hung, "ffprobe", "exec /bin/sleep 60\n").isEmpty());
    QVERIFY(!vesk::test::write_script(hung, "ffmpeg", "exec /bin/sleep 60\n").isEmpty());
    // PATH now holds only the two scripts, each of which sleeps for 60 s.
    vesk::test::ScopedEnv path("PATH", QFile::encodeName(hung));
    std::atomic<bool> stop{false};
    // One flag serves both calls. It turns true after 500 ms, ending the hung probe, and the
    // thumbnail call that follows sees it already set.
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        stop = true;
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(probe_dimensions(to_path(clip), &stop).width, 0);
    QVERIFY(make_thumbnail_jpeg(to_path(clip), 1.0, &stop).isEmpty());
    const qint64 took = clock.elapsed();
    stopper.join();
    // Below the first run's limit of 10 s: stopped, not run out.
    QVERIFY2(took < 9000, qPrintable(QString::number(took)));
}

VESK_TEST_MAIN(TestUploadForm)
#include "test_upload_form.moc"
