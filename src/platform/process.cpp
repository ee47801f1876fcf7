/*
 * Starts child processes with posix_spawnp and follows them by polling waitpid; it also finds and
 * kills processes by the name of their executable, looked up in /proc. Both start methods end in
 * Spawn, which sets pid_ and clears reaped_. HasExited alone collects the exit status, and
 * WaitForExit, Kill and the destructor go through it. Once reaped_ is set, the object neither
 * waits for nor signals that pid again, as the kernel may give it to another process.
 */
#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/thread.h"

extern char** environ;

namespace platform {

// Splits at blanks and tabs outside double quotes; the quotes are dropped and cannot be escaped.
// x"y z" gives the one word xy z, "" gives an empty word because a quote sets inWord, and an
// unclosed quote runs to the end of the text.
std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (char c : commandLine) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

ChildProcess::~ChildProcess() {
    // A child still running is left to run; reap it if it has already ended.
    if (pid_ > 0 && !reaped_) HasExited();
    if (errorFd_ >= 0) ::close(errorFd_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), errorFd_(other.errorFd_), reaped_(other.reaped_), exitCode_(other.exitCode_) {
    // The source gives up pid and descriptor, so its destructor neither reaps the child nor closes
    // errorFd_.
    other.pid_ = -1;
    other.errorFd_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (errorFd_ >= 0) ::close(errorFd_);
        pid_ = other.pid_;
        errorFd_ = other.errorFd_;
        reaped_ = other.reaped_;
        exitCode_ = other.exitCode_;
        other.pid_ = -1;
        other.errorFd_ = -1;
    }
    return *this;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, bool quiet) { return Spawn(argv, quiet, -1); }

bool ChildProcess::StartKeepingErrorOutput(const std::vector<std::string>& argv) {
    if (errorFd_ >= 0) ::close(errorFd_);
    // A memory file takes output without a reader, where a full pipe would block the child.
    // Close-on-exec shuts this descriptor in the child, while the copy that Spawn puts on stderr
    // stays open.
    errorFd_ = ::memfd_create("child-stderr", MFD_CLOEXEC);
    if (errorFd_ < 0) return false;
    return Spawn(argv, true, errorFd_);
}

std::string ChildProcess::ErrorOutput(std::size_t maxBytes) const {
    std::string text;
    if (errorFd_ < 0) return text;
    text.resize(maxBytes);
    // The child's stderr shares its file offset with this descriptor; pread leaves the offset
    // alone, so reading while the child runs does not change where it writes next.
    const ssize_t n = ::pread(errorFd_, text.data(), maxBytes, 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

bool ChildProcess::Spawn(const std::vector<std::string>& argv, bool quiet, int errorFd) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // File actions run in the order they were added, so this replaces the /dev/null that quiet put
    // on stderr.
    if (errorFd >= 0) posix_spawn_file_actions_adddup2(&actions, errorFd, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and its own process group.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    sigemptyset(&none);
    // Without the empty mask the child would inherit the signals blocked in the calling thread.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    pid_ = pid;
    reaped_ = false;
    exitCode_ = -1;
    return true;
}

bool ChildProcess::HasExited() {
    if (pid_ <= 0) return true;
    if (reaped_) return true;
    int status = 0;
    // WNOHANG gives 0 while the child runs. A negative result, as when the child was already
    // collected elsewhere, counts as ended with exit code -1.
    const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == 0) return false;
    reaped_ = true;
    if (rc < 0) {
        exitCode_ = -1;
    } else if (WIFEXITED(status)) {
        exitCode_ = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Follows the shell's convention: a child ended by SIGKILL, signal 9, gives 137.
        exitCode_ = 128 + WTERMSIG(status);
    }
    return true;
}

// A negative timeout waits without limit. waited adds up the sleeps asked for, not the time that
// between() takes: a timeout of 5000 with a poll of 10 gives up after 500 sleeps.
bool ChildProcess::WaitForExit(std::int64_t timeoutMs, std::int64_t pollMs, const std::function<void()>& between) {
    std::int64_t waited = 0;
    while (!HasExited()) {
        if (timeoutMs >= 0 && waited >= timeoutMs) return false;
        SleepMs(pollMs);
        waited += pollMs;
        if (between) between();
    }
    return true;
}

void ChildProcess::Kill() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    WaitForExit(5000, 10);
}

std::vector<pid_t> FindProcessesByName(const std::string& exeName) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return found;
    const uid_t me = ::getuid();
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Process folders are named by a whole positive number; "self" parses as 0 and is skipped.
        if (pid <= 0 || end == nullptr || *end != '\0') continue;
        const std::string base = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (::stat(base.c_str(), &st) != 0 || st.st_uid != me) continue;
        char target[4096];
        const ssize_t n = ::readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string exe(target, static_cast<std::size_t>(n));
        // A replaced executable reads "... (deleted)": it is still the same program.
        const std::string deleted = " (deleted)";
        if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
            exe.resize(exe.size() - deleted.size());
        }
        // Only the last part of the path is compared, so /opt/a/tool and /usr/bin/tool are both
        // found as tool.
        const auto slash = exe.rfind('/');
        if ((slash == std::string::npos ? exe : exe.substr(slash + 1)) == exeName) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end());
    return found;
}

void KillProcessByName(const std::string& exeName) {
    const pid_t self = ::getpid();
    for (const pid_t pid : FindProcessesByName(exeName)) {
        if (pid == self) ::_exit(9);
        ::kill(pid, SIGKILL);
    }
}

}  // namespace platform
