// build/bin/orvanta against "Config.a" faults another program or a broken disk makes: the
// sqlite3 shell holding the write lock while a broadcast plays, a schedule falls due, runs
// and ends, a station registers and the program is stopped; and starts with a read-only,
// damaged, foreign or locked "Config.a" where nobody is at the window to press OK.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sys/stat.h>

#include "peer_fixture.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// How late the latest packet of a leg that arrived between `from` and `to` was against the
// sender's own timeline (its RTP timestamps), anchored where no packet is early.
double WorstLatenessMs(const std::vector<LegRtp::Arrival>& arrivals, Clock::time_point from, Clock::time_point to) {
    if (arrivals.empty()) return 0;
    const auto since = [&](const LegRtp::Arrival& a) {
        const double sent = static_cast<std::int32_t>(a.Timestamp - arrivals.front().Timestamp) / 8.0;
        return Ms(a.At - arrivals.front().At) - sent;
    };
    double anchor = since(arrivals.front());
    for (const LegRtp::Arrival& a : arrivals) anchor = std::min(anchor, since(a));
    double worst = 0;
    for (const LegRtp::Arrival& a : arrivals) {
        if (a.At >= from && a.At <= to) worst = std::max(worst, since(a) - anchor);
    }
    return worst;
}

class ConfigFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = MissingForSipp();
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    testsupport::TempDir temp_;
};

