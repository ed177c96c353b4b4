// Upload throughput and memory against a local sink host in its own process.
//
//   bench_upload                 runs everything and prints the figures
//   bench_upload --sink <part>   (internal) the sink host; prints its port, serves
//                                until its standard input closes
//   bench_upload --upload-child <file> (internal) one upload; prints its peak RSS growth

#include "model/paths.h"
#include "sharing/auth_store.h"
#include "sharing/clips_uploader.h"
#include "tests/support/fake_clips_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

using namespace vesk::upload;

namespace {

// 1,048,576 bytes.
constexpr qint64 kMiB = 1024 * 1024;
// The sink requires this token (set_token), and main saves the same token with save_auth, so the
// uploader's requests match.
const char* const kToken = "bench-token";

// Returns the process's peak resident set size (VmHWM) in KiB, or -1 if /proc/self/status cannot
// be opened or has no such line. For example, "VmHWM:   81234 kB" becomes "81234 kB" after mid(6)
// and trimming, and its first word gives 81234.
long vm_hwm_kib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Fills the file in 1 MiB steps with pseudo-random words. The fixed seed 1 makes every run write
// the same bytes. The last step writes only the remainder, size - done.
bool write_file(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // kMiB / 4 32-bit words make one 1 MiB buffer.
    QVector<quint32> chunk(int(kMiB / 4));
    QRandomGenerator gen(1);
    for (qint64 done = 0; done < size; done += kMiB) {
        gen.fillRange(chunk.data(), chunk.size());
        f.write(reinterpret_cast<const char*>(chunk.constData()), std::min(kMiB, size - done));
    }
    return true;
}

// Child mode. "PORT n" is printed and flushed at once, because the parent blocks on that first
// line. The host then serves until standard input reaches end of file, which happens when the
// parent closes the write channel in ~Sink.
int run_sink(qint64 part_size)
{
    vesk::test::FakeClipsHost host;
    host.set_keep_bodies(false);
    host.set_token(kToken);
    host.set_part_size(part_size);
    std::printf("PORT %d\n", host.port());
    std::fflush(stdout);
    char c;
    while (std::fread(&c, 1, 1, stdin) == 1) {
    }
    return 0;
}

// Runs this same executable in --sink mode as a separate process and keeps the base URL it
// reports.
struct Sink
{
    QProcess process;
    QString base;

    bool start(const QString& self, qint64 part_size)
    {
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(self, {QStringLiteral("--sink"), QString::number(part_size)});
        // Waits up to 10 s for the child's first output line.
        if (!process.waitForStarted() || !process.waitForReadyRead(10000))
            return false;
        const QByteArray line = process.readLine().trimmed();
        base = QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5)));
        return line.startsWith("PORT ");
    }
    // Closing the sink's standard input ends its read loop. The destructor then waits up to 10 s
    // for it to exit.
    ~Sink()
    {
        process.closeWriteChannel();
        process.waitForFinished(10000);
    }
};

// The uploader's timings: byte phase (from the upload status to the next one) and whole.
struct UploadTiming
{
    bool ok = false;
    double bytes_s = 0;
    double total_s = 0;
    QString error;
};

// The byte phase starts at the status beginning with "Uploading". It ends at the first progress
// value of at least 0.99 after that, or at the "Finalising" status, whichever comes first. total_s
// covers the whole upload_clip call.
UploadTiming time_upload(const QString& file)
{
    UploadTiming t;
    QElapsedTimer total;
    total.start();
    qint64 bytes_start = -1, bytes_end = -1;
    const UploadResult r = upload_clip(
        vesk::editor::to_path(file), QStringLiteral("bench"), QString(), 0,
        [&](double p) {
            if (p >= 0.99 && bytes_end < 0 && bytes_start >= 0)
                bytes_end = total.nsecsElapsed();
        },
        [&](const QString& s) {
            if (s.startsWith(QLatin1String("Uploading")))
                bytes_start = total.nsecsElapsed();
            else if (s.startsWith(QLatin1String("Finalising")) && bytes_end < 0)
                bytes_end = total.nsecsElapsed();
        });
    t.total_s = total.nsecsElapsed() / 1e9;
    t.ok = r.ok;
    t.error = r.error;
    // The byte phase is bytes_end minus bytes_start, converted from nanoseconds to seconds.
    t.bytes_s = (bytes_end - bytes_start) / 1e9;
    return t;
}

