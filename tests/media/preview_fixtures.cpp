/*
 * Makes the test clips that the preview tests play, and gives helpers that read what an image or a
 * player shows. encode drives ffmpeg's lavfi sources into H.264 with optional sine audio, and the
 * clip makers differ only in the source filter they pass. make_rotated_clip re-muxes a finished
 * clip with a rotate tag and can then patch its display matrix in place. phone_orientation,
 * shown_centre and wait_for_position inspect a picture or a running MpvPlayer.
 */
#include "tests/media/preview_fixtures.h"

#include "tests/support/media_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cmath>
#include <cstdlib>

namespace vesk::test {

namespace {

// -qp 0 asks libx264 for lossless coding and yuv444p keeps full chroma; -g sets the keyframe
// interval in frames, and -bf adds B-frames only when asked for.
bool encode(const QString& path, const QString& video_source, double seconds, bool audio, int gop,
            int b_frames = 0)
{
    const QString dur = QString::number(seconds, 'f', 3);
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("error"),        QStringLiteral("-y"),
                     QStringLiteral("-f"),           QStringLiteral("lavfi"),
                     QStringLiteral("-i"),           video_source};
    // Audio is a second lavfi input, a 440 Hz sine at 48 kHz lasting as long as the video.
    if (audio)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=440:sample_rate=48000:duration=") + dur;
    args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
         << QStringLiteral("ultrafast") << QStringLiteral("-qp") << QStringLiteral("0")
         << QStringLiteral("-pix_fmt") << QStringLiteral("yuv444p") << QStringLiteral("-g")
         << QString::number(gop);
    if (b_frames > 0)
        args << QStringLiteral("-bf") << QString::number(b_frames);
    if (audio)
        args << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a")
             << QStringLiteral("64k");
    // -t caps the output at the same duration; success is judged only by an exit code of 0.
    args << QStringLiteral("-t") << dur << path;
    return run_tool(QStringLiteral("ffmpeg"), args, 120000).exit_code == 0;
}

QString ramp_source(char channel, double seconds, int width, int height, const QString& green)
{
    // The ramp rises with time, level 40 at 0 s, 90 at 1 s and 190 at 3 s, so each moment has its
    // own level in that channel; the other ramp channel is 0 and green is the caller's expression.
    const QString ramp = QStringLiteral("'40+50*T'");
    const QString r = channel == 'r' ? ramp : QStringLiteral("0");
    const QString b = channel == 'b' ? ramp : QStringLiteral("0");
    // The colour source only fixes size, 30 frames a second and duration; geq then sets each gbrp
    // plane from its expression.
    return QStringLiteral("color=c=black:s=%1x%2:r=30:d=%3,format=gbrp,geq=r=%4:g=%5:b=%6")
        .arg(width)
        .arg(height)
        .arg(QString::number(seconds, 'f', 3), r, green, b);
}

} // namespace

bool make_color_clip(const QString& path, const QString& color, double seconds, int width,
                     int height, bool audio)
{
    // A keyframe interval of 30 at 30 frames a second gives one keyframe each second.
    return encode(path,
                  QStringLiteral("color=c=%1:s=%2x%3:r=30:d=%4")
                      .arg(color)
                      .arg(width)
                      .arg(height)
                      .arg(QString::number(seconds, 'f', 3)),
                  seconds, audio, 30);
}

bool make_ramp_clip(const QString& path, char channel, double seconds, bool audio, int width,
                    int height, int gop, int b_frames)
{
    // Green held at 0 leaves the ramp as the only varying channel.
    return encode(path, ramp_source(channel, seconds, width, height, QStringLiteral("0")), seconds,
                  audio, gop, b_frames);
}

bool make_moving_ramp_clip(const QString& path, char channel, double seconds, int width, int height)
{
    // Soft stripes, 40 px apart, moving 3 px a frame: neighbouring frames differ by up
    // to 18 levels, where the ramp alone moves by less than two, which a lossy 4:2:0
    // encode blurs between neighbours. Soft and wide, they keep their shape through
    // such an encode.
    return encode(path,
                  ramp_source(channel, seconds, width, height,
                              QStringLiteral("'128+40*sin(2*PI*(X-90*T)/40)'")),
                  seconds, true, 30);
}

