#include "app/CommandLine.h"
#include "app/KibbitApp.h"
#include "app/StartupWarmup.h"
#include "base/files/Folders.h"
#include "base/net/SingleInstance.h"
#include "base/platform/EventLoopProbe.h"
#include "base/platform/SignalWatcher.h"
#include "base/widgets/Pictures.h"
#include "base/widgets/QtServices.h"
#include "windows/DeferredIconStyle.h"
#include "windows/WidgetsUi.h"

#include <QApplication>

#include <cstdio>
#include <malloc.h>
#include <memory>

int main(int argc, char** argv)
{
    // The command line is read before the display is opened, so --help and
    // --version work without one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine cl = ParseCommandLine(arguments);
    switch (cl.outcome) {
    case CommandLine::Outcome::ShowHelp:
    case CommandLine::Outcome::ShowVersion:
        std::fputs(qPrintable(cl.message), stdout);
        return 0;
    case CommandLine::Outcome::Error:
        std::fprintf(stderr, "parlino: %s\n", qPrintable(cl.message));
        return 2;
    case CommandLine::Outcome::Run:
        break;
    }

    // Two heaps for the program's few threads (start-up, mailbox, directory,
    // the bus): glibc otherwise gives each thread that allocates a heap of its
    // own, whose pages stay with the process for the rest of its run.
    mallopt(M_ARENA_MAX, 2);
    StartupWarmup warmup;
    QApplication qapp(argc, argv);
    // One running copy per user and display (and listen address): a later
    // start hands its list to it and ends, before it makes anything of its own.
    SingleInstance instance(SingleInstance::channelPath(SingleInstance::currentDisplay(QGuiApplication::platformName()),
                                                        cl.options.listenAddress, AppFolders::dataFolder()));
    switch (instance.claim(cl.options.listFile)) {
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::NoAnswer:
        std::fputs("parlino: Parlino is running already but does not answer.\n", stderr);
        return 1;
    case SingleInstance::Claim::First:
        break;
    }
    warmup.applicationReady();
    Q_INIT_RESOURCE(resources);
    QApplication::setApplicationName(QStringLiteral("Parlino"));
    QApplication::setApplicationVersion(QStringLiteral(PARLINO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("parlino"));
    QApplication::setWindowIcon(ParlinoIcon());
    // The style the desktop chose (or -style, or QT_STYLE_OVERRIDE), its icons made when shown.
    QApplication::setStyle(new DeferredIconStyle(QApplication::style()));
    // The run ends with the main window, not with the last private chat window.
    QApplication::setQuitOnLastWindowClosed(false);

    QtSoundPlayer sound;
    QtKeyboardState keyboard;
    DesktopUrlOpener urls;
    WidgetsUi ui;
    CKibbitApp::Services services;
    services.app = &ui;
    services.chat = &ui;
    services.contacts = &ui;
    services.prefs = &ui;
    services.alerts = &ui;
    services.files = &ui;
    services.sound = &sound;
    services.keyboard = &keyboard;
    services.urls = &urls;
    CKibbitApp app(std::move(services));
    ui.setServices(&app.windowServices());

    QObject::connect(&instance, &SingleInstance::requested, &app,
                     [&app](const QString& listFile) { app.openHandedList(listFile); });

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&app] { app.RequestExit(); });

    // The flood benchmark's view of the window's event loop (see bench/flood).
    std::unique_ptr<EventLoopProbe> probe;
    if (const QString path = qEnvironmentVariable("PARLINO_EVENT_LOOP_PROBE"); !path.isEmpty())
        probe = std::make_unique<EventLoopProbe>(path);

    const bool started = app.InitInstance(cl.options);
    // Its threads use the application object: they end well before it does.
    warmup.finish();
    if (!started) return 1;
    // An end of session that came during start-up (inside a dialog) has
    // closed the main window already.
    const int rc = app.exitRequested() ? 0 : QApplication::exec();
    app.ExitInstance();
    return rc;
}
