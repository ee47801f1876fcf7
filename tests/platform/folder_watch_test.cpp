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

}  // namespace
