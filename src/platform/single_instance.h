// One running copy per user and machine: a lock file held with flock for the life of the
// process, in $XDG_RUNTIME_DIR (or /tmp). The kernel drops the lock when the process ends,
// however it ends, so a crash never leaves a stale "still running".
#pragma once

#include <string>

namespace platform {

class SingleInstanceLock {
public:
    // `name` becomes the lock file's name ("ORVANTA" -> "ORVANTA.lock").
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // False when another process holds the lock.
    bool Acquired() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace platform
