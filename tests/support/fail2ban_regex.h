// fail2ban-regex (Debian package fail2ban) over what a program wrote to the system log,
// with a filter shipped in contrib/fail2ban/filter.d/: which addresses it would ban.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {

inline constexpr const char* kFail2banRegex = "/usr/bin/fail2ban-regex";

inline bool Fail2banInstalled() { return ::access(kFail2banRegex, X_OK) == 0; }

struct Fail2banResult {
    int ExitCode = -1;
    std::vector<std::string> Addresses;  // one per matched line, in order
    std::string Log;                     // the lines it was given, and what it said on standard error
};

// Writes `messages` (as the system log got them) into `folder`/syslog.log the way syslog
// writes them under `ident`, and runs fail2ban-regex on them with the shipped filter
// `filter` (its name in contrib/fail2ban/filter.d/).
inline Fail2banResult Fail2banAddresses(const std::string& folder, const std::string& filter, const std::string& ident,
                                        const std::vector<std::string>& messages) {
    Fail2banResult result;
    const std::string logFile = folder + "/syslog.log";
    const std::string outFile = folder + "/fail2ban-regex.out";
    const std::string errFile = folder + "/fail2ban-regex.err";
    {
        std::ofstream log(logFile, std::ios::trunc);
        for (const std::string& message : messages) {
            const std::string line = "Mar  7 09:15:02 site-pc " + ident + "[4242]: " + message + "\n";
            log << line;
            result.Log += line;
        }
    }
    const std::string filterFile = std::string(ORVANTA_SOURCE_DIR) + "/contrib/fail2ban/filter.d/" + filter + ".conf";
    std::vector<std::string> args = {kFail2banRegex, "-o", "ip", logFile, filterFile};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, kFail2banRegex, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    std::stringstream said;
    said << err.rdbuf();
    result.Log += said.str();
    std::ifstream out(outFile);
    for (std::string line; std::getline(out, line);) {
        if (!line.empty()) result.Addresses.push_back(line);
    }
    return result;
}

}  // namespace testsupport
