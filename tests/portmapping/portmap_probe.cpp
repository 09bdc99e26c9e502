// Maps the program's four ports from the host it runs on, the way the
// program does, and reports every result on standard output (ProbeReport).
// SIGTERM removes the mappings, reports "stopped" and ends with 0.
//
//   portmap_probe [--upnp-only | --natpmp-only] [--lease SECONDS]
#include "ProbeReport.h"
#include "base/platform/SignalWatcher.h"
#include "portmapping/PortMapper.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PortMapper::Options options;
    options.requests = PortMapper::ProgramPorts(18234, 18235, 18232, 18231);
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--upnp-only")) {
            options.natPmp = false;
        } else if (args[i] == QStringLiteral("--natpmp-only")) {
            options.upnp = false;
        } else if (args[i] == QStringLiteral("--lease") && i + 1 < args.size()) {
            options.leaseSeconds = args[++i].toInt();
        } else {
            std::fprintf(stderr, "portmap_probe: unknown argument %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    PortMapper mapper;
    QObject::connect(&mapper, &PortMapper::resultChanged, [](const PortMappingResult& result) {
        std::fputs(EncodeReport(result).constData(), stdout);
        std::fflush(stdout);
    });
    SignalWatcher watcher;
    QObject::connect(&watcher, &SignalWatcher::terminationRequested, &app, [&mapper] {
        mapper.stop(QStringLiteral("stopped"));
        std::fputs("stopped\n", stdout);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    mapper.start(options);
    return app.exec();
}
