/*
 * Exercises folder creation and the choice of the program's folder against the real file system
 * and environment. Expected folder names end in a slash, so callers can append a file name
 * directly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

TEST(Files, ForceDirectoriesCreatesEveryMissingParent) {
    // The process id keeps test runs going on at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("orvanta-files-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const std::string deep = (root / "a" / "b" / "c").string();
    EXPECT_FALSE(platform::DirectoryExists(deep));
    EXPECT_TRUE(platform::ForceDirectories(deep + "/"));
    EXPECT_TRUE(platform::DirectoryExists(deep));
    EXPECT_TRUE(platform::ForceDirectories(deep)) << "an existing folder counts as created";
    const std::string file = (root / "a" / "f").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    // Closed at once, since only the file's existence matters for the blocked path.
    std::fclose(f);
    EXPECT_FALSE(platform::ForceDirectories(file + "/x")) << "a file blocks the path";
    EXPECT_TRUE(platform::FileExists(file));
    EXPECT_FALSE(platform::FileExists(deep));
    fs::remove_all(root);
}

TEST(Files, ProgramFolderFollowsTheEnvironment) {
    ::setenv("ORVANTA_TEST_HOME", "/tmp/orvanta-home", 1);
    EXPECT_EQ(platform::ProgramFolder("ORVANTA_TEST_HOME"), "/tmp/orvanta-home/");
    ::setenv("ORVANTA_TEST_HOME", "", 1);
    // A variable that is set but empty counts like one that is not set, and the executable's own
    // folder is used.
    EXPECT_EQ(platform::ProgramFolder("ORVANTA_TEST_HOME"), platform::ExecutableFolder());
    ::unsetenv("ORVANTA_TEST_HOME");
    EXPECT_EQ(platform::ExecutableFolder().back(), '/');
}

}  // namespace
