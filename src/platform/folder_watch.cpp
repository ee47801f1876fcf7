/*
 * Turns inotify events into calls of one callback. Watch picks the folder, or the nearest existing
 * one above it, and records the watch numbers under mutex_. Execute waits on the inotify
 * descriptor and an eventfd, compares each event with those numbers and calls onChange_ once per
 * batch. Stop sets the termination flag, then signals the eventfd to end the wait.
 */
#include "platform/folder_watch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::uint32_t kArrivals = IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t kWrites = kArrivals | IN_MODIFY | IN_CLOSE_WRITE;

}  // namespace

// Both descriptors are non-blocking; Execute relies on that to read until the queue is empty.
FolderWatch::FolderWatch(std::function<void()> onChange, Events events, std::vector<std::string> names)
    : onChange_(std::move(onChange)),
      events_(events),
      names_(std::move(names)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      stop_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    SetStackSize(64 * 1024);
}

FolderWatch::~FolderWatch() {
    // The thread has to be gone before the descriptors it polls are closed.
    Stop();
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
}

// Drops both watches except the number `keep` (-1 keeps none). The caller holds mutex_.
void FolderWatch::Unwatch(int keep) {
    for (int* wd : {&watch_, &aboveWatch_}) {
        // The same folder under another name keeps its watch number.
        if (*wd >= 0 && *wd != keep) ::inotify_rm_watch(inotify_, *wd);
        *wd = -1;
    }
}

FolderWatch::Cover FolderWatch::Watch(const std::string& folder) {
    std::lock_guard lock(mutex_);
    if (inotify_ < 0) return Cover::None;
    // Needs watch_ as well as the name: Execute resets watch_ when the kernel drops the watch, and
    // the same folder is then added anew.
    if (folder == folder_ && watch_ >= 0) return Cover::Folder;
    folder_ = folder;
    if (folder.empty()) {
        Unwatch(-1);
        return Cover::None;
    }
    const std::uint32_t mask = (events_ == Events::Writes ? kWrites : kArrivals) | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(inotify_, folder.c_str(), mask);
    if (wd >= 0) {
        // The new watch is added before the old ones go. If the folder was the one watched as
        // aboveWatch_, inotify returns that same number, which must survive.
        Unwatch(wd);
        watch_ = wd;
        return Cover::Folder;
    }
    // Only these two errors mean a missing folder; for others, such as no permission, a folder
    // above would not help.
    if (errno != ENOENT && errno != ENOTDIR) {
        Unwatch(-1);
        return Cover::None;
    }
    // Missing: the nearest folder above that exists, for anything created in it.
    std::string above = folder;
    int aboveWd = -1;
    while (aboveWd < 0) {
        while (above.size() > 1 && above.back() == '/') above.pop_back();
        const std::size_t slash = above.rfind('/');
        if (slash == std::string::npos || above == "/") break;
        // For "/a/b/c" with only "/a" present this tries "/a/b", then "/a". The minimum of 1 turns
        // "/a" into "/" instead of an empty path.
        above.resize(std::max<std::size_t>(slash, 1));
        aboveWd = ::inotify_add_watch(inotify_, above.c_str(), kArrivals | IN_ONLYDIR);
        if (aboveWd < 0 && errno != ENOENT && errno != ENOTDIR) break;
    }
    Unwatch(aboveWd);
    aboveWatch_ = aboveWd;
    return aboveWd >= 0 ? Cover::Arrival : Cover::None;
}

void FolderWatch::Stop() {
    if (!Started()) return;
    Terminate();
    if (stop_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_, &one, sizeof one);
    }
    WaitFor();
}

bool FolderWatch::Counts(const inotify_event& event) const {
    if ((event.mask & (events_ == Events::Writes ? kWrites : kArrivals)) == 0) return false;
    if (names_.empty()) return true;
    // An event about the folder itself carries no name, so it cannot match the list.
    if (event.len == 0) return false;
    // The kernel pads names with NULs and counts them in len, hence strnlen.
    const std::string name(event.name, ::strnlen(event.name, event.len));
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

void FolderWatch::Execute() {
    if (inotify_ < 0 || stop_ < 0) return;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (!Terminated()) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
        // An interrupted poll and a stop signal both lead back to the Terminated check.
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) continue;
        bool changed = false;
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer.data(), buffer.size());
            if (n <= 0) break;
            std::lock_guard lock(mutex_);
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // Events were lost, so a change is assumed.
                if ((event->mask & IN_Q_OVERFLOW) != 0) changed = true;
                if (event->wd == watch_ && Counts(*event)) changed = true;
                // Something appeared above a missing folder: perhaps the folder's way back.
                if (event->wd == aboveWatch_ && (event->mask & kArrivals) != 0) changed = true;
                if ((event->mask & IN_IGNORED) != 0) {
                    // The folder went away: Watch follows it again once it is back.
                    if (event->wd == watch_) watch_ = -1;
                    if (event->wd == aboveWatch_) aboveWatch_ = -1;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        // Called with mutex_ released, so the callback may itself call Watch.
        if (changed && onChange_) onChange_();
    }
}

}  // namespace platform
