// fail2ban-regex (Debian package fail2ban) over what a program wrote to the system log,
// with a filter shipped in contrib/fail2ban/filter.d/: which addresses it would ban. The
// test command unpacks the package into .cache/fail2ban (scripts/install-deps.sh --tests);
// an installed fail2ban serves as well.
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

inline std::string UnpackedFail2ban() { return std::string(ORVANTA_SOURCE_DIR) + "/.cache/fail2ban"; }

// The command that runs fail2ban-regex: the unpacked copy with its own modules, or the
// installed one; empty when there is neither.
inline std::vector<std::string> Fail2banRegexCommand() {
    const std::string unpacked = UnpackedFail2ban();
    if (::access((unpacked + "/usr/bin/fail2ban-regex").c_str(), R_OK) == 0) {
        return {"/usr/bin/env", "PYTHONPATH=" + unpacked + "/usr/lib/python3/dist-packages", "python3",
                unpacked + "/usr/bin/fail2ban-regex"};
    }
    if (::access("/usr/bin/fail2ban-regex", X_OK) == 0) return {"/usr/bin/fail2ban-regex"};
    return {};
}

inline bool Fail2banInstalled() { return !Fail2banRegexCommand().empty(); }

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
    std::vector<std::string> args = Fail2banRegexCommand();
    if (args.empty()) return result;
    args.insert(args.end(), {"-o", "ip", logFile, filterFile});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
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
