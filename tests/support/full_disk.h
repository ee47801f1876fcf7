// A disk that runs full when the test says so: a small tmpfs mounted over a folder of the
// test. The test binary's main moves the whole process into a mount namespace of its own
// before any thread starts (EnterPrivateMountNamespace), so the programs the test starts
// see the mount, and no mount outlives the test binary or is seen outside it, whatever
// way a test ends.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// Why no tmpfs can be mounted here, or empty once the process has its own mounts.
inline std::string& PrivateMountsProblem() {
    static std::string problem = "the test binary's main did not ask for a mount namespace of its own";
    return problem;
}

// For main, before any thread starts (a process with threads cannot leave its mounts).
inline void EnterPrivateMountNamespace() {
    std::string& problem = PrivateMountsProblem();
    if (::unshare(CLONE_NEWNS) != 0) {
        problem = std::string("no mount namespace of its own (unshare: ") + std::strerror(errno) + "; run as root)";
        return;
    }
    // Mounts made from now on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        problem = std::string("cannot make the mounts private: ") + std::strerror(errno);
        return;
    }
    problem.clear();
}

// A tmpfs of `megabytes` over `folder` (made when missing) for the life of the object.
class FullDisk {
public:
    FullDisk(const std::string& folder, int megabytes) : folder_(folder), filler_(folder + "/.filler") {
        problem_ = PrivateMountsProblem();
        if (!problem_.empty()) return;
        std::error_code error;
        std::filesystem::create_directories(folder_, error);
        const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0755";
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            problem_ = "cannot mount a tmpfs on " + folder_ + ": " + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~FullDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // Why it is not mounted, or empty.
    const std::string& Problem() const { return problem_; }

    std::uint64_t FreeBytes() const {
        struct statvfs fs {};
        return ::statvfs(folder_.c_str(), &fs) == 0 ? static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize : 0;
    }

    // Fills the disk with one file until `leaveBytes` (rounded to whole pages) are free;
    // 0: until a write finds no room. True when it is that full.
    bool Fill(std::uint64_t leaveBytes = 0) {
        std::ofstream out(filler_, std::ios::binary | std::ios::app);
        const std::vector<char> zeros(4096, 0);
        while (out && FreeBytes() > leaveBytes) {
            out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
            out.flush();
        }
        return FreeBytes() <= leaveBytes;
    }
    // Frees what Fill took.
    void Free() {
        std::error_code error;
        std::filesystem::remove(filler_, error);
    }
    // The files on the disk besides the filler.
    std::vector<std::string> Files() const {
        std::vector<std::string> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
            if (entry.path() != filler_) files.push_back(entry.path().string());
        }
        return files;
    }

private:
    std::string folder_;
    std::string filler_;
    std::string problem_;
    bool mounted_ = false;
};

}  // namespace testsupport
