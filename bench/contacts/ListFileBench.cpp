// Saving and opening a list of 100,000 contacts, through the codec alone and
// through the document (QSaveFile, QFile, the directory queries of an open
// list). Prints wall times and the process's peak resident memory.
//
//   bench_list_file [records] [rounds]
#include "base/platform/Services.h"
#include "base/settings/SettingsStore.h"
#include "contacts/Chatter.h"
#include "contacts/ContactsUi.h"
#include "contacts/KibbitDoc.h"
#include "contacts/ListFile.h"
#include "directory/DirectoryQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// A field of /proc/self/status in KiB: VmHWM (peak resident set, resettable
// through clear_refs) or VmRSS (resident now).
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ':';
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

long peakKiB() { return statusKiB("VmHWM"); }
long currentKiB() { return statusKiB("VmRSS"); }

bool resetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

void fill(ListFile::Records& records, int count)
{
    records.clear();
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto c = std::make_unique<CChatter>();
        c->SetName(QStringLiteral("Person %1").arg(i));
        c->SetId(QStringLiteral("person.%1@example.org").arg(i));
        c->SetColor(static_cast<unsigned>(i) & 0xFFFFFF);
        records.push_back(std::move(c));
    }
}

struct Result {
    double bestMs = 1e300, medianMs = 0;
    long peakGrowthKiB = 0;  // peak above the resident size before the step
    long stepPeakKiB = 0;    // the process's peak during the step
};

Result measure(int rounds, const std::function<void()>& setup, const std::function<void()>& step)
{
    std::vector<double> times;
    Result r;
    for (int i = 0; i < rounds; ++i) {
        setup();
        const bool reset = resetPeak();
        const long before = currentKiB();
        QElapsedTimer t;
        t.start();
        step();
        times.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (reset) {
            r.peakGrowthKiB = std::max(r.peakGrowthKiB, peakKiB() - before);
            r.stepPeakKiB = std::max(r.stepPeakKiB, peakKiB());
        }
    }
    std::sort(times.begin(), times.end());
    r.bestMs = times.front();
    r.medianMs = times[times.size() / 2];
    return r;
}

void print(const char* what, const Result& r)
{
    std::printf("%-30s best %7.1f ms  median %7.1f ms  peak %7ld KiB (+%ld)\n", what, r.bestMs, r.medianMs,
                r.stepPeakKiB, r.peakGrowthKiB);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication qapp(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.pnl"));

    // What the document works with in the program, without windows: it asks
    // nothing here, and its members' queries wait in a queue of their own.
    const auto settings = SettingsStore::onFile(dir.filePath(QStringLiteral("settings.ini")));
    ContactsUi ui;
    const Clock clock;
    const std::atomic<char> appCode{'w'};
    DirectoryQueue queries(clock, appCode);
    const CKibbitDoc::Context context{ui, *settings, &queries};

    ListFile::Records records;
    fill(records, count);
    QByteArray bytes = ListFile::Write(records);
    std::printf("%d records, %lld bytes in the file (%.1f bytes per record); peak resident memory so far %ld KiB\n",
                count, static_cast<long long>(bytes.size()), double(bytes.size()) / count, peakKiB());
    if (!resetPeak()) std::printf("(peak memory cannot be reset here: the figures are process peaks)\n");

    print("codec write", measure(
                             rounds, [] {}, [&] { bytes = ListFile::Write(records); }));
    // The records read are freed outside the timed step, as the document does.
    ListFile::ReadResult read;
    print("codec read", measure(
                            rounds, [&] { read = ListFile::ReadResult(); },
                            [&] {
                                read = ListFile::Read(bytes);
                                if (read.records.size() != static_cast<size_t>(count)) std::abort();
                            }));
    read = ListFile::ReadResult();

    CKibbitDoc doc(context);
    for (auto& c : records) doc.appendRecord(std::move(c));
    records.clear();
    print("document save (QSaveFile)", measure(
                                           rounds, [&] { doc.SetModifiedFlag(true); },
                                           [&] {
                                               if (!doc.OnSaveDocument(path)) std::abort();
                                           }));

    CKibbitDoc reader(context);
    print("document open (incl. queries)", measure(
                                               rounds, [&] { reader.OnNewDocument(); },
                                               [&] {
                                                   if (!reader.OnOpenDocument(path) || reader.count() != count)
                                                       std::abort();
                                               }));
    std::printf("directory queries queued by the open: %d\n", queries.count());
    queries.RemoveDirectoryRequests(0);
    std::printf("process peak resident memory: %ld KiB\n", peakKiB());
    return 0;
}
