// build/bin/orvanta with its "temp" folder on a small tmpfs that the test fills: the
// schedule whose music cannot be converted is logged as failed and leaves nothing
// broken behind, and once there is room again the next one reaches every station with
// the whole programme, in the same run of the program.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/full_disk.h"
#include "orvanta/media/riff_wave.h"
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

}  // namespace
}  // namespace orvanta::peers
