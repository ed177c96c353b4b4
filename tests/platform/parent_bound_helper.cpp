// Starts the program in its arguments as a ParentBoundProcess, prints the program's
// process id on one line, and waits to be killed.
#include "platform/parent_bound_process.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return 2;
    vesk::platform::ParentBoundProcess child;
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(args.takeFirst(), args);
    if (!child.waitForStarted(10000))
        return 3;
    std::printf("%lld\n", static_cast<long long>(child.processId()));
    std::fflush(stdout);
    return app.exec();
}
