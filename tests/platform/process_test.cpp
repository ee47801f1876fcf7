/*
 * Runs real child processes to check how commands are split, started, awaited, killed and found by
 * name, and how a lock admits one holder. A child must be started before it can be waited for, and
 * its exit code is read after it has ended. Children that sleep for long are killed by the tests,
 * so none of them is waited out.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "support/temp_dir.h"

namespace platform {
namespace {

// Blanks separate words and double quotes hold them together; an empty pair of quotes still yields
// one empty word, while an empty line yields none.
TEST(SplitCommandLine, WordsAndQuotes) {
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  /opt/start.sh  ", {"/opt/start.sh"}},
        {"/opt/start.sh -a  b", {"/opt/start.sh", "-a", "b"}},
        {"\"/opt/my tools/start\" \"two words\" x", {"/opt/my tools/start", "two words", "x"}},
        {"a;rm -rf $HOME `x`", {"a;rm", "-rf", "$HOME", "`x`"}},  // nothing is interpreted
        {"\"\"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

TEST(ChildProcess, ExitCodesTimeOutsAndKill) {
    ChildProcess ok;
    ASSERT_TRUE(ok.Start({"/bin/sh", "-c", "exit 3"}));
    EXPECT_TRUE(ok.WaitForExit(5000));
    EXPECT_EQ(ok.ExitCode(), 3);

    ChildProcess slow;
    // Given without a path, so the program has to be found through PATH.
    ASSERT_TRUE(slow.Start({"sleep", "5"}));
    EXPECT_FALSE(slow.WaitForExit(100)) << "the wait has a limit";
    slow.Kill();
    EXPECT_TRUE(slow.HasExited());
    // A child ended by a signal reports 128 plus the signal number, here 137 for SIGKILL, as a
    // shell does.
    EXPECT_EQ(slow.ExitCode(), 128 + 9);

    ChildProcess missing;
    EXPECT_FALSE(missing.Start({"/no/such/program"}));
    EXPECT_FALSE(missing.Start({}));
}

TEST(ChildProcess, ErrorOutputIsKeptInMemoryForTheCaller) {
    ChildProcess child;
    ASSERT_TRUE(child.StartKeepingErrorOutput({"/bin/sh", "-c", "echo out; echo one >&2; echo two >&2"}));
    ASSERT_TRUE(child.WaitForExit(5000));
    EXPECT_EQ(child.ErrorOutput(), "one\ntwo\n");
    // The argument limits the bytes returned: five of them are one, the line break and the t of
    // two.
    EXPECT_EQ(child.ErrorOutput(5), "one\nt");
    ChildProcess plain;
    ASSERT_TRUE(plain.Start({"/bin/true"}));
    EXPECT_EQ(plain.ErrorOutput(), "");
}

TEST(KillProcessByName, EndsOnlyProcessesOfThatExecutableName) {
    testsupport::TempDir dir;
    // A copy under its own name keeps the kill away from other sleep processes on the machine. The
    // name has 17 characters, more than the 15 Linux keeps as a process's short name, so a match
    // on that alone would miss it.
    const std::string copy = dir / "orvanta-kill-test";
    std::filesystem::copy_file("/bin/sleep", copy);
    ChildProcess a, b, other;
    ASSERT_TRUE(a.Start({copy, "30"}));
    ASSERT_TRUE(b.Start({copy, "30"}));
    ASSERT_TRUE(other.Start({"sleep", "30"}));
    // A child may not yet show its new name right after the start, so the search is repeated for
    // up to about 10 s.
    for (int i = 0; i < 1000 && FindProcessesByName("orvanta-kill-test").size() < 2; ++i) SleepMs(10);
    EXPECT_EQ(FindProcessesByName("orvanta-kill-test").size(), 2u);

    KillProcessByName("orvanta-kill-test");  // this process has another name and goes on
    EXPECT_TRUE(a.WaitForExit(5000));
    EXPECT_TRUE(b.WaitForExit(5000));
    EXPECT_EQ(a.ExitCode(), 128 + 9);
    EXPECT_FALSE(other.HasExited()) << "another executable name is left alone";
    other.Kill();
}

TEST(SingleInstanceLock, OneHolderAtATime) {
    testsupport::TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    {
        SingleInstanceLock first("ORVANTA-TEST");
        ASSERT_TRUE(first.Acquired());
        EXPECT_EQ(first.Path(), dir / "ORVANTA-TEST.lock");
        // Refused even within the same process, so the lock belongs to the object and not to the
        // process.
        SingleInstanceLock second("ORVANTA-TEST");
        EXPECT_FALSE(second.Acquired());
    }
    SingleInstanceLock again("ORVANTA-TEST");
    EXPECT_TRUE(again.Acquired()) << "the lock goes with its holder";
}

}  // namespace
}  // namespace platform
