#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <filesystem>
#include <fstream>

#include "platform/folder_watch.h"
#include "platform/thread.h"
#include "support/temp_dir.h"

namespace {

// A file created or moved into the folder wakes the owner; one in another folder, or in
// the folder after it was let go, does not; a folder made later is watched once asked again.
TEST(FolderWatch, WakesOnFilesArrivingInTheFolderItFollows) {
    testsupport::TempDir temp;
    const std::string first = temp.path() + "/first";
    const std::string second = temp.path() + "/second";
    std::filesystem::create_directory(first);
    platform::AutoResetEvent woken;
    platform::FolderWatch watch([&] { woken.SetEvent(); });
    watch.Start();

    EXPECT_FALSE(watch.Follow(second)) << "no folder yet";
    ASSERT_TRUE(watch.Follow(first));
    EXPECT_TRUE(watch.Follow(first));
    std::ofstream(first + "/a.xml") << "x";
    EXPECT_TRUE(woken.WaitFor(5000)) << "created";
    std::ofstream(temp.path() + "/elsewhere.tmp") << "x";
    std::rename((temp.path() + "/elsewhere.tmp").c_str(), (first + "/b.xml").c_str());
    EXPECT_TRUE(woken.WaitFor(5000)) << "moved in";

    std::filesystem::create_directory(second);
    ASSERT_TRUE(watch.Follow(second));
    std::ofstream(first + "/c.xml") << "x";
    EXPECT_FALSE(woken.WaitFor(300)) << "the folder let go";
    std::ofstream(second + "/d.xml") << "x";
    EXPECT_TRUE(woken.WaitFor(5000));

    // Removed and made again: watched again by the follows that come after (the owner
    // follows on every look; the watch learns of the removal on its own thread).
    std::filesystem::remove_all(second);
    std::filesystem::create_directory(second);
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        watch.Follow(second);
        std::ofstream(second + "/e" + std::to_string(i) + ".xml") << "x";
        again = woken.WaitFor(100);
    }
    EXPECT_TRUE(again);
    watch.Stop();
    std::ofstream(second + "/f.xml") << "x";
    EXPECT_FALSE(woken.WaitFor(200)) << "stopped";
}

// The database's watch: writes to the named files wake the owner, files of other names do
// not. A missing folder is awaited: what is created above it wakes the owner, who follows
// again and finds the folder once it is there.
TEST(FolderWatch, WakesOnWritesToNamedFilesAndWhenAMissingFolderMayHaveAppeared) {
    testsupport::TempDir temp;
    platform::AutoResetEvent woken;
    platform::FolderWatch writes([&] { woken.SetEvent(); }, platform::FolderWatch::Events::Writes,
                                 {"Config.a", "Config.a-wal"});
    writes.Start();
    std::ofstream(temp.path() + "/Config.a-wal") << "x";
    std::ofstream(temp.path() + "/notes.txt") << "x";
    ASSERT_TRUE(writes.Follow(temp.path()));
    std::ofstream(temp.path() + "/notes.txt", std::ios::app) << "more";
    EXPECT_FALSE(woken.WaitFor(300)) << "another file";
    {
        std::ofstream wal(temp.path() + "/Config.a-wal", std::ios::app);
        wal << "frame";
        wal.flush();
        EXPECT_TRUE(woken.WaitFor(5000)) << "a write, before the file is closed";
    }
    writes.Stop();

    platform::FolderWatch arrivals([&] { woken.SetEvent(); });
    arrivals.Start();
    woken.ResetEvent();
    const std::string folder = temp.path() + "/a/b";
    EXPECT_EQ(arrivals.Watch(folder), platform::FolderWatch::Cover::Arrival);
    std::filesystem::create_directory(temp.path() + "/a");
    EXPECT_TRUE(woken.WaitFor(5000)) << "the way to the folder";
    EXPECT_EQ(arrivals.Watch(folder), platform::FolderWatch::Cover::Arrival);
    std::filesystem::create_directory(folder);
    EXPECT_TRUE(woken.WaitFor(5000)) << "the folder";
    EXPECT_EQ(arrivals.Watch(folder), platform::FolderWatch::Cover::Folder);
    std::ofstream(folder + "/a.xml") << "x";
    EXPECT_TRUE(woken.WaitFor(5000)) << "a file in it";
    std::ofstream(temp.path() + "/a/elsewhere.xml") << "x";
    EXPECT_FALSE(woken.WaitFor(300)) << "the folder above is let go once the folder is watched";
}

}  // namespace
