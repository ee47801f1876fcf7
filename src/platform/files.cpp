/*
 * Wraps the POSIX calls that look up, read, create and replace files. The two replacing functions
 * follow one course: make a temporary file beside the target, set its mode, fill it, close it and
 * rename it over the target, removing it when a step fails. The temporary file has to sit in the
 * target's folder because rename works only within one file system. Failures come back as a bool,
 * and the replacing functions add a text built from errno.
 */
#include "platform/files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whatever is not a folder counts, devices and sockets included. stat follows symbolic links, so a
// link to a missing file gives false.
bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Grows `current` by one character at a time and tries mkdir where a name ends: for "/a/b" first
// "/a", then "/a/b". A slash is not taken as an end, so the doubled one in "a//b" causes no call.
bool ForceDirectories(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    std::string current;
    current.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        current += path[i];
        const bool end = i + 1 == path.size() || path[i + 1] == '/';
        if (end && path[i] != '/' && !DirectoryExists(current)) {
            if (::mkdir(current.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return DirectoryExists(path);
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
    // readlink writes no terminating NUL, so the string below is built from the returned length.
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

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace

std::string FindFileIgnoringCase(const std::string& folder, std::string_view name) {
    const std::string prefix = WithTrailingSlash(folder);
    // Tested before the scan because readdir gives entries in no fixed order, and another spelling
    // could come up first.
    if (FileExists(prefix + std::string(name))) return prefix + std::string(name);
    std::string found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (SameNameIgnoringCase(entry->d_name, name) && FileExists(prefix + entry->d_name)) {
                found = prefix + entry->d_name;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

bool CopyFileReplacing(const std::string& source, const std::string& target, std::string& error) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = "Cannot open " + source + ": " + std::strerror(errno);
        return false;
    }
    std::string temp = target + ".XXXXXX";
    // mkstemp puts the real name into `temp` itself, which rename and unlink need later.
    const int out = ::mkstemp(temp.data());
    if (out < 0) {
        error = "Cannot create a file beside " + target + ": " + std::strerror(errno);
        ::close(in);
        return false;
    }
    // mkstemp creates the file with mode 0600, so the mode of the file being replaced is carried
    // over. The mask drops the file type bits: 0100644 becomes 0644.
    struct stat st {};
    ::fchmod(out, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
    bool ok = true;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        // write may take less than it was given: with n = 100 and 60 written, the next call starts
        // at buf + 60 for the other 40.
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        if (!ok) break;
    }
    // Built before the closing of `in`, which could change errno.
    if (!ok) error = "Cannot copy " + source + " to " + target + ": " + std::strerror(errno);
    ::close(in);
    // Synced before the rename, so the target's name does not pass to data that is not yet on the
    // disk.
    if (ok && ::fsync(out) != 0) {
        error = "Cannot write " + target + ": " + std::strerror(errno);
        ok = false;
    }
    // Closes after a failure too, but reports its own error only when there is no earlier one.
    if (::close(out) != 0 && ok) {
        error = "Cannot write " + target + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = "Cannot replace " + target + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n = 0;
    // Ends with n at 0 at the end of the file and negative on an error; `content` then keeps what
    // was read so far.
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return n == 0;
}

bool WriteFileReplacing(const std::string& target, std::string_view bytes, unsigned mode, bool durable,
                        std::string& error) {
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "Cannot create a file beside " + target + ": " + std::strerror(errno);
        return false;
    }
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && WriteAll(fd, bytes) && (!durable || ::fsync(fd) == 0);
    // Kept at once, since close and the building of the message may change errno.
    const int writeError = errno;
    // close stands first so that && cannot skip it after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (!ok) error = "Cannot write " + target + ": " + std::strerror(writeError);
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = "Cannot replace " + target + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename changes the folder, not the file, so the folder needs a sync of its own: "x/" for
    // "x/y", "." for a bare name.
    if (durable) {
        const std::size_t slash = target.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure, as repeating the call might make no progress.
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace platform
