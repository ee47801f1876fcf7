#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool ForceDirectories(const std::string& path) {
    if (path.empty()) return false;
    std::string current;
    current.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        current += path[i];
        const bool end = i + 1 == path.size() || path[i + 1] == '/';
        if (end && path[i] != '/' && !DirectoryExists(current)) {
            if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) return DirectoryExists(path);
        }
    }
    return DirectoryExists(path);
}

std::string WithTrailingSlash(std::string path) {
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

std::string ExecutableFolder() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "./";
    std::string exe(buf, static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string("./") : exe.substr(0, slash + 1);
}

std::string ProgramFolder(const char* envVar) {
    const char* home = envVar != nullptr ? std::getenv(envVar) : nullptr;
    if (home != nullptr && *home != '\0') return WithTrailingSlash(home);
    return ExecutableFolder();
}

}  // namespace platform
