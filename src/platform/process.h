// Starting programs without a shell, waiting for them with a time limit, and ending the
// program's own copies by name.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// Splits a command line into words: blanks separate words; double quotes group blanks
// into a word and are removed. Nothing else is interpreted (no variables, no globbing).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched in PATH when it holds no '/') with the given arguments;
    // standard input is /dev/null, the other descriptors of this process are not
    // inherited; with `quiet` its standard output and error go to /dev/null too. False
    // when it could not be started.
    bool Start(const std::vector<std::string>& argv, bool quiet = false);
    // Like Start, but the child's standard error goes to memory (never to a disk, which
    // may be full), for ErrorOutput to read; standard output goes to /dev/null.
    bool StartKeepingErrorOutput(const std::vector<std::string>& argv);
    // What the child wrote to its standard error, at most `maxBytes` of its start.
    std::string ErrorOutput(std::size_t maxBytes = 64 * 1024) const;
    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // True once the process has ended (reaps it).
    bool HasExited();
    // Waits up to `timeoutMs` (negative: no limit), testing every `pollMs` and calling
    // `between` (when given) after each test, so a window can go on handling its
    // messages. True when it ended.
    bool WaitForExit(std::int64_t timeoutMs, std::int64_t pollMs = 50, const std::function<void()>& between = {});
    // Exit code once ended: the status, or 128 + signal when killed; -1 before.
    int ExitCode() const { return exitCode_; }
    // Ends the process with SIGKILL and reaps it.
    void Kill();

private:
    bool Spawn(const std::vector<std::string>& argv, bool quiet, int errorFd);

    pid_t pid_ = -1;
    int errorFd_ = -1;
    bool reaped_ = false;
    int exitCode_ = -1;
};

// Ends, with SIGKILL, every process of this user whose executable's file name is exactly
// `exeName`, lowest process id first. When the walk reaches this process, it ends here with
// exit code 9 and the processes after it are left running. Returns when this process was
// not among them.
void KillProcessByName(const std::string& exeName);

// Process ids of this user's processes whose executable's file name is `exeName`.
std::vector<pid_t> FindProcessesByName(const std::string& exeName);

}  // namespace platform
