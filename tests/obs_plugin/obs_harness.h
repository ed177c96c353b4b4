#pragma once
// Runs a real OBS Studio with the plug-in for tests: a throw-away home with the
// minimal configuration OBS needs (one profile with a Simple-mode replay buffer, one
// scene with a moving picture, obs-websocket enabled with a random password), the
// plug-in in OBS's per-user plug-in layout, and OBS started on the current X display,
// beside any other OBS running on the machine.

#include "tests/obs_plugin/obs_websocket_client.h"

#include <QJsonArray>
#include <QProcess>
#include <QString>

#include <memory>

namespace vesk::test {

struct ObsOptions
{
    QString root;             // the throw-away folder holding home and app data
    QString recording_folder; // where OBS saves replays
    QString module_path;      // the built vesk-clips-plugin.so
    QString module_data_dir;  // its data folder (locale)
    QJsonArray aliases;       // the plug-in's "aliases_list"
    int replay_seconds = 15;
    QString path_prepend;     // a folder searched before PATH (a stand-in ffmpeg)
    QString theme;            // OBS's theme by name ("Dark", ...); empty: OBS's default
};

class ObsInstance
{
public:
    explicit ObsInstance(ObsOptions options);
    ~ObsInstance(); // kills OBS when it still runs, then keeps its logs

    // Writes the configuration, starts OBS and connects to its websocket; true when
    // OBS answers and its replay buffer runs.
    bool start(int timeout_ms = 60000);

    ObsWebSocketClient& ws() { return ws_; }

    // The text of OBS's current log file.
    QString log_text() const;
    // Waits until the log holds `count` lines containing `needle`.
    bool wait_for_log_count(const QString& needle, int count, int timeout_ms) const;
    // The text after `prefix` on each log line that holds it, in order.
    QStringList log_values(const QString& prefix) const;

    // Sends SIGINT and waits; the exit code, or -1 when OBS crashed or hung.
    int interrupt(int timeout_ms = 30000);

    QString home() const;
    QString config_dir() const; // <home>/.config/obs-studio
    QString app_data_dir() const;
    QString settings_file() const;
    QString error() const { return error_; }
    qint64 pid() const { return process_ ? process_->processId() : 0; }

private:
    bool write_config();
    bool fail(const QString& why);
    // Copies OBS's logs to obs-logs/<root's name>/ in the working folder, beside the
    // screenshots: the home goes with the sandbox, and the logs tell what OBS and the
    // plug-in did in a run that passed too.
    void keep_logs() const;
    // Prints what explains a crash or a hang: the ends of OBS's log and standard
    // error, and gdb's backtraces of the core file or the hung process.
    void report_crash() const;

    ObsOptions options_;
    std::unique_ptr<QProcess> process_;
    ObsWebSocketClient ws_;
    QString password_;
    quint16 port_ = 0;
    QString error_;
};

} // namespace vesk::test
