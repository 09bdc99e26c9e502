// parlino-directory: the companion directory server (see Server.h, README.md).
#include "Options.h"
#include "Server.h"

#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace parlino::directory;
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!ParseOptions(args, options, error)) {
        std::fprintf(stderr, "parlino-directory: %s\n%s", error.c_str(), Usage());
        return 2;
    }
    if (options.help) {
        std::fputs(Usage(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("parlino-directory " PARLINO_VERSION);
        return 0;
    }
    if (options.check) return CheckStore(options);
    if (sodium_init() < 0) {
        std::fprintf(stderr, "parlino-directory: libsodium failed to initialise\n");
        return 1;
    }
    umask(077);  // the database and its folder are the server's alone
    // SIGTERM and SIGINT are read from a signalfd by the loop: block them in
    // every thread, before any thread starts.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Server server(options);
    if (!server.Start()) return 1;
    return server.Run();
}
