#pragma once
// The directory at scale: one mixed load for a population of IDs (default a
// million), against 1 server over SQLite, 1 server over one Redis and 3
// servers over a Redis Cluster of 3 masters (each with a replica), all on this
// machine in one run. Each user registers once a minute and asks about the 50
// contacts of its list, so a request is a registration one time in 51 and
// otherwise a query for any ID of the population. The bindings are written
// into each store directly beforehand (their memory is measured there), and
// every user registers once before the clock starts. Then a master of the
// cluster is killed under load: how long until answers come again, against
// the cluster's own failover time.

#include "Load.h"

#include <string>
#include <vector>

namespace bench {

struct ScaleSetup {
    std::string dir;
    std::string binary;
    std::size_t population = 1'000'000;
    int clients = 200;
    int loadThreads = 6;
    int serverThreads = 4;
    double seconds = 5;
};

struct ScaleRow {
    std::string name;
    LoadResult saturated;  // closed loop
    LoadResult paced;      // at half the answers per second of saturation
    double bytesPerBinding = 0;
    std::string memoryWhere;
};

struct FailoverResult {
    bool ran = false;
    std::string why;               // when it did not
    double clusterFailoverS = -1;  // kill -> the replica serves the slot (as the cluster says)
    double answersBackS = -1;      // kill -> a query for a key of that slot answered again
    std::uint64_t offline = 0;     // "offline" answers for online IDs meanwhile
    int signedUpBefore = 0;        // new bindings made just before the kill
    int lost = 0;                  // of those, gone afterwards
};

std::vector<ScaleRow> RunScale(const ScaleSetup& setup, FailoverResult& failover);

}  // namespace bench
