#include "obs_plugin/deferred_sigint.h"

#ifdef _WIN32

namespace vesk::obs_bridge {
bool install_deferred_sigint()
{
    return false; // OBS for Windows has no SIGINT handler to defer
}
void uninstall_deferred_sigint() {}
} // namespace vesk::obs_bridge

#else

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vesk::obs_bridge {

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_previous;
QSocketNotifier* g_notifier = nullptr;
bool g_dispatching = false;

// Async-signal-safe: one write, errno kept for the interrupted code.
void on_sigint(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

void run_previous_handlers()
{
    char bytes[64];
    ssize_t n = 0;
    g_dispatching = true;
    // The handler may uninstall us (it closes the application): then stop.
    while (g_notifier && (n = ::read(g_pipe[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < n && g_notifier; ++i)
            g_previous.sa_handler(SIGINT);
    }
    g_dispatching = false;
}

void close_pipe()
{
    for (int& fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

bool install_deferred_sigint()
{
    if (g_notifier)
        return true;
    struct sigaction current = {};
    if (::sigaction(SIGINT, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
        current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
        return false;
    // A pipe still open was kept for a handler that had replaced ours; it is not
    // reused, from now on our handler writes into the new one.
    g_pipe[0] = g_pipe[1] = -1;
    if (::pipe(g_pipe) != 0)
        return false;
    for (const int fd : g_pipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    g_previous = current;
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(g_notifier, &QSocketNotifier::activated, g_notifier, run_previous_handlers);

    struct sigaction ours = {};
    ours.sa_handler = on_sigint;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &ours, nullptr) != 0) {
        delete g_notifier;
        g_notifier = nullptr;
        close_pipe();
        return false;
    }
    return true;
}

void uninstall_deferred_sigint()
{
    if (!g_notifier)
        return;
    struct sigaction current = {};
    const bool ours_installed = ::sigaction(SIGINT, nullptr, &current) == 0 &&
                                !(current.sa_flags & SA_SIGINFO) &&
                                current.sa_handler == on_sigint;
    if (ours_installed)
        ::sigaction(SIGINT, &g_previous, nullptr);
    // Deleted now, not later: the module holding its slot may be unloaded next. Only a
    // handler that uninstalls us from inside its own call defers that.
    QSocketNotifier* notifier = g_notifier;
    g_notifier = nullptr;
    notifier->setEnabled(false);
    if (g_dispatching)
        notifier->deleteLater();
    else
        delete notifier;
    // Whoever replaced our handler may still call it: then the pipe stays open.
    if (ours_installed)
        close_pipe();
}

} // namespace vesk::obs_bridge

#endif