// A libcurl write callback that discards the response body. Returning size * count tells libcurl
// that every byte was handled.
size_t drop(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Plain libcurl: `threads` threads PUT the parts of `data` from memory.
double plain_puts(const QString& base, const QByteArray& data, qint64 part_size, int threads)
{
    // Ceiling division. 512 MiB in 8 MiB parts gives 64 parts, and 15 MiB with a part size of 15
    // MiB + 1 gives 1 part.
    const int parts = int((data.size() + part_size - 1) / part_size);
    std::atomic<int> next{0};
    QElapsedTimer clock;
    clock.start();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // The atomic post-increment gives each part index to exactly one thread. A thread
            // stops once the index it draws is at or past parts.
            for (int i = next++; i < parts; i = next++) {
                const qint64 offset = i * part_size;
                // Only the last part can be shorter; it carries data.size() - offset bytes.
                const qint64 length = i == parts - 1 ? data.size() - offset : part_size;
                // Part numbers in the URL are 1-based.
                const QByteArray url =
                    (base + QStringLiteral("/put/clip1/part/%1").arg(i + 1)).toUtf8();
                CURL* curl = curl_easy_init();
                curl_easy_setopt(curl, CURLOPT_URL, url.constData());
                // Multithreaded libcurl use needs NOSIGNAL.
                curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
                // CURLOPT_POSTFIELDS points into data without copying it. data outlives the
                // transfers because every thread is joined before the function returns.
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, data.constData() + offset);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(length));
                curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, drop);
                curl_easy_perform(curl);
                curl_easy_cleanup(curl);
            }
        });
    }
    for (auto& t : pool)
        t.join();
    // The time includes creating the threads and one easy handle per part.
    return clock.nsecsElapsed() / 1e9;
}

