// Start-up of a windowed program as its user sees it, against a floor:
//   first window  from the program's start until the X server maps its first
//                 top-level window (MapNotify on the root window);
//   memory        its resident set size a few seconds after the start, idle.
// Each run starts from a fresh profile (an empty HOME and XDG folders of its
// own). The program and the floor run in turn, A B A B ..., so a machine
// whose speed drifts moves both alike. Medians are printed, then one "row"
// line per figure for scripts/bench.
//
// Run on a display of its own (scripts/bench starts Xvfb):
//   bench_startup [--runs N] [--idle SECONDS] [--floor-name NAME] --floor 'FLOOR ARGS' -- PROGRAM ARGS
// With --floor-name the rows say what the floor is and carry no goal: a floor
// other than the bare window, for comparison only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
    double firstWindowSeconds = -1;
    double residentMiB = -1;
};

std::vector<std::string> splitWords(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

double kibToMib(long kib) { return static_cast<double>(kib) / 1024.0; }

// VmRSS of the process, in KiB; -1 when it is gone.
long residentKib(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// The process that owns a window, as it says itself (_NET_WM_PID; Qt sets
// it): windows of other programs on the display (a keyring's prompt, what an
// earlier run left) are not this run's.
long windowPid(Display* display, Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_PID", True);
    if (property == None) return -1;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data && format == 32 && items == 1) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
}

void removeTree(const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execlp("rm", "rm", "-rf", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// Ends the program as a session end would (SIGTERM), then for sure.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return;
        usleep(10'000);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

std::optional<Run> runOnce(Display* display, const std::vector<std::string>& command, double idleSeconds)
{
    char home[] = "/tmp/parlino-startup-XXXXXX";
    if (!mkdtemp(home)) return std::nullopt;
    const std::string h = home;

    // Whatever earlier runs left in the queue does not count for this one.
    XSync(display, True);

    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        setenv("HOME", h.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
        setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Not through stdio: its buffer holds the parent's unwritten lines.
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }

    Run run;
    const int fd = ConnectionNumber(display);
    while (run.firstWindowSeconds < 0) {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (elapsed > 30) break;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && !event.xmap.override_redirect && run.firstWindowSeconds < 0
                && windowPid(display, event.xmap.window) == pid) {
                run.firstWindowSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
        if (run.firstWindowSeconds >= 0) break;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5);
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::fprintf(stderr, "%s ended before it showed a window\n", argv[0]);
            removeTree(h);
            return std::nullopt;
        }
    }
    if (run.firstWindowSeconds >= 0) {
        const Clock::time_point idleAt =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(idleSeconds));
        while (Clock::now() < idleAt) usleep(10'000);
        const long kib = residentKib(pid);
        if (kib >= 0) run.residentMiB = kibToMib(kib);
    }
    stop(pid);
    removeTree(h);
    if (run.firstWindowSeconds < 0 || run.residentMiB < 0) {
        std::fprintf(stderr, "%s: no window within 30 s\n", argv[0]);
        return std::nullopt;
    }
    return run;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_startup [--runs N] [--idle SECONDS] [--floor-name NAME] --floor 'FLOOR ARGS' -- "
                         "PROGRAM ARGS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 7;
    double idle = 3;
    std::vector<std::string> floorCommand, command;
    std::string floorName;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--idle" && i + 1 < argc) {
            idle = std::atof(argv[++i]);
        } else if (a == "--floor-name" && i + 1 < argc) {
            floorName = argv[++i];
        } else if (a == "--floor" && i + 1 < argc) {
            floorCommand = splitWords(argv[++i]);
        } else if (a == "--") {
            for (++i; i < argc; ++i) command.emplace_back(argv[i]);
        } else {
            return usage();
        }
    }
    if (command.empty() || floorCommand.empty()) return usage();

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "bench_startup: no X display (DISPLAY=%s)\n", getenv("DISPLAY") ? getenv("DISPLAY") : "");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    // One run of each first, not counted: the files they read come into the cache.
    runOnce(display, command, 0.5);
    runOnce(display, floorCommand, 0.5);

    std::vector<double> windowNow, windowFloor, ratios, memoryNow, memoryFloor;
    for (int i = 0; i < runs; ++i) {
        const std::optional<Run> a = runOnce(display, command, idle);
        const std::optional<Run> b = runOnce(display, floorCommand, idle);
        if (!a || !b) return 1;
        windowNow.push_back(a->firstWindowSeconds);
        windowFloor.push_back(b->firstWindowSeconds);
        ratios.push_back(a->firstWindowSeconds / b->firstWindowSeconds);
        memoryNow.push_back(a->residentMiB);
        memoryFloor.push_back(b->residentMiB);
        std::printf("run %d: first window %.3f s (floor %.3f s), resident %.1f MiB (floor %.1f MiB)\n", i + 1,
                    a->firstWindowSeconds, b->firstWindowSeconds, a->residentMiB, b->residentMiB);
    }
    XCloseDisplay(display);

    const double wNow = median(windowNow), wFloor = median(windowFloor), wRatio = median(ratios);
    const double mNow = median(memoryNow), mFloor = median(memoryFloor);
    std::printf("first visible window: median %.3f s over %d runs, floor %.3f s, ratio %.2f (median of pairs)\n", wNow,
                runs, wFloor, wRatio);
    std::printf("resident memory %.0f s after start: median %.1f MiB, floor %.1f MiB, %+.1f MiB\n", idle, mNow, mFloor,
                mNow - mFloor);
    if (!floorName.empty()) {
        std::printf("row\tfirst visible window against %s (median of %d)\t%.3f s\t%.3f s\t%.2f\t-\t-\n",
                    floorName.c_str(), runs, wNow, wFloor, wRatio);
        std::printf("row\tresident memory against %s, idle %.0f s\t%.1f MiB\t%.1f MiB\t%+.1f MiB\t-\t-\n",
                    floorName.c_str(), idle, mNow, mFloor, mNow - mFloor);
        return 0;
    }
    std::printf("row\tfirst visible window, fresh profile (median of %d)\t%.3f s\t%.3f s\t%.2f\tat most 1.3\t%s\n",
                runs, wNow, wFloor, wRatio, wRatio <= 1.3 ? "met" : "NOT MET");
    std::printf(
        "row\tresident memory, idle %.0f s after start\t%.1f MiB\t%.1f MiB\t%+.1f MiB\tat most floor + 8 MiB\t%s\n",
        idle, mNow, mFloor, mNow - mFloor, mNow - mFloor <= 8 ? "met" : "NOT MET");
    return 0;
}
