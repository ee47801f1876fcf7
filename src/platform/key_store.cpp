/*
 * Loads an application's 32-byte key and creates it on first use. LoadSecretKey first asks
 * FromCache; on a miss it opens the file, calls CreateKeyFile if there is none, checks the open
 * descriptor, reads the key and hands it to RememberKey. Threads share one cache entry under
 * g_cacheLock, while g_createLock covers creation; the two locks are not held together. A failed
 * check or read ends in a KeyStoreError and leaves the cache as it was.
 */
#include "platform/key_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/random.h"

namespace platform {
namespace {

std::mutex g_createLock;

// The key last read, with the identity of its file: a registrar decrypts a password for
// every registration, and reading the file each time cost more than the rest of it.
struct CachedKey {
    std::string Path;
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
    // The kernel moves this time on a chmod or chown too, which leave the modification time alone.
    timespec Changed{};
    SecretKey Key{};
    bool Valid = false;
};
std::mutex g_cacheLock;
CachedKey g_cache;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The cached key while the file is the same file, unchanged, and still passes the checks.
bool FromCache(const std::string& path, SecretKey& key) {
    // The program never changes its user: one question to the kernel is enough.
    static const uid_t euid = ::geteuid();
    struct stat st {};
    // lstat does not follow a symbolic link, so a link counts as a miss and LoadSecretKey then
    // refuses it through O_NOFOLLOW. The mask 077 keeps the bits of group and others: 0640 & 077
    // is 040, not zero, so such a file is a miss too.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != euid ||
        (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(kSecretKeySize)) {
        return false;
    }
    std::lock_guard lock(g_cacheLock);
    if (!g_cache.Valid || g_cache.Path != path || g_cache.Device != st.st_dev || g_cache.Inode != st.st_ino ||
        !SameTime(g_cache.Modified, st.st_mtim) || !SameTime(g_cache.Changed, st.st_ctim)) {
        return false;
    }
    key = g_cache.Key;
    return true;
}

// Overwrites the single entry, so the keys of two applications loaded in turn displace each other.
void RememberKey(const std::string& path, const struct stat& st, const SecretKey& key) {
    std::lock_guard lock(g_cacheLock);
    g_cache.Path = path;
    g_cache.Device = st.st_dev;
    g_cache.Inode = st.st_ino;
    g_cache.Modified = st.st_mtim;
    g_cache.Changed = st.st_ctim;
    g_cache.Key = key;
    g_cache.Valid = true;
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string OctalMode(mode_t mode) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// mkdir -p with mode 0700 for every folder it creates.
void CreatePrivateFolders(const std::string& folder) {
    // Tries the text before each slash, then the whole: "/a/b/" gives "/a", "/a/b" and "/a/b/".
    // Starting at 1 skips the empty part before the leading slash, and EEXIST lets existing
    // folders pass with their mode unchanged.
    for (std::size_t i = 1; i <= folder.size(); ++i) {
        if (i != folder.size() && folder[i] != '/') continue;
        const std::string part = folder.substr(0, i);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            throw KeyStoreError("Cannot create the key folder " + part + ": " + ErrnoText(errno));
        }
    }
}

// Writes a new key under a temporary name and links it into place, so a reader never
// sees a partly written key and two creators agree on one key.
void CreateKeyFile(const std::string& folder, const std::string& path) {
    std::lock_guard lock(g_createLock);
    CreatePrivateFolders(folder);
    // The temporary file lies beside the final one because link() works only within one file
    // system.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw KeyStoreError("Cannot create the key file " + path + ": " + ErrnoText(errno));
    SecretKey key{};
    FillRandom(key.data(), key.size());
    const std::string_view bytes(reinterpret_cast<const char*>(key.data()), key.size());
    // The flush comes before link(), so the final name is given only to a file whose content has
    // been written out.
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    key.fill(0);
    const int closeResult = ::close(fd);
    if (!written || closeResult != 0) {
        ::unlink(temp.c_str());
        throw KeyStoreError("Cannot write the key file " + path);
    }
    const int linked = ::link(temp.c_str(), path.c_str());
    // Saved at once, since the unlink below may overwrite errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    // EEXIST means another creator was first: its key stands, and the one made here is dropped
    // with the temporary file.
    if (linked != 0 && linkError != EEXIST) {
        throw KeyStoreError("Cannot create the key file " + path + ": " + ErrnoText(linkError));
    }
}

}  // namespace

std::string KeyStoreFolder(std::string_view application) {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/') {
            throw KeyStoreError("Neither XDG_CONFIG_HOME nor HOME names a folder for the key store");
        }
        base = std::string(home) + "/.config";
    }
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/" + std::string(application) + "/";
}

std::string KeyStoreFile(std::string_view application) { return KeyStoreFolder(application) + "secret.key"; }

SecretKey LoadSecretKey(std::string_view application) {
    const std::string folder = KeyStoreFolder(application);
    const std::string path = folder + "secret.key";
    SecretKey cached{};
    if (FromCache(path, cached)) return cached;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        CreateKeyFile(folder, path);
        // Reads the file back instead of taking the key from CreateKeyFile, so a creator that lost
        // the race gets the winner's key and a new file passes the same checks as an old one.
        fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) throw KeyStoreError("Cannot open the key file " + path + ": " + ErrnoText(errno));

    struct stat st {};
    std::string problem;
    // fstat asks about the open descriptor, so the checks apply to the very file that is read,
    // even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0) {
        problem = "Cannot examine the key file " + path + ": " + ErrnoText(errno);
    } else if (!S_ISREG(st.st_mode)) {
        problem = "The key file " + path + " is not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        problem = "The key file " + path + " belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        problem = "The key file " + path + " has permissions " + OctalMode(st.st_mode) +
                  "; it must be readable by its owner only (chmod 600 " + path + ")";
    } else if (st.st_size != static_cast<off_t>(kSecretKeySize)) {
        problem = "The key file " + path + " holds " + std::to_string(st.st_size) + " bytes instead of " +
                  std::to_string(kSecretKeySize);
    }
    SecretKey key{};
    if (problem.empty()) {
        std::size_t done = 0;
        // read may return fewer bytes than asked for, so the loop goes on until all 32 are in; end
        // of file or an error other than EINTR leaves done short.
        while (done < key.size()) {
            const ssize_t n = ::read(fd, key.data() + done, key.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        if (done != key.size()) problem = "Cannot read the key file " + path;
    }
    ::close(fd);
    if (!problem.empty()) {
        key.fill(0);
        throw KeyStoreError(problem);
    }
    RememberKey(path, st, key);
    return key;
}

}  // namespace platform
