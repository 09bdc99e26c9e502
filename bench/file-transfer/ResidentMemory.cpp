#include "ResidentMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

long ResidentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

RssWatch::RssWatch(std::function<bool()> pastTenth)
{
    QObject::connect(&timer, &QTimer::timeout, [this, pastTenth = std::move(pastTenth)] {
        const long now = ResidentKiB();
        most = std::max(most, now);
        if (atTenth < 0 && pastTenth()) atTenth = now;
    });
    timer.start(50);
}

void RssWatch::print(const char* side) const
{
    std::printf("%s-rss-start %ld\n%s-rss-tenth %ld\n%s-rss-most %ld\n", side, start, side, atTenth, side, most);
}
