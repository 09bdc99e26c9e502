#pragma once

// A transfer process's resident memory, sampled from inside: at its start,
// once a tenth of the file has moved (windows and buffers are up by then:
// what grows after grows with the file), and the most seen every 50 ms.

#include <QTimer>

#include <functional>

// Resident memory now, in KiB (the peak alone cannot show what a transfer adds).
long ResidentKiB();

struct RssWatch {
    QTimer timer;
    long start = ResidentKiB();
    long atTenth = -1;
    long most = start;
    // pastTenth: whether a tenth of the file has moved yet.
    explicit RssWatch(std::function<bool()> pastTenth);
    // "SIDE-rss-start N" and the others, for the driver.
    void print(const char* side) const;
};