QByteArray read_all(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// VmHWM is a peak value, so after minus before is how far this upload raised the peak. The line
// "GROWTH_KIB <n> ok", or the error text in place of "ok", is what the parent parses.
int run_upload_child(const QString& file)
{
    const long before = vm_hwm_kib();
    const UploadTiming t = time_upload(file);
    const long after = vm_hwm_kib();
    std::printf("GROWTH_KIB %ld %s\n", after - before, t.ok ? "ok" : qPrintable(t.error));
    return t.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Sink mode is checked first and creates neither a temporary folder nor an application object.
    if (argc >= 3 && std::string(argv[1]) == "--sink")
        return run_sink(std::atoll(argv[2]));

    QTemporaryDir data_dir;
    if (argc >= 3 && std::string(argv[1]) == "--upload-child") {
        QCoreApplication app(argc, argv);
        return run_upload_child(QString::fromLocal8Bit(argv[2]));
    }
    // LOCALAPPDATA is set before the application object exists. Child processes started later
    // inherit this environment.
    qputenv("LOCALAPPDATA", QFile::encodeName(data_dir.path()));
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    // libcurl's global initialisation happens once, before any thread creates an easy handle. It
    // is paired with curl_global_cleanup at the end.
    curl_global_init(CURL_GLOBAL_ALL);

    const QString big = data_dir.filePath(QStringLiteral("big.bin"));
    const QString small = data_dir.filePath(QStringLiteral("small.bin"));
    if (!write_file(big, 512 * kMiB) || !write_file(small, 15 * kMiB)) {
        std::cerr << "cannot write the test files\n";
        return 1;
    }

    {
        Sink sink;
        if (!sink.start(self, 8 * kMiB)) {
            std::cerr << "sink did not start\n";
            return 1;
        }
        // The sink's port changes with every start, so the auth is saved again with each new base
        // URL.
        save_auth({QString::fromLatin1(kToken), QStringLiteral("bench"), sink.base});

        // 512 MiB in 8 MiB parts: best of five each. The upload runs ffprobe and ffmpeg
        // beside its byte phase; with the tools hidden the byte phase is the transport alone.
        const QByteArray in_memory = read_all(big);
        const QByteArray path = qgetenv("PATH");
        // The first pass runs with an empty PATH and the second with the original PATH restored.
        for (const bool tools : {false, true}) {
            if (tools)
                qputenv("PATH", path);
            else
                qputenv("PATH", QByteArray());
            double best_upload = 1e9, best_total = 1e9, best_plain = 1e9;
            for (int round = 0; round < 5; ++round) {
                const UploadTiming t = time_upload(big);
                if (!t.ok) {
                    std::cerr << "upload failed: " << qPrintable(t.error) << "\n";
                    return 1;
                }
                best_upload = std::min(best_upload, t.bytes_s);
                best_total = std::min(best_total, t.total_s);
                best_plain = std::min(best_plain, plain_puts(sink.base, in_memory, 8 * kMiB, 4));
            }
            // 512 MiB is 0.5 GiB, so 0.5 / seconds gives GiB/s. The ratio compares the uploader's
            // best byte phase with the best plain PUT time.
            std::printf("512 MiB in 8 MiB parts, %s: uploader bytes %.3f s (%.2f GiB/s), whole "
                        "upload %.3f s; plain libcurl 4 threads from memory %.3f s (%.2f GiB/s); "
                        "ratio %.3f (goal <= 1.10)\n",
                        tools ? "probes running beside" : "tools hidden", best_upload,
                        0.5 / best_upload, best_total, best_plain, 0.5 / best_plain,
                        best_upload / best_plain);
        }

        // 15 MiB in one piece against one plain PUT.
        double best_single = 1e9, best_single_plain = 1e9;
        const QByteArray small_bytes = read_all(small);
        for (int round = 0; round < 5; ++round) {
            const UploadTiming t = time_upload(small);
            if (!t.ok) {
                std::cerr << "upload failed: " << qPrintable(t.error) << "\n";
                return 1;
            }
            best_single = std::min(best_single, t.bytes_s);
            best_single_plain =
                std::min(best_single_plain, plain_puts(sink.base, small_bytes, 15 * kMiB + 1, 1));
        }
        std::printf("15 MiB in one piece: uploader %.4f s, one plain PUT %.4f s; ratio %.3f\n",
                    best_single, best_single_plain, best_single / best_single_plain);
    }

    // Peak RSS growth of one upload in a child process, per part size.
    for (const qint64 part : {8 * kMiB, 64 * kMiB}) {
        // Each part size gets its own sink configured with that part size, and a child process
        // runs one upload so its peak memory is measured alone.
        Sink sink;
        if (!sink.start(self, part))
            return 1;
        save_auth({QString::fromLatin1(kToken), QStringLiteral("bench"), sink.base});
        QProcess child;
        child.start(self, {QStringLiteral("--upload-child"), big});
        // The child has up to 300 s to finish.
        child.waitForFinished(300000);
        const QByteArray out = child.readAllStandardOutput().trimmed();
        // The second token of "GROWTH_KIB n ok" is n. If that token is missing, the growth reads
        // as 0.
        const long growth_kib = out.split(' ').value(1).toLong();
        // growth_kib * 1024 / part expresses the growth in multiples of the part size. For
        // example, 12 MiB of growth with 8 MiB parts gives 1.50.
        std::printf("peak RSS growth with %lld MiB parts: %.1f MiB = %.2f x part size (goal < 1, "
                    "flat) [%s]\n",
                    part / kMiB, growth_kib / 1024.0, growth_kib * 1024.0 / double(part),
                    out.constData());
    }
    // This pairs with curl_global_init, after every thread and sink has finished.
    curl_global_cleanup();
    return 0;
}
