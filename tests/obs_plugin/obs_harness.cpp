/*
 * Runs a real OBS in a throwaway folder for a test. write_config fills options_.root with a home
 * and an OBS configuration: websocket settings with a fresh port and password, a profile with the
 * replay buffer, a scene around a picture made by ffmpeg, and the plugin module and its settings.
 * start sets up the environment, launches obs and waits until the websocket answers and the replay
 * buffer is active. Tests then read the newest log through log_text and its helpers. interrupt
 * asks for a clean exit by SIGINT and reports logs and backtraces when OBS hangs or crashes. The
 * destructor kills a process still running and copies the logs out under the working folder.
 */
#include "tests/obs_plugin/obs_harness.h"
#include "tests/support/backtraces.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <csignal>

namespace vesk::test {

namespace {

bool write_text(const QString& path, const QByteArray& text)
{
    // Parent folders are made first; a failed open or a short write gives false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

quint16 free_port()
{
    QTcpServer s;
    // The port comes from the system and is released when `s` goes out of scope; 0 when listening
    // fails, which write_config treats as an error.
    return s.listen(QHostAddress::LocalHost, 0) ? s.serverPort() : 0;
}

QString random_password()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    for (int i = 0; i < 24; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return out;
}

} // namespace

ObsInstance::ObsInstance(ObsOptions options) : options_(std::move(options)) {}

ObsInstance::~ObsInstance()
{
    // SIGKILL is used only for a process still running; the logs are copied either way.
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
    keep_logs();
}

void ObsInstance::keep_logs() const
{
    const QDir logs(config_dir() + QStringLiteral("/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return;
    // Kept as obs-logs/<last folder name of root> under the current working folder, so roots with
    // the same last name share one folder.
    QDir kept(QDir::current().filePath(QStringLiteral("obs-logs/") +
                                       QFileInfo(options_.root).fileName()));
    kept.removeRecursively(); // a log of an earlier run would pass for one of this run
    kept.mkpath(QStringLiteral("."));
    for (const QString& name : files)
        QFile::copy(logs.filePath(name), kept.filePath(name));
}

// Stores the reason and returns false, so a caller can end with `return fail(...)` in one line.
bool ObsInstance::fail(const QString& why)
{
    error_ = why;
    return false;
}

QString ObsInstance::home() const
{
    return options_.root + QStringLiteral("/home");
}
QString ObsInstance::config_dir() const
{
    return home() + QStringLiteral("/.config/obs-studio");
}
QString ObsInstance::app_data_dir() const
{
    return options_.root + QStringLiteral("/localappdata");
}
QString ObsInstance::settings_file() const
{
    return config_dir() +
           QStringLiteral("/plugin_config/vesk-clips-plugin/vesk-clips-settings.json");
}

bool ObsInstance::write_config()
{
    const QString cfg = config_dir();
    // Every call makes a new password and port, so start() always connects with the values just
    // written to global.ini.
    password_ = random_password();
    port_ = free_port();
    if (!port_)
        return fail(QStringLiteral("no free port"));

    // OBS 29 keeps the theme's name (its style sheet's name in the themes folder) as
    // "CurrentTheme3".
    const QByteArray theme = options_.theme.isEmpty()
                                 ? QByteArray()
                                 : "CurrentTheme3=" + options_.theme.toUtf8() + "\n";
    // "LastVersion" keeps OBS from showing what's new; "ConfirmOnExit" false keeps an
    // "Exit OBS?" box from blocking SIGINT.
    const QByteArray global =
        "[General]\nFirstRun=true\nLastVersion=486539266\nConfirmOnExit=false\n" + theme +
        "\n"
        "[Basic]\nProfile=Untitled\nProfileDir=Untitled\n"
        "SceneCollection=Untitled\nSceneCollectionFile=Untitled\n\n"
        "[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\nServerPort=" +
        QByteArray::number(port_) + "\nAuthRequired=true\nServerPassword=" + password_.toUtf8() +
        "\n";
    // Simple output mode with the replay buffer on for replay_seconds, a 320x180 canvas, and F9
    // bound to the plugin's save_force_scene hotkey.
    const QByteArray profile =
        "[General]\nName=Untitled\n\n[Output]\nMode=Simple\n\n[SimpleOutput]\nFilePath=" +
        options_.recording_folder.toUtf8() +
        "\nRecFormat=mp4\nRecRB=true\nRecRBTime=" + QByteArray::number(options_.replay_seconds) +
        "\n\n[Video]\nBaseCX=320\nBaseCY=180\nOutputCX=320\nOutputCY=180\n\n"
        "[Hotkeys]\nvesk_clips.save_force_scene={\"bindings\":[{\"key\":\"OBS_KEY_F9\"}]}\n";
    // A scene with one source: an empty scene never starts the replay buffer. The
    // source is a picture that moves all the time (OBS's own image source under its
    // scroll filter, nothing to decode), so every replay shows motion when played.
    // One item only: OBS 29 crashed now and then at exit with a second one.
    QDir().mkpath(options_.root);
    // The picture is a blue 160x90 area padded with yellow to 320x90, written into the root
    // folder.
    const QString picture = options_.root + QStringLiteral("/picture.png");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                  QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("color=c=blue:s=160x90,pad=320:90:0:0:yellow"),
                  QStringLiteral("-frames:v"), QStringLiteral("1"), picture});
    // Both a timeout and a non-zero exit code of ffmpeg end the configuration with an error.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return fail(QStringLiteral("cannot make the scene's picture"));
    // speed_x 400 makes the scroll filter move the picture sideways continuously.
    const QJsonObject scroll{{QStringLiteral("id"), QStringLiteral("scroll_filter")},
                             {QStringLiteral("versioned_id"), QStringLiteral("scroll_filter")},
                             {QStringLiteral("name"), QStringLiteral("Scroll")},
                             {QStringLiteral("settings"),
                              QJsonObject{{QStringLiteral("speed_x"), 400.0}}}};
    const QJsonObject image{{QStringLiteral("id"), QStringLiteral("image_source")},
                            {QStringLiteral("versioned_id"), QStringLiteral("image_source")},
                            {QStringLiteral("name"), QStringLiteral("Picture")},
                            {QStringLiteral("settings"),
                             QJsonObject{{QStringLiteral("file"), picture}}},
                            {QStringLiteral("filters"), QJsonArray{scroll}}};
    // Item id 1 agrees with the scene's id_counter of 1, and the item reaches its source through
    // the name "Picture".
    const QJsonObject item{{QStringLiteral("id"), 1},
                           {QStringLiteral("name"), QStringLiteral("Picture")},
                           {QStringLiteral("visible"), true}};
    const QJsonObject scene{
        {QStringLiteral("id"), QStringLiteral("scene")},
        {QStringLiteral("versioned_id"), QStringLiteral("scene")},
        {QStringLiteral("name"), QStringLiteral("Scene")},
        {QStringLiteral("settings"), QJsonObject{{QStringLiteral("id_counter"), 1},
                                                 {QStringLiteral("items"), QJsonArray{item}}}}};
    const QJsonObject collection{
        {QStringLiteral("name"), QStringLiteral("Untitled")},
        {QStringLiteral("current_scene"), QStringLiteral("Scene")},
        {QStringLiteral("current_program_scene"), QStringLiteral("Scene")},
        {QStringLiteral("scene_order"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Scene")}}}},
        {QStringLiteral("sources"), QJsonArray{scene, image}}};
    const QByteArray scenes = QJsonDocument(collection).toJson();
    // The plugin's own settings file: automatic updates off, and the alias list taken from the
    // options.
    const QJsonObject settings{{QStringLiteral("auto_update"), false},
                               {QStringLiteral("aliases_list"), options_.aliases}};

    const QString plugin = cfg + QStringLiteral("/plugins/vesk-clips-plugin");
    QDir().mkpath(plugin + QStringLiteral("/bin/64bit"));
    QDir().mkpath(plugin + QStringLiteral("/data/locale"));
    // QFile::copy does not overwrite an existing file, so the module of an earlier run is removed
    // first.
    QFile::remove(plugin + QStringLiteral("/bin/64bit/vesk-clips-plugin.so"));
    if (!QFile::copy(options_.module_path,
                     plugin + QStringLiteral("/bin/64bit/vesk-clips-plugin.so")))
        return fail(QStringLiteral("cannot copy the module ") + options_.module_path);
    // The copy result is not checked, so a missing locale file does not stop the start.
    QFile::copy(options_.module_data_dir + QStringLiteral("/locale/en-US.ini"),
                plugin + QStringLiteral("/data/locale/en-US.ini"));
    QDir().mkpath(options_.recording_folder);
    QDir().mkpath(app_data_dir());
    // The writes stop at the first failure, which leaves the later files unwritten.
    if (!write_text(cfg + QStringLiteral("/global.ini"), global) ||
        !write_text(cfg + QStringLiteral("/basic/profiles/Untitled/basic.ini"), profile) ||
        !write_text(cfg + QStringLiteral("/basic/scenes/Untitled.json"), scenes) ||
        !write_text(settings_file(), QJsonDocument(settings).toJson()))
        return fail(QStringLiteral("cannot write the configuration"));
    return true;
}

bool ObsInstance::start(int timeout_ms)
{
    // Each start rewrites the configuration and so picks a new port and password.
    if (!write_config())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home());
    env.insert(QStringLiteral("LOCALAPPDATA"), app_data_dir());
    // OBS takes an empty XDG_CONFIG_HOME literally and writes to "/obs-studio".
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // OBS needs xcb
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    // The prepended folders come first, so programs found there are used before the system's.
    if (!options_.path_prepend.isEmpty())
        env.insert(QStringLiteral("PATH"),
                   options_.path_prepend + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    process_ = std::make_unique<QProcess>();
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(options_.root);
    // The standard error file is what report_crash later shows the end of.
    process_->setStandardOutputFile(options_.root + QStringLiteral("/obs-stdout.txt"));
    process_->setStandardErrorFile(options_.root + QStringLiteral("/obs-stderr.txt"));
    // Through a shell only to allow a core file, so that a crash can be explained;
    // exec keeps the pid, so signals reach OBS itself. "--multi": OBS finds other
    // instances machine-wide (whatever their home or display) and would otherwise
    // stop at a modal "already running" question while a developer's OBS is open.
    process_->start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("ulimit -c unlimited 2>/dev/null; exec obs \"$@\""),
                     QStringLiteral("sh"), QStringLiteral("--multi"),
                     QStringLiteral("--minimize-to-tray"), QStringLiteral("--startreplaybuffer")});
    // This waits only for the shell to start; exec then replaces it with obs under the same pid.
    if (!process_->waitForStarted(10000))
        return fail(QStringLiteral("obs did not start: ") + process_->errorString());

    // One deadline covers both the websocket wait and the replay buffer wait, so timeout_ms bounds
    // the whole startup.
    QDeadlineTimer deadline(timeout_ms);
    // Each connection attempt may take up to 2 s; if OBS has exited, the wait ends early instead
    // of running out the deadline.
    while (!ws_.connect_to(port_, password_, 2000)) {
        if (deadline.hasExpired() || process_->state() == QProcess::NotRunning)
            return fail(QStringLiteral("no websocket: ") + ws_.last_error());
        QThread::msleep(200);
    }
    while (!deadline.hasExpired()) {
        const auto status = ws_.request(QStringLiteral("GetReplayBufferStatus"));
        // A failed request gives an empty result, which is simply polled again.
        if (status && status->value(QStringLiteral("outputActive")).toBool())
            return true;
        QThread::msleep(200);
    }
    return fail(QStringLiteral("the replay buffer did not start"));
}

QString ObsInstance::log_text() const
{
    QDir logs(config_dir() + QStringLiteral("/logs"));
    const QStringList files = logs.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return {};
    // The last file by name is taken as the current log, the same order keep_logs copies in.
    QFile f(logs.filePath(files.last()));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool ObsInstance::wait_for_log_count(const QString& needle, int count, int timeout_ms) const
{
    QDeadlineTimer deadline(timeout_ms);
    // The do-while checks once even when timeout_ms is already over.
    do {
        // The whole log is read again on each poll; for example, needle "saved" with count 2 holds
        // once "saved" appears twice anywhere in it.
        if (log_text().count(needle) >= count)
            return true;
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return false;
}

QStringList ObsInstance::log_values(const QString& prefix) const
{
    QStringList out;
    for (const QString& line : log_text().split(QLatin1Char('\n'))) {
        // Only the first occurrence in a line counts: prefix "path: " and line "info: path: /a.mp4
        // " give "/a.mp4".
        const int at = line.indexOf(prefix);
        if (at >= 0)
            out << line.mid(at + prefix.size()).trimmed();
    }
    return out;
}

int ObsInstance::interrupt(int timeout_ms)
{
    // -1 when there is no process or it has already ended.
    if (!process_ || process_->state() == QProcess::NotRunning)
        return -1;
    ws_.close();
    ::kill(static_cast<pid_t>(process_->processId()), SIGINT);
    // On a hang the report is made while OBS still runs, so live backtraces are possible; only
    // then is it killed.
    if (!process_->waitForFinished(timeout_ms)) {
        qWarning("OBS did not exit within %d ms after SIGINT", timeout_ms);
        report_crash();
        process_->kill();
        process_->waitForFinished(5000);
        return -1;
    }
    // A normal exit returns OBS's own exit code; a crash, like a hang, gives -1 after its report.
    if (process_->exitStatus() == QProcess::NormalExit)
        return process_->exitCode();
    report_crash();
    return -1;
}

void ObsInstance::report_crash() const
{
    QStringList report;
    const QStringList log = log_text().split(QLatin1Char('\n'));
    // The last 25 lines of the log; qMax keeps mid() from a negative start when the log is
    // shorter.
    report << QStringLiteral("--- the end of OBS's log:") << log.mid(qMax(0, log.size() - 25));
    QFile err(options_.root + QStringLiteral("/obs-stderr.txt"));
    if (err.open(QIODevice::ReadOnly)) {
        const QStringList lines = QString::fromUtf8(err.readAll()).split(QLatin1Char('\n'));
        // The last 15 lines of standard error, when the file can be opened.
        report << QStringLiteral("--- the end of OBS's standard error:")
               << lines.mid(qMax(0, lines.size() - 15));
    }
    // A hung OBS is still running: gdb shows where its UI thread waits. A crashed one
    // left a core file in its working folder, where the system allows one: gdb shows
    // the thread that crashed.
    report << QStringLiteral("--- backtraces:");
    if (process_ && process_->state() != QProcess::NotRunning) {
        report << live_backtraces(process_->processId(), QStringLiteral("1"));
    } else {
        const QStringList cores =
            QDir(options_.root).entryList({QStringLiteral("core*")}, QDir::Files, QDir::Time);
        if (cores.isEmpty())
            report << QStringLiteral("(no core file)");
        else
            report << core_backtrace(QStringLiteral("/usr/bin/obs"),
                                     options_.root + QLatin1Char('/') + cores.first());
    }
    for (const QString& line : report)
        qWarning("%s", qPrintable(line));
}

} // namespace vesk::test
