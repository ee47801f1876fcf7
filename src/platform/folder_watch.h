// FolderWatch: tells its owner at once when something happens in one folder (inotify):
// a file created in it or moved into it, or (Writes) a write to one of the named files.
// It is a hint to look now rather than at the next period: the owner still looks on its
// own, so a change the watch misses (a folder that cannot be watched, a full event queue)
// costs time and nothing else. While the folder is missing, the watch follows the nearest
// folder above it that exists and tells the owner of anything created there, so the owner
// can follow again when the folder may have appeared.
//
// Threads: Watch, Follow and Stop may be called from any thread; the change callback runs
// on the watch's own thread.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"

struct inotify_event;

namespace platform {

class FolderWatch final : public Thread {
public:
    enum class Events {
        Arrivals,  // a file created in the folder or moved into it
        Writes,    // also a write to, or the close after writing of, a file
    };
    // What a Watch covers.
    enum class Cover {
        None,     // nothing: the owner has to look on its own
        Folder,   // the folder
        Arrival,  // the folder is missing; its appearance may be told (a folder above it)
    };

    // `names`: only files of these names count (empty: every file).
    explicit FolderWatch(std::function<void()> onChange, Events events = Events::Arrivals,
                         std::vector<std::string> names = {});
    ~FolderWatch() override;

    // Watches `folder` from now on, and lets the one watched before go. Cheap when `folder`
    // is already watched; while it is missing, ask again after the next change.
    Cover Watch(const std::string& folder);
    // Watch, true when the folder itself is watched.
    bool Follow(const std::string& folder) { return Watch(folder) == Cover::Folder; }
    // Ends the thread; no callback runs after it returns. Follow stays harmless.
    void Stop();

protected:
    void Execute() override;

private:
    // Whether one event of the folder's watch is a change the owner wants.
    bool Counts(const ::inotify_event& event) const;
    void Unwatch(int keep);

    const std::function<void()> onChange_;
    const Events events_;
    const std::vector<std::string> names_;
    int inotify_ = -1;
    int stop_ = -1;  // eventfd that ends the wait
    std::mutex mutex_;
    std::string folder_;
    int watch_ = -1;
    int aboveWatch_ = -1;  // the folder above a missing one
};

}  // namespace platform