TEST_F(ConfigFaultTest, AnotherProgramsWriteLockStallsNeitherMediaNorRegistrationsNorSchedulesNorLosesRecords) {
    OrvantaProgram program(temp_.path());
    std::filesystem::create_directories(program.Folder() + "Music");
    const std::vector<std::string> playing = program.AddGroup(36000, 10, "01");
    const std::vector<std::string> scheduled = program.AddGroup(36100, 5, "02");
    // A member of group 02 that refuses every call: the schedule records it as failed.
    program.AddGroup(36105, 1, "02");
    program.AddStations({{"36200", "probe-pass"}});
    MakeTone(program.Folder() + "Music/long.wav", 14.0, 800);
    MakeTone(program.Folder() + "Music/during.wav", 5.0, 1200);
    ASSERT_TRUE(program.Start()) << program.Output();
    RtpReceiver rtp(true);
    std::vector<std::string> accounts = playing;
    accounts.insert(accounts.end(), scheduled.begin(), scheduled.end());
    SippStations stations(temp_.path(), program.Port(), accounts, "station_answer.xml", rtp.Port());
    SippStations busy(temp_.path(), program.Port(), {"36105"}, "station_busy.xml", 0);
    ASSERT_TRUE(program.WaitRegistered(16)) << stations.Output() << busy.Output();

    // A broadcast already on the air to group 01.
    program.InsertPlanNow("01", "", program.Folder() + "Music/long.wav", "", 20);
    ASSERT_TRUE(test::WaitUntil([&] { return rtp.Legs().size() >= 10; }, 15000)) << program.Log("Err_");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const Clock::time_point referenceFrom = Clock::now() - std::chrono::milliseconds(2000);

    // A schedule for group 02 due two seconds on, then the lock for eight seconds: the
    // schedule runs and ends inside it.
    const std::int64_t dueSecond = platform::DefaultClock().WallNs() / 1000000000 + 2;
    const std::string due = platform::FormatDateTime("yyyy/mm/dd hh:nn:ss", platform::ToLocal(dueSecond * 1000000000));
    program.Sql("insert into PlanOne (PlanName, PlanDateTime, TargetType, TargetID, UseState, PromptMusic, PlanMusic, "
                "EndMusic, Volume, DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, "
                "PlayMicrophoneTime, PlanMusic2, PlanMusic3) values ('during the lock', '" + due +
                "', 0, '02', 'true', '', '" + program.Folder() + "Music/during.wav', '', 20, 'false', 0, 0, 0, '', 0, '', '')");
    const Clock::time_point dueAt = Clock::now() + std::chrono::nanoseconds(dueSecond * 1000000000 -
                                                                           platform::DefaultClock().WallNs());
    test::ShellLock lock(program.Folder() + "Config.a", "BEGIN IMMEDIATE");
    ASSERT_TRUE(lock.Held());
    const Clock::time_point lockStart = Clock::now();

    // A station registers meanwhile.
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::pair<std::string, Clock::time_point>> answers;
    test::LoopbackSipSocket station([&](const std::string&, int, const std::string& text) {
        std::lock_guard guard(mutex);
        answers.emplace_back(text, Clock::now());
        answered.notify_all();
    });
    const std::string target = "127.0.0.1:" + std::to_string(program.Port());
    const std::string contact = "127.0.0.1:" + std::to_string(station.Port());
    // A REGISTER and its answer to the challenge; how long the second one waited for its answer.
    const auto registerWithDigest = [&](int cseq) {
        std::unique_lock guard(mutex);
        const std::size_t before = answers.size();
        guard.unlock();
        station.Send("127.0.0.1", RegisterRequest(target, contact, "36200", "lock", cseq), program.Port());
        guard.lock();
        if (!answered.wait_for(guard, std::chrono::seconds(5), [&] { return answers.size() > before; })) return Clock::duration{};
        const std::string authorization = DigestAuthorization(answers.back().first, target, "36200", "probe-pass");
        guard.unlock();
        const Clock::time_point sent = Clock::now();
        station.Send("127.0.0.1", RegisterRequest(target, contact, "36200", "lock", cseq + 1, authorization),
                     program.Port());
        guard.lock();
        if (!answered.wait_for(guard, std::chrono::seconds(10), [&] { return answers.size() > before + 1; })) {
            return Clock::duration{};
        }
        return answers.back().second - sent;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Clock::duration registerTook = registerWithDigest(1);
    std::string registerAnswer;
    {
        std::lock_guard guard(mutex);
        registerAnswer = answers.back().first;
    }
    // Eight seconds, and at least until the schedule's legs have been silent a while (a
    // loaded machine starts it late), at most fifteen.
    const auto scheduleEnded = [&] {
        std::size_t ended = 0;
        for (const auto& [port, leg] : rtp.Legs()) {
            if (leg.First >= lockStart && !leg.Arrivals.empty() &&
                Clock::now() - leg.Arrivals.back().At > std::chrono::milliseconds(500)) {
                ++ended;
            }
        }
        return ended == scheduled.size();
    };
    std::this_thread::sleep_until(lockStart + std::chrono::seconds(8));
    const bool endedInLock = test::WaitUntil(scheduleEnded, 7000);
    const std::string rowsInLock = program.Sql("select count(*) from BroadcastLog");
    lock.Release();
    const Clock::time_point lockEnd = Clock::now();
    const std::string scheduledRow = "select BroadcastTarget || '|' || FailureTarget from BroadcastLog where "
                                     "FailureTarget like '%36105%'";
    const bool recorded = test::WaitUntil([&] { return !program.Sql(scheduledRow).empty(); }, 5000,
                                          [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
    const double recordedAfterMs = Ms(Clock::now() - lockEnd);

    // Afterwards the station's next try registers, and the schedule's run is recorded.
    const Clock::duration registerAfter = registerWithDigest(3);
    std::string answerAfter;
    {
        std::lock_guard guard(mutex);
        answerAfter = answers.back().first;
    }
    EXPECT_TRUE(test::WaitUntil([&] { return program.Sql("select ifnull(RunDateTime,'') from PlanOne") == due; }, 10000,
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }))
        << program.Log("Err_");
    ASSERT_TRUE(test::WaitUntil([&] { return rtp.Legs().size() >= 15; }, 10000)) << program.Log("Err_");

    const std::map<int, LegRtp> legs = rtp.Legs();
    double duringLock = 0;
    double reference = 0;
    Clock::time_point scheduledFirst = Clock::time_point::max();
    for (const auto& [port, leg] : legs) {
        if (leg.First < lockStart) {
            duringLock = std::max(duringLock, WorstLatenessMs(leg.Arrivals, lockStart, lockEnd));
            reference = std::max(reference, WorstLatenessMs(leg.Arrivals, referenceFrom, lockStart));
        } else {
            scheduledFirst = std::min(scheduledFirst, leg.First);
        }
    }
    const std::string errors = program.Log("Err_");
    std::printf("[ figures  ] RTP of the running broadcast, worst lateness: %.1f ms during the lock, %.1f ms in the "
                "2 s before it\n[ figures  ] REGISTER answered in %.1f ms during the lock (%s), %.1f ms after it\n"
                "[ figures  ] the schedule due during the lock: first RTP %.1f ms after its second; its record "
                "written %.0f ms after the %.1f s lock\n",
                duringLock, reference, Ms(registerTook), registerAnswer.substr(0, registerAnswer.find('\r')).c_str(),
                Ms(registerAfter), Ms(scheduledFirst - dueAt), recordedAfterMs, Ms(lockEnd - lockStart) / 1000);
    std::fflush(stdout);

    // The goal is 20 ms; the bound separates a stall (seconds) from a loaded machine.
    EXPECT_LT(duringLock, 250.0);
    // Within a second: 500 with Retry-After while the binding cannot be committed.
    EXPECT_GT(registerTook, Clock::duration::zero()) << "no answer";
    EXPECT_LT(registerTook, std::chrono::seconds(1));
    EXPECT_EQ(registerAnswer.rfind("SIP/2.0 500 ", 0), 0u) << registerAnswer;
    EXPECT_EQ(test::Header(registerAnswer, "Retry-After"), "10");
    EXPECT_EQ(answerAfter.rfind("SIP/2.0 200 OK", 0), 0u) << answerAfter;
    EXPECT_EQ(program.Sql("select HostPort from DeviceLists where CustomerNO='36200'"), std::to_string(station.Port()));
    // The rows it reads are not held up by another program's write lock: it starts at its
    // second; only its run mark waits for the lock to end.
    EXPECT_LT(scheduledFirst, dueAt + std::chrono::seconds(3));
    // The lock is reported once when it lasts, and once when writes get through again.
    const auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = errors.find(text); at != std::string::npos; at = errors.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("is locked by another process"), 1u) << errors;
    EXPECT_EQ(count("can be written again"), 1u) << errors;
    // The reports say what happens meanwhile, and how long the lock lasted: from the first
    // write it refused (the REGISTER, half a second in) to its end.
    EXPECT_NE(errors.find("stations that register are answered 500 with Retry-After"), std::string::npos) << errors;
    const std::string held = "another process held it locked for ";
    const std::size_t heldAt = errors.find(held);
    ASSERT_NE(heldAt, std::string::npos) << errors;
    const double measured = std::stod(errors.substr(heldAt + held.size()));
    const double real = Ms(lockEnd - lockStart) / 1000.0;
    std::printf("[ figures  ] the lock held %.1f s; the closing report says %.1f s\n", real, measured);
    EXPECT_NEAR(measured, real, 1.5) << errors;
    EXPECT_EQ(count("database is locked"), 0u) << "no line per failed access\n" << errors;

    // The schedule ended inside the lock; its record, with the station that never
    // answered, waited for the lock and was written soon after it.
    EXPECT_TRUE(endedInLock) << "the schedule's legs still sent RTP when the lock ended";
    EXPECT_EQ(rowsInLock, "0");
    ASSERT_TRUE(recorded) << "no record of the schedule " << recordedAfterMs << " ms after the lock\n" << errors;
    EXPECT_EQ(program.Sql(scheduledRow), "Group 02|Station 36105");
    EXPECT_LT(recordedAfterMs, 2000.0);

    // A stop while the lock is held again keeps its system-log row for the next start,
    // which writes it before its own.
    {
        test::ShellLock again(program.Folder() + "Config.a", "BEGIN IMMEDIATE");
        ASSERT_TRUE(again.Held());
        const Clock::time_point stopFrom = Clock::now();
        EXPECT_EQ(program.Stop(), 0) << program.Output();
        std::printf("[ figures  ] a stop under the lock took %.0f ms\n", Ms(Clock::now() - stopFrom));
        EXPECT_NE(ReadFile(program.Folder() + "Config.a.pending").find("Shutdown program."), std::string::npos);
    }
    ASSERT_TRUE(program.Start()) << program.Output();
    EXPECT_EQ(program.Sql("select group_concat(ContentText, '|') from "
                          "(select ContentText from SystemLogs order by LogID)"),
              "Startup program.|Shutdown program.|Startup program.");
    EXPECT_FALSE(std::filesystem::exists(program.Folder() + "Config.a.pending"));
    EXPECT_EQ(program.Stop(), 0) << program.Output();
}

TEST_F(ConfigFaultTest, AStartThatCannotUseConfigSaysWhyOnStandardErrorWithNobodyToPressOk) {
    struct Case {
        const char* Name;
        std::function<void(const std::string& file)> Break;
        std::vector<std::string> Reasons;  // one of them in the line
    };
    std::unique_ptr<test::ShellLock> lock;
    const std::vector<Case> cases = {
        {"read-only", [](const std::string& file) { ::chmod(file.c_str(), 0444); }, {"is read-only"}},
        {"pages overwritten",
         [](const std::string& file) {
             std::string bytes = testsupport::ReadFileBytes(file);
             for (std::size_t at = 4096; at < bytes.size(); ++at) bytes[at] = static_cast<char>(at * 7 + 1);
             test::WriteWholeFile(file, bytes);
         },
         {"is damaged", "malformed"}},
        {"header overwritten",
         [](const std::string& file) {
             std::string bytes = testsupport::ReadFileBytes(file);
             for (std::size_t at = 0; at < 100 && at < bytes.size(); ++at) bytes[at] = 'x';
             test::WriteWholeFile(file, bytes);
         },
         {"is not a database"}},
        {"locked by another program",
         [&](const std::string& file) {
             lock = std::make_unique<test::ShellLock>(
                 file, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM SysParameter");
             ASSERT_TRUE(lock->Held());
         },
         {"is locked by another process: the start waited 10 s for it"}},
    };
    double fastest = 1e9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        testsupport::TempDir folder;
        OrvantaProgram program(folder.path());
        c.Break(program.Folder() + "Config.a");
        const Clock::time_point started = Clock::now();
        ASSERT_TRUE(program.Spawn());
        const std::string said = "Orvanta cannot run: ";
        const bool reported = test::WaitUntil([&] { return program.Output().find(said) != std::string::npos; }, 30000,
                                              [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
        const double took = Ms(Clock::now() - started);
        const std::string output = program.Output();
        ASSERT_TRUE(reported) << output;
        std::printf("[ figures  ] %s: reported on standard error %.0f ms after the start\n", c.Name, took);
        std::fflush(stdout);
        const std::string line = output.substr(output.find(said), output.find('\n', output.find(said)) - output.find(said));
        const auto reason = std::find_if(c.Reasons.begin(), c.Reasons.end(),
                                         [&](const std::string& r) { return line.find(r) != std::string::npos; });
        ASSERT_NE(reason, c.Reasons.end()) << line;
        EXPECT_TRUE(program.Running()) << "its message box waits for an OK nobody gives";
        // Standard error comes first; the log line may follow a moment later.
        EXPECT_TRUE(test::WaitUntil([&] { return program.Log("Err_").find(*reason) != std::string::npos; }, 5000))
            << program.Log("Err_");
        if (lock) {
            // The whole start waits ten seconds for the lock, once: the report comes within
            // 11 s of the start, beyond what the start costs this machine anyway.
            EXPECT_LT(took, 11000 + fastest) << "the start costs " << fastest << " ms without the lock";
            lock.reset();
        } else {
            EXPECT_LT(took, 11000.0);
            fastest = std::min(fastest, took);
        }
        program.Stop(2000);
    }
}

}  // namespace
}  // namespace orvanta::peers
