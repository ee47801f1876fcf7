// FolderWatch: tells its owner at once when a file is created in, or moved into, one
// folder (inotify). It is a hint to look now rather than at the next period: the owner
// still looks on its own, so a change the watch misses (a folder that cannot be watched,
// a full event queue) costs time and nothing else.
//
// Threads: Follow and Stop may be called from any thread; the change callback runs on the
// watch's own thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "platform/thread.h"

namespace platform {

class FolderWatch final : public Thread {
public:
    explicit FolderWatch(std::function<void()> onChange);
    ~FolderWatch() override;

    // Watches `folder` from now on, and lets the one watched before go. False when it
    // cannot be watched (it does not exist yet): ask again later. Cheap when `folder` is
    // already watched.
    bool Follow(const std::string& folder);
    // Ends the thread; no callback runs after it returns. Follow stays harmless.
    void Stop();

protected:
    void Execute() override;

private:
    const std::function<void()> onChange_;
    int inotify_ = -1;
    int stop_ = -1;  // eventfd that ends the wait
    std::mutex mutex_;
    std::string folder_;
    int watch_ = -1;
};

}  // namespace platform
