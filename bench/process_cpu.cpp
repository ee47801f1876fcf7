// orvanta-bench-cpu <pid> <seconds>
//
// The processor time and the wake-ups of a running process over a period, for
// bench/idle_bench.sh. Prints one line: "<cpu ns> <wall ns> <context switches> <threads>".
// The processor time comes from the process's own CPU-time clock: every thread, those that
// end during the period too, to the nanosecond (the clock ticks of /proc/<pid>/stat count
// in 10 ms steps, too coarse for a process that is nearly idle). The context switches
// (voluntary and involuntary, of the threads alive at both ends) stand for the wake-ups.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace {

long long Ns(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return -1;
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The sum of voluntary and involuntary context switches over the live threads, and their count.
void Switches(pid_t pid, long long& switches, int& threads) {
    switches = 0;
    threads = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        FILE* status = std::fopen((tasks + "/" + entry->d_name + "/status").c_str(), "r");
        if (status == nullptr) continue;
        ++threads;
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            long long value = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1) {
                switches += value;
            }
        }
        std::fclose(status);
    }
    ::closedir(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: orvanta-bench-cpu <pid> <seconds>\n");
        return 2;
    }
    const pid_t pid = static_cast<pid_t>(std::atoi(argv[1]));
    const double seconds = std::atof(argv[2]);
    clockid_t cpu{};
    if (::clock_getcpuclockid(pid, &cpu) != 0) {
        std::fprintf(stderr, "orvanta-bench-cpu: no process %d\n", static_cast<int>(pid));
        return 1;
    }
    long long switches0 = 0, switches1 = 0;
    int threads = 0;
    Switches(pid, switches0, threads);
    const long long cpu0 = Ns(cpu);
    const long long wall0 = Ns(CLOCK_MONOTONIC);
    const long long periodNs = static_cast<long long>(seconds * 1e9);
    timespec period{static_cast<time_t>(periodNs / 1000000000LL), static_cast<long>(periodNs % 1000000000LL)};
    while (::nanosleep(&period, &period) != 0 && errno == EINTR) {
    }
    const long long cpu1 = Ns(cpu);
    const long long wall1 = Ns(CLOCK_MONOTONIC);
    Switches(pid, switches1, threads);
    if (cpu0 < 0 || cpu1 < 0) {
        std::fprintf(stderr, "orvanta-bench-cpu: process %d ended\n", static_cast<int>(pid));
        return 1;
    }
    std::printf("%lld %lld %lld %d\n", cpu1 - cpu0, wall1 - wall0, switches1 - switches0, threads);
    return 0;
}
