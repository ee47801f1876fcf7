// build/bin/orvanta on a small tmpfs that the test fills: its "temp" folder alone, then
// its whole program folder. The schedule whose music cannot be converted is logged as
// failed and leaves nothing broken behind; a REGISTER that cannot be stored is told to
// come back; and once there is room again the record is written, the station registers
// and the next schedule reaches every station with the whole programme, in the same run
// of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "support/full_disk.h"
#include "orvanta/media/riff_wave.h"
#include "platform/clock.h"
#include "platform/datetime.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

std::vector<std::string> SortedList(const std::string& commaJoined) {
    std::vector<std::string> items;
    std::stringstream in(commaJoined);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    std::sort(items.begin(), items.end());
    return items;
}

TEST(FullDiskPeerTest, AScheduleOnAFullDiskIsLoggedAsFailedAndTheNextPlaysWholeOnceThereIsRoom) {
    const std::string missing = MissingForSipp();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!testsupport::PrivateMountsProblem().empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << testsupport::PrivateMountsProblem();
    }
    testsupport::TempDir temp;
    OrvantaProgram program(temp.path());
    const std::vector<std::string> accounts = program.AddGroup(36100, 5, "01");
    std::vector<std::string> names;
    for (const std::string& account : accounts) names.push_back("Station " + account);
    const std::string music = program.Folder() + "Music/programme.wav";
    std::filesystem::create_directories(program.Folder() + "Music");
    MakeTone(music, 2.0, 1000);
    testsupport::FullDisk disk(program.Folder() + "temp", 4);
    ASSERT_EQ(disk.Problem(), "");
    ASSERT_TRUE(program.Start()) << program.Output();
    RtpReceiver rtp;
    SippStations stations(temp.path(), program.Port(), accounts, "station_answer.xml", rtp.Port());
    ASSERT_TRUE(program.WaitRegistered(accounts.size())) << stations.Output();
    const auto rows = [&](const std::string& count) {
        return test::WaitUntil([&] { return program.Sql("select count(*) from BroadcastLog") == count; }, 20000,
                               [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
    };

    // No room at all: sox leaves an empty file. 16 KiB: it writes what fits of the 32 KB
    // conversion and fixes its header up to that. Both times it ends with 0.
    std::size_t kept = 0;
    for (const std::uint64_t room : {std::uint64_t{0}, std::uint64_t{16 * 1024}}) {
        disk.Free();
        ASSERT_TRUE(disk.Fill(room)) << disk.FreeBytes();
        program.Sql("delete from BroadcastLog");
        program.InsertPlanNow("01", "", music, "", 20);
        ASSERT_TRUE(rows("1")) << program.Log("Err_");
        EXPECT_EQ(program.Sql("select BroadcastTarget from BroadcastLog"), "Group 01");
        EXPECT_EQ(SortedList(program.Sql("select FailureTarget from BroadcastLog")), names) << room;
        for (const std::string& file : disk.Files()) EXPECT_TRUE(IsWholeWaveFile(file)) << "broken file kept: " << file;
        kept += disk.Files().size();
    }
    const std::string events = program.Log("Evn_");
    const std::string line = "Plan Broadcast Failed. Programme Not Converted. File: " + music;
    EXPECT_NE(events.find(line, events.find(line) + 1), std::string::npos) << "one line each";
    const std::string errors = program.Log("Err_");
    EXPECT_NE(errors.find("The audio converter left no whole wave file"), std::string::npos) << errors;
    EXPECT_NE(errors.find("error writing output file: No space left on device"), std::string::npos) << errors;
    EXPECT_EQ(ReceivedRequests(stations.Trace()).Count("INVITE"), 0u) << "no station is called for nothing";

    // Room again: the next schedule, in the same run, plays the whole programme everywhere.
    disk.Free();
    program.InsertPlanNow("01", "", music, "", 20);
    ASSERT_TRUE(WaitRequests(stations, "BYE", accounts.size(), 30000)) << program.Log("Err_");
    rtp.WaitQuiet(500, 5000);
    ASSERT_TRUE(rows("2"));
    EXPECT_EQ(program.Sql("select ifnull(FailureTarget, '') from BroadcastLog order by LogID desc limit 1"), "");
    const std::map<int, LegRtp> legs = rtp.Legs();
    EXPECT_EQ(legs.size(), accounts.size());
    for (const auto& [port, leg] : legs) {
        EXPECT_NEAR(static_cast<int>(leg.Packets), PacketsOf(2.0), 3) << "got " << leg.Packets << " of "
                                                                       << PacketsOf(2.0) << " packets at leg " << port;
    }
    std::cout << "[ figures  ] full disk: " << kept << " file(s) kept in temp; after freeing, " << legs.size()
              << " legs got " << rtp.Total() << " packets of " << PacketsOf(2.0) * legs.size() << "\n";
    EXPECT_TRUE(program.Running()) << "never restarted";
}

// The whole program folder on the full disk: "Config.a", its log, the logs and "temp".
TEST(FullDiskPeerTest, AFullProgramFolderLosesNoRecordNoRegistrationAndNoLaterBroadcast) {
    const std::string missing = MissingForSipp();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!testsupport::PrivateMountsProblem().empty()) {
        GTEST_SKIP() << "cannot mount a tmpfs: " << testsupport::PrivateMountsProblem();
    }
    testsupport::TempDir temp;
    // Over the program folder before the program folder is made: its standard output, its
    // key store and sipp's files stay on the test's own disk.
    testsupport::FullDisk disk(temp.path() + "/program", 16);
    ASSERT_EQ(disk.Problem(), "");
    OrvantaProgram program(temp.path());
    const std::vector<std::string> accounts = program.AddGroup(36300, 3, "01");
    program.AddStations({{"36400", "probe-pass"}});
    std::vector<std::string> names;
    for (const std::string& account : accounts) names.push_back("Station " + account);
    const std::string music = program.Folder() + "Music/programme.wav";
    std::filesystem::create_directories(program.Folder() + "Music");
    MakeTone(music, 2.0, 1000);
    ASSERT_TRUE(program.Start()) << program.Output();
    RtpReceiver rtp;
    SippStations stations(temp.path(), program.Port(), accounts, "station_answer.xml", rtp.Port());
    ASSERT_TRUE(program.WaitRegistered(accounts.size())) << stations.Output();

    // A schedule due in three seconds; the disk fills before it is due.
    const std::int64_t dueSecond = platform::DefaultClock().WallNs() / 1000000000 + 3;
    const std::string due = platform::FormatDateTime("yyyy/mm/dd hh:nn:ss", platform::ToLocal(dueSecond * 1000000000));
    program.Sql("insert into PlanOne (PlanName, PlanDateTime, TargetType, TargetID, UseState, PromptMusic, PlanMusic, "
                "EndMusic, Volume, DefaultVolume, DelayPlayTime, RepeatTime, PlaySource, MicrophoneSource, "
                "PlayMicrophoneTime, PlanMusic2, PlanMusic3) values ('on a full disk', '" + due +
                "', 0, '01', 'true', '', '" + music + "', '', 20, 'false', 0, 0, 0, '', 0, '', '')");
    const auto dueAt = std::chrono::steady_clock::now() +
                       std::chrono::nanoseconds(dueSecond * 1000000000 - platform::DefaultClock().WallNs());
    ASSERT_TRUE(disk.Fill()) << disk.FreeBytes() << " bytes free";
    // Its conversion fails, and the error log cannot take the line: that much reaches
    // standard error.
    EXPECT_TRUE(test::WaitUntil(
        [&] {
            const std::string output = program.Output();
            return output.find("Couldn't write file. " + program.Folder() + "Logs/") != std::string::npos &&
                   std::chrono::steady_clock::now() > dueAt + std::chrono::seconds(1);
        },
        15000, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }))
        << program.Output();

    // A station registers meanwhile: it is told to come back, never that its password is wrong.
    std::mutex mutex;
    std::condition_variable answered;
    std::vector<std::string> answers;
    test::LoopbackSipSocket station([&](const std::string&, int, const std::string& text) {
        std::lock_guard guard(mutex);
        answers.push_back(text);
        answered.notify_all();
    });
    const std::string target = "127.0.0.1:" + std::to_string(program.Port());
    const std::string contact = "127.0.0.1:" + std::to_string(station.Port());
    const auto exchange = [&](const std::string& request) {
        std::unique_lock guard(mutex);
        const std::size_t before = answers.size();
        guard.unlock();
        station.Send("127.0.0.1", request, program.Port());
        guard.lock();
        if (!answered.wait_for(guard, std::chrono::seconds(5), [&] { return answers.size() > before; })) return std::string();
        return answers.back();
    };
    const auto registerWithDigest = [&](int cseq) {
        const std::string challenge = exchange(RegisterRequest(target, contact, "36400", "full", cseq));
        return exchange(RegisterRequest(target, contact, "36400", "full", cseq + 1,
                                        DigestAuthorization(challenge, target, "36400", "probe-pass")));
    };
    const std::string whileFull = registerWithDigest(1);
    EXPECT_EQ(whileFull.rfind("SIP/2.0 500 ", 0), 0u) << whileFull;
    EXPECT_EQ(test::Header(whileFull, "Retry-After"), "10") << whileFull;

    // Room again: the failed schedule's record, which waited, is written; the station
    // registers; the next schedule plays whole.
    disk.Free();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::WaitUntil([&] { return program.Sql("select count(*) from BroadcastLog") == "1"; }, 10000,
                                [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }))
        << program.Output();
    const double recordAfterMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(program.Sql("select BroadcastTarget from BroadcastLog"), "Group 01");
    EXPECT_EQ(SortedList(program.Sql("select FailureTarget from BroadcastLog")), names);
    EXPECT_EQ(ReceivedRequests(stations.Trace()).Count("INVITE"), 0u) << "no station is called for nothing";
    const std::string afterwards = registerWithDigest(3);
    EXPECT_EQ(afterwards.rfind("SIP/2.0 200 OK", 0), 0u) << afterwards;
    EXPECT_EQ(program.Sql("select HostPort from DeviceLists where CustomerNO='36400'"), std::to_string(station.Port()));
    program.InsertPlanNow("01", "", music, "", 20);
    ASSERT_TRUE(WaitRequests(stations, "BYE", accounts.size(), 30000)) << program.Output();
    rtp.WaitQuiet(500, 5000);
    ASSERT_TRUE(test::WaitUntil([&] { return program.Sql("select count(*) from BroadcastLog") == "2"; }, 10000));
    EXPECT_EQ(program.Sql("select ifnull(FailureTarget, '') from BroadcastLog order by LogID desc limit 1"), "");
    const std::map<int, LegRtp> legs = rtp.Legs();
    EXPECT_EQ(legs.size(), accounts.size());
    for (const auto& [port, leg] : legs) {
        EXPECT_NEAR(static_cast<int>(leg.Packets), PacketsOf(2.0), 3) << "got " << leg.Packets << " of "
                                                                       << PacketsOf(2.0) << " packets at leg " << port;
    }
    // The start of the fault went where nothing could be written; its end, once, to the
    // error log.
    const std::string errors = program.Log("Err_");
    std::size_t ends = 0;
    for (std::size_t at = errors.find("can be written again"); at != std::string::npos;
         at = errors.find("can be written again", at + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, 1u) << errors;
    std::cout << "[ figures  ] full program folder: REGISTER answered " << whileFull.substr(0, whileFull.find('\r'))
              << " while full; the failed schedule's record written " << recordAfterMs
              << " ms after freeing; afterwards " << legs.size() << " legs got " << rtp.Total() << " packets of "
              << PacketsOf(2.0) * legs.size() << "\n";
    EXPECT_TRUE(program.Running()) << "never restarted";
}

}  // namespace
}  // namespace orvanta::peers