namespace {

// Negates the second row of the display matrix the mp4 muxer wrote for a rotate tag of
// `rotate` (90, 180 or 270) in the file at `path`.
bool mirror_display_matrix(const QString& path, int rotate)
{
    // The matrix is built as the muxer writes it for this angle so its bytes can be found; any
    // other angle returns false without opening the file.
    const qint32 one = 0x10000;
    qint32 m[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0x40000000};
    if (rotate == 90) {
        m[1] = -one;
        m[3] = one;
    } else if (rotate == 180) {
        m[0] = -one;
        m[4] = -one;
    } else if (rotate == 270) {
        m[1] = one;
        m[3] = -one;
    } else {
        return false;
    }
    // Each value becomes 4 big-endian bytes, so the 9 values form the 36-byte pattern searched for
    // and replaced.
    auto bytes = [](const qint32* values) {
        QByteArray out;
        for (int i = 0; i < 9; ++i) {
            const quint32 v = static_cast<quint32>(values[i]);
            out += static_cast<char>(v >> 24);
            out += static_cast<char>(v >> 16);
            out += static_cast<char>(v >> 8);
            out += static_cast<char>(v);
        }
        return out;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray data = file.readAll();
    // The first match anywhere in the file is taken; false when the pattern is absent.
    const int at = data.indexOf(bytes(m));
    if (at < 0)
        return false;
    // E.g. for 90 entry 3 turns from one to minus one; for 180 only entry 4 is non-zero in that
    // row and becomes positive.
    for (int i = 3; i < 6; ++i)
        m[i] = -m[i];
    data.replace(at, 36, bytes(m));
    // The patch keeps the data's length, so writing it over the start replaces the file's content
    // without changing its size.
    return file.seek(0) && file.write(data) == data.size();
}

} // namespace

bool make_rotated_clip(const QString& path, int rotate, double seconds, int width, int height,
                       bool mirrored)
{
    // The clip is encoded upright under a side name, then copied with the tag into path; the side
    // file is removed whether the copy worked or not.
    const QString upright = path + QStringLiteral(".stored.mp4");
    // Green rises left to right and blue top to bottom in the stored picture, and red ramps with
    // time as in ramp_source.
    if (!encode(upright,
                QStringLiteral("color=c=black:s=%1x%2:r=30:d=%3,format=gbrp,"
                               "geq=r='40+50*T':g='40+160*X/W':b='40+160*Y/H'")
                    .arg(width)
                    .arg(height)
                    .arg(QString::number(seconds, 'f', 3)),
                seconds, true, 30))
        return false;
    // ffmpeg 5.1 has no -display_rotation; its mp4 muxer turns the stream's "rotate"
    // tag into the track's display matrix, which is what players and ffmpeg read.
    const QStringList args{QStringLiteral("-hide_banner"),
                           QStringLiteral("-loglevel"),
                           QStringLiteral("error"),
                           QStringLiteral("-y"),
                           QStringLiteral("-i"),
                           upright,
                           QStringLiteral("-c"),
                           QStringLiteral("copy"),
                           QStringLiteral("-metadata:s:v:0"),
                           QStringLiteral("rotate=%1").arg(rotate),
                           path};
    const bool ok = run_tool(QStringLiteral("ffmpeg"), args, 120000).exit_code == 0;
    QFile::remove(upright);
    // The matrix is mirrored only when asked for and only after a successful copy.
    return ok && (!mirrored || mirror_display_matrix(path, rotate));
}

int phone_orientation(const QImage& picture, const QRect& area)
{
    QRect lit;
    // Samples every second pixel; those whose channel sum exceeds 90 widen the lit box, and a box
    // under 40 pixels either way gives 0.
    for (int y = area.top(); y <= area.bottom(); y += 2) {
        for (int x = area.left(); x <= area.right(); x += 2) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > 90)
                lit |= QRect(x, y, 1, 1);
        }
    }
    if (lit.width() < 40 || lit.height() < 40)
        return 0;
    const QPoint c = lit.center();
    const auto green = [&picture](int x, int y) { return picture.pixelColor(x, y).green(); };
    // across compares green a quarter in from the left and right at the box's centre row, down a
    // quarter in from top and bottom at its centre column.
    const int across = std::abs(green(lit.left() + lit.width() / 4, c.y()) -
                                green(lit.right() - lit.width() / 4, c.y()));
    const int down = std::abs(green(c.x(), lit.top() + lit.height() / 4) -
                              green(c.x(), lit.bottom() - lit.height() / 4));
    // Green changing down but not across gives 1, across but not down gives -1; anything between,
    // such as both differences over 15, gives 0.
    if (down > 30 && across < 15)
        return 1;
    if (across > 30 && down < 15)
        return -1;
    return 0;
}

Progress position_of(const vesk::editor::MpvPlayer& player)
{
    // time_pos is read at each call, not now; the player is captured by reference and must outlive
    // the returned function.
    return [&player] { return QString::number(player.time_pos(), 'f', 3); };
}

QColor shown_centre(const vesk::editor::MpvPlayer& player)
{
    // A null frame gives an invalid QColor, which differs from any colour a frame can show.
    const QImage frame = player.current_frame();
    if (frame.isNull())
        return QColor();
    return frame.pixelColor(frame.width() / 2, frame.height() / 2);
}

bool wait_for_position(const vesk::editor::MpvPlayer& player, double seconds, double tolerance,
                       int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 10 ms; once within tolerance it waits 100 ms and checks again, so a position
    // that drifted off during that wait gives false instead of more polling.
    while (timer.elapsed() < timeout_ms) {
        if (std::fabs(player.time_pos() - seconds) <= tolerance) {
            // Let the frame of that time reach the output.
            QTest::qWait(100);
            return std::fabs(player.time_pos() - seconds) <= tolerance;
        }
        QTest::qWait(10);
    }
    return false;
}

} // namespace vesk::test
