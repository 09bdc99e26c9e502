#pragma once

#include <atomic>

// The settings and states the program reads often, from any thread: kept in
// memory for the run (start-up reads them, shutdown writes some back). Plain
// atomic values: a reader never waits.
struct CachedFlags {
    std::atomic<int> doNotDisturb{0};
    std::atomic<int> soundsOn{1};
    std::atomic<int> loggingOn{1};
    std::atomic<unsigned> chatColor{7895160};
    std::atomic<int> directoryEnabled{1};
    // The "DIRECTORY" indicator: 0 until the first "w" reply of the directory
    // server, then 1 for the rest of the run.
    std::atomic<int> directoryIndicator{0};
    // The mailbox control block's flags.
    std::atomic<int> mailboxAutoCheck{1};
    std::atomic<int> mailboxCheckBusy{0};
    std::atomic<int> requestDelay{20};
    // Shift was held while the program started.
    std::atomic<int> shiftHeldAtStart{0};
    // The registration code of this program's directory entry: 'w' unless the
    // branding file names another (read at start, before the directory starts).
    std::atomic<char> appCode{'w'};
};

// The program's fixed ports, decided before any listener or worker starts.
struct PortNumbers {
    int chat = 18234;
    int file = 18235;
    int alert = 18232;
    int ad = 18233;
    int directoryReply = 18231;
};
