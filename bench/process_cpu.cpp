// orvanta-bench-cpu <pid> <seconds>
//
// The processor time and the wake-ups of a running process over a period, for
// bench/idle_bench.sh. Prints "<cpu ns> <wall ns> <context switches> <threads>" on the
// first line, then one line "<thread name> <context switches>" per thread name that had
// any, most first.
// The processor time comes from the process's own CPU-time clock: every thread, those that
// end during the period too, to the nanosecond (the clock ticks of /proc/<pid>/stat count
// in 10 ms steps, too coarse for a process that is nearly idle). The context switches
// (voluntary and involuntary, of the threads alive at both ends) stand for the wake-ups.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

long long Ns(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return -1;
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct Task {
    std::string Name;
    long long Switches = 0;
};

// Each live thread's name and its voluntary and involuntary context switches, by thread id.
std::map<std::string, Task> Tasks(pid_t pid) {
    std::map<std::string, Task> tasks;
    const std::string folder = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return tasks;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        FILE* status = std::fopen((folder + "/" + entry->d_name + "/status").c_str(), "r");
        if (status == nullptr) continue;
        Task task;
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            long long value = 0;
            char name[64];
            if (std::sscanf(line, "Name: %63[^\n]", name) == 1) task.Name = name;
            if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &value) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &value) == 1) {
                task.Switches += value;
            }
        }
        std::fclose(status);
        tasks[entry->d_name] = task;
    }
    ::closedir(dir);
    return tasks;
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
    const std::map<std::string, Task> before = Tasks(pid);
    const long long cpu0 = Ns(cpu);
    const long long wall0 = Ns(CLOCK_MONOTONIC);
    const long long periodNs = static_cast<long long>(seconds * 1e9);
    timespec period{static_cast<time_t>(periodNs / 1000000000LL), static_cast<long>(periodNs % 1000000000LL)};
    while (::nanosleep(&period, &period) != 0 && errno == EINTR) {
    }
    const long long cpu1 = Ns(cpu);
    const long long wall1 = Ns(CLOCK_MONOTONIC);
    const std::map<std::string, Task> after = Tasks(pid);
    if (cpu0 < 0 || cpu1 < 0) {
        std::fprintf(stderr, "orvanta-bench-cpu: process %d ended\n", static_cast<int>(pid));
        return 1;
    }
    long long switches = 0;
    std::map<std::string, long long> byName;
    for (const auto& [id, task] : after) {
        const auto earlier = before.find(id);
        if (earlier == before.end()) continue;
        const long long delta = task.Switches - earlier->second.Switches;
        switches += delta;
        if (delta > 0) byName[task.Name] += delta;
    }
    std::printf("%lld %lld %lld %zu\n", cpu1 - cpu0, wall1 - wall0, switches, after.size());
    std::vector<std::pair<long long, std::string>> sources;
    for (const auto& [name, count] : byName) sources.emplace_back(count, name);
    std::sort(sources.rbegin(), sources.rend());
    for (const auto& [count, name] : sources) std::printf("%s %lld\n", name.c_str(), count);
    return 0;
}
