#include "platform/folder_watch.h"

#include <array>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

FolderWatch::FolderWatch(std::function<void()> onChange)
    : onChange_(std::move(onChange)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      stop_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    SetStackSize(64 * 1024);
}

FolderWatch::~FolderWatch() {
    Stop();
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
}

bool FolderWatch::Follow(const std::string& folder) {
    std::lock_guard lock(mutex_);
    if (inotify_ < 0) return false;
    if (folder == folder_ && watch_ >= 0) return true;
    const int previous = watch_;
    watch_ = folder.empty() ? -1 : ::inotify_add_watch(inotify_, folder.c_str(), kWatchMask);
    folder_ = folder;
    // The same folder under another name keeps its watch number.
    if (previous >= 0 && previous != watch_) ::inotify_rm_watch(inotify_, previous);
    return watch_ >= 0;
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

void FolderWatch::Execute() {
    if (inotify_ < 0 || stop_ < 0) return;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (!Terminated()) {
        pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) continue;
        bool changed = false;
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if ((event->mask & (IN_CREATE | IN_MOVED_TO | IN_Q_OVERFLOW)) != 0) changed = true;
                if ((event->mask & IN_IGNORED) != 0) {
                    // The folder went away: Follow watches it again once it is back.
                    std::lock_guard lock(mutex_);
                    if (event->wd == watch_) watch_ = -1;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (changed && onChange_) onChange_();
    }
}

}  // namespace platform
