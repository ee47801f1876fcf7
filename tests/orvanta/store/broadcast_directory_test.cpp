// The seat's directory services over a real "Config.a": which stations a broadcast
// calls, the usable-number tests, the peer-host and ATA profiles and the broadcast log,
// written with and read back by the sqlite3 shell.
#include "orvanta/store/broadcast_directory.h"
#include "orvanta/store/system_logs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "store_fixture.h"

namespace orvanta::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// The time is handed to each lookup, so the results do not depend on the clock. With fixed widths
// and the year first, the text order of such times is also their time order.
constexpr const char* kNow = "2024/05/06 10:00:00";

class DirectoryTest : public UpgradedDatabaseTest {
protected:
    void SetUp() override {
        // The base class has to run first, because it prepares the database that the statements
        // below fill.
        UpgradedDatabaseTest::SetUp();
        // 1001 online in groups 01 and 02; 1002 expired; 1003 disabled; 1004 expires this
        // very second; 1005 online behind an address translator; 1006 online with a port
        // that is no number; 1007 online in no group.
        Sql("UPDATE GroupInfo SET Name = 'Lobby' WHERE GroupID = '01';"
            "UPDATE GroupInfo SET Name = '' WHERE GroupID = '02';"
            "INSERT INTO DeviceLists (CustomerNO, UseState, UserName, UserInfo, HostInfo, HostPort, RecvAddr, "
            "RecvPort, ETime, LocalIP, LocalPort, Volume) VALUES "
            "('1001', 'true', 'Hall', 'u1001', '10.0.0.1', 5060, '', 0, '2024/05/06 10:05:00', '10.0.0.9', 3092, 7),"
            "('1002', 'true', 'Old', 'u1002', '10.0.0.2', 5060, '', 0, '2024/05/06 09:59:59', '10.0.0.9', 3092, 7),"
            "('1003', 'false', 'Off', 'u1003', '10.0.0.3', 5060, '', 0, '2024/05/06 11:00:00', '10.0.0.9', 3092, 7),"
            "('1004', 'true', 'Edge', 'u1004', '10.0.0.4', 5060, '', 0, '2024/05/06 10:00:00', '10.0.0.9', 3092, 7),"
            "('1005', 'true', '', 'u1005', '192.168.1.5', 5062, '203.0.113.5', 40000, '2024/05/06 10:30:00', "
            "'198.51.100.9', 5070, 12),"
            "('1006', 'true', 'Broken', 'u1006', '10.0.0.6', 'abc', '', 0, '2024/05/06 10:30:00', '10.0.0.9', 3092, 7),"
            "('1007', 'true', 'Alone', 'u1007', '10.0.0.7', 5060, '', 0, '2024/05/06 10:30:00', '10.0.0.9', 3092, 7);"
            "INSERT INTO DeviceGroup (GroupID, CustomerNO) VALUES ('01', '1001'), ('01', '1002'), ('01', '1003'),"
            "('02', '1001'), ('02', '1005'), ('02', '1006'), ('03', '1004'), ('04', '1003');");
    }

    // Keeps the order and any repeats of the lookup, so a station that came back twice would fail
    // the matchers.
    static std::vector<std::string> Accounts(const StationLookup& lookup) {
        std::vector<std::string> accounts;
        for (const StationTarget& s : lookup.Stations) accounts.push_back(s.CustomerNO);
        return accounts;
    }
};

TEST_F(DirectoryTest, GroupsGiveTheirOnlineStationsOnceWithTheirAddresses) {
    // Group 01 is asked for twice and 1001 belongs to both groups, so there are two ways in which
    // a station could be repeated.
    const StationLookup lookup = LookUpOnlineStations(*database_, true, {"01", "02", "01"}, kNow);
    ASSERT_TRUE(lookup.Ok) << lookup.Error;
    // Group 02 has an empty name, so its id stands in for it.
    EXPECT_THAT(lookup.GroupNames, UnorderedElementsAre("Lobby", "02"));
    // Of the members of both groups 1002 has expired, 1003 is disabled and 1006 has a port that
    // cannot be read, which leaves 1001 and 1005.
    EXPECT_THAT(Accounts(lookup), UnorderedElementsAre("1001", "1005"));
    // An unreadable row does not fail the lookup: it is reported with its station, column and
    // text, and the other stations are still returned.
    ASSERT_EQ(lookup.BadRows.size(), 1u);
    EXPECT_EQ(lookup.BadRows[0], "Station 1006: HostPort 'abc' is not a valid integer value");

    // Looked up by its number, because the test does not rely on the order of the stations.
    const auto nat = std::find_if(lookup.Stations.begin(), lookup.Stations.end(),
                                  [](const StationTarget& s) { return s.CustomerNO == "1005"; });
    // Stops the test here if the station is missing, since the lines below read through the
    // iterator.
    ASSERT_NE(nat, lookup.Stations.end());
    EXPECT_EQ(nat->UserInfo, "u1005");
    EXPECT_EQ(nat->HostInfo, "192.168.1.5");
    EXPECT_EQ(nat->HostPort, 5062);
    // The registered address and the one the station was received from come back side by side; the
    // lookup does not choose between them.
    EXPECT_EQ(nat->RecvAddr, "203.0.113.5");
    EXPECT_EQ(nat->RecvPort, 40000);
    EXPECT_EQ(nat->LocalIP, "198.51.100.9");
    EXPECT_EQ(nat->LocalPort, 5070);
    EXPECT_EQ(nat->Volume, 12);
    EXPECT_EQ(nat->UserName, "");

    // Expired, disabled and expiring-this-second stations are nobody's target.
    for (const char* group : {"03", "04"}) {
        // Group 03 holds only 1004, whose ETime equals kNow. It is left out, so a station is
        // online only while its ETime is later than now.
        const StationLookup none = LookUpOnlineStations(*database_, true, {group}, kNow);
        // Finding nobody is a good result with an empty list, not an error.
        EXPECT_TRUE(none.Ok);
        EXPECT_TRUE(none.Stations.empty()) << group;
    }
}

TEST_F(DirectoryTest, StationAccountsGiveTheOnlineOnesAmongThem) {
    const StationLookup lookup =
        LookUpOnlineStations(*database_, false, {"1001", "1002", "1003", "1004", "1007", "1001", "9999"}, kNow);
    ASSERT_TRUE(lookup.Ok);
    EXPECT_TRUE(lookup.GroupNames.empty());
    EXPECT_THAT(Accounts(lookup), UnorderedElementsAre("1001", "1007"));
    EXPECT_TRUE(lookup.BadRows.empty());

    // An empty list is a valid question whose answer is no stations; it must not become a failed
    // query or one without a condition.
    const StationLookup empty = LookUpOnlineStations(*database_, false, {}, kNow);
    EXPECT_TRUE(empty.Ok);
    EXPECT_TRUE(empty.Stations.empty());
}

TEST_F(DirectoryTest, IdsAreValuesWhateverTheyHold) {
    // A doubled quote inside an SQL text is one quote, so this stores the account O'Brien and a
    // group whose id is x' OR '1'='1.
    Sql("INSERT INTO DeviceLists (CustomerNO, UseState, HostPort, RecvPort, LocalPort, Volume, ETime) VALUES "
        "('O''Brien', 'true', 5060, 0, 3092, 7, '2024/05/06 10:30:00');"
        "INSERT INTO DeviceGroup (GroupID, CustomerNO) VALUES ('x'' OR ''1''=''1', 'O''Brien');");
    // Joined into the text of a query, these ids would widen it, end it early or break its syntax.
    // As bound values they are just ids that no row has.
    const char* hostile[] = {"1001' OR '1'='1", "' OR 1=1 --", "01') OR 1=1 --", "1001; DROP TABLE DeviceLists"};
    for (const char* id : hostile) {
        for (bool groups : {true, false}) {
            const StationLookup lookup = LookUpOnlineStations(*database_, groups, {id}, kNow);
            EXPECT_TRUE(lookup.Ok) << id;
            EXPECT_TRUE(lookup.Stations.empty()) << id;
        }
        std::string error;
        EXPECT_FALSE(GroupHasOnlineStation(*database_, id, kNow, error)) << id;
        EXPECT_FALSE(StationIsOnline(*database_, id, kNow, error)) << id;
        // The empty error shows that the queries ran and found nothing, rather than failing on the
        // quotes.
        EXPECT_EQ(error, "");
    }
    // Ids with quotes are not refused or altered either: rows that really hold them are found.
    EXPECT_THAT(Accounts(LookUpOnlineStations(*database_, false, {"O'Brien"}, kNow)), ElementsAre("O'Brien"));
    EXPECT_THAT(Accounts(LookUpOnlineStations(*database_, true, {"x' OR '1'='1"}, kNow)), ElementsAre("O'Brien"));
    // Seven stations from SetUp and O'Brien make eight, so the table was neither dropped nor
    // changed.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM DeviceLists"), "8");
}

TEST_F(DirectoryTest, LongIdListsAreAskedInPartsAndAStationStillComesOnce) {
    std::vector<std::string> stations;
    std::vector<std::string> groups;
    // The made-up ids match no row. They only make the lists long enough to be split over several
    // queries.
    for (int i = 0; i < 2500; ++i) {
        stations.push_back("S" + std::to_string(i));
        groups.push_back("G" + std::to_string(i));
    }
    stations[10] = "1007";
    stations[1800] = "1001";  // in the third part
    groups[5] = "01";
    // Each query finds 1001 once, so repeats have to be removed across the parts and not just
    // within one query.
    groups[2400] = "02";      // 1001 is in both groups, asked in different parts
    const StationLookup byStation = LookUpOnlineStations(*database_, false, stations, kNow);
    ASSERT_TRUE(byStation.Ok) << byStation.Error;
    EXPECT_THAT(Accounts(byStation), UnorderedElementsAre("1001", "1007"));
    const StationLookup byGroup = LookUpOnlineStations(*database_, true, groups, kNow);
    ASSERT_TRUE(byGroup.Ok) << byGroup.Error;
    EXPECT_THAT(Accounts(byGroup), UnorderedElementsAre("1001", "1005"));
    // The names of groups 01 and 02 come from different parts too, and both must be in the result.
    EXPECT_THAT(byGroup.GroupNames, UnorderedElementsAre("Lobby", "02"));
}

// A group is usable when at least one member is online, and a station when it is online itself.
TEST_F(DirectoryTest, DialledNumbersAreUsableOnlyWithAnOnlineStation) {
    struct Case {
        const char* Number;
        bool Group;
        bool Usable;
    };
    const Case cases[] = {
        {"01", true, true},     // 1001 is online
        {"02", true, true},
        {"03", true, false},    // its only member expires this very second
        {"04", true, false},    // its only member is disabled
        {"16", true, false},    // no members
        {"1001", false, true},
        {"1002", false, false},
        {"1003", false, false},
        {"1004", false, false},
        {"9999", false, false},
    };
    for (const Case& c : cases) {
        // A new text for each row, so that a message cannot carry over to the next one.
        std::string error;
        const bool usable = c.Group ? GroupHasOnlineStation(*database_, c.Number, kNow, error)
                                    : StationIsOnline(*database_, c.Number, kNow, error);
        EXPECT_EQ(usable, c.Usable) << c.Number;
        // False with an empty error means that the number is not usable; false with a text means
        // that it could not be checked.
        EXPECT_EQ(error, "") << c.Number;
    }
}

TEST_F(DirectoryTest, FailuresComeBackWithTheirPrefix) {
    // The folder does not exist, so opening fails before any query is made.
    ConfigDatabase missing(folder_ + "nowhere/");
    const StationLookup closed = LookUpOnlineStations(missing, true, {"01"}, kNow);
    EXPECT_FALSE(closed.Ok);
    EXPECT_THAT(closed.Error, ::testing::StartsWith("Cannot open file error: "));
    std::string error;
    EXPECT_FALSE(GroupHasOnlineStation(missing, "01", kNow, error));
    EXPECT_THAT(error, ::testing::StartsWith("Cannot open file error: "));
    // The same text is used again, and an old message would let the next check pass without a new
    // one.
    error.clear();
    EXPECT_FALSE(LookUpPeerHost(missing, "10.1.1.1", error).has_value());
    EXPECT_THAT(error, ::testing::StartsWith("Cannot open file error: "));

    // Without group names the stations are still found.
    Sql("DROP TABLE GroupInfo;");
    // GroupInfo only supplies the names. Without it the lookup stays Ok and the name list is
    // empty.
    const StationLookup nameless = LookUpOnlineStations(*database_, true, {"01"}, kNow);
    EXPECT_TRUE(nameless.Ok);
    EXPECT_TRUE(nameless.GroupNames.empty());
    EXPECT_THAT(Accounts(nameless), ElementsAre("1001"));

    // DeviceGroup says which stations belong to a group, so without it there is no answer and the
    // lookup fails.
    Sql("DROP TABLE DeviceGroup;");
    const StationLookup broken = LookUpOnlineStations(*database_, true, {"01"}, kNow);
    EXPECT_FALSE(broken.Ok);
    EXPECT_EQ(broken.Error, "get data error: no such table: DeviceGroup");
    error.clear();
    EXPECT_FALSE(GroupHasOnlineStation(*database_, "01", kNow, error));
    EXPECT_EQ(error, "get data error: no such table: DeviceGroup");
}

TEST_F(DirectoryTest, PeerHostsAndAtaAccountsGiveTheirProfilesOnlyWhenEnabled) {
    // The rows cover an enabled host, a disabled one and an enabled one whose volume is not a
    // number.
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState, PromptMusic, EndMusic, Volume, DefaultVolume) VALUES "
        "('10.1.1.1', 'North', 'true', '/m/p.wav', '/m/e.wav', 20, 'true'),"
        "('10.1.1.2', 'South', 'false', '/m/p.wav', '/m/e.wav', 20, 'true'),"
        "('10.1.1.3', 'West', 'true', '', '', 'loud', 'false');"
        "INSERT INTO AtaList (CustomerNO, UseState, UserName, PromptMusic, EndMusic, Volume, DefaultVolume) VALUES "
        "('3001', 'true', 'Gate', '/m/a.wav', '/m/b.wav', 9, 'false'),"
        "('3002', 'false', 'Shut', '/m/a.wav', '/m/b.wav', 9, 'false');");
    std::string error;
    const auto north = LookUpPeerHost(*database_, "10.1.1.1", error);
    ASSERT_TRUE(north.has_value());
    EXPECT_EQ(north->HostName, "North");
    EXPECT_EQ(north->PromptMusic, "/m/p.wav");
    EXPECT_EQ(north->EndMusic, "/m/e.wav");
    EXPECT_TRUE(north->DefaultVolume);
    EXPECT_EQ(north->Volume, 20);
    EXPECT_FALSE(LookUpPeerHost(*database_, "10.1.1.2", error).has_value());
    EXPECT_FALSE(LookUpPeerHost(*database_, "10.1.1.9", error).has_value());
    // Read before the next lookup: a disabled host and an unknown one both give no profile and no
    // message.
    EXPECT_EQ(error, "");
    // This host is enabled, but its volume 'loud' cannot be converted, so there is no profile and
    // the error says why.
    EXPECT_FALSE(LookUpPeerHost(*database_, "10.1.1.3", error).has_value());
    EXPECT_EQ(error, "'loud' is not a valid integer value");

    error.clear();
    const auto gate = LookUpAtaProfile(*database_, "3001", error);
    ASSERT_TRUE(gate.has_value());
    EXPECT_EQ(gate->UserName, "Gate");
    EXPECT_EQ(gate->PromptMusic, "/m/a.wav");
    EXPECT_EQ(gate->EndMusic, "/m/b.wav");
    EXPECT_FALSE(gate->DefaultVolume);
    EXPECT_EQ(gate->Volume, 9);
    EXPECT_FALSE(LookUpAtaProfile(*database_, "3002", error).has_value());
    // The quote is part of the value, so this does not turn into a match for 3001.
    EXPECT_FALSE(LookUpAtaProfile(*database_, "3001' OR '1'='1", error).has_value());
    EXPECT_EQ(error, "");
}

TEST_F(DirectoryTest, BroadcastLogRowsReadBackAsWritten) {
    // The operator's message when the row is not inserted, empty when it is.
    const auto insert = [&](LogCells cells) {
        // Each insert opens its own access, and the message is taken from that same access while
        // it still exists.
        DatabaseAccess access(*database_);
        return InsertLogRecord(access.Connection(), {LogTable::BroadcastLog, std::move(cells)})
                   ? std::string()
                   : access.ErrorMessage(kWriteDataErrorText);
    };
    ASSERT_EQ(insert({kNow, BroadcastLogTypeText(1, 1), "Lobby,02", "O'Brien,Hall"}), "");
    // Empty cells are stored as empty texts and not as NULL. Joining a NULL with || gives NULL,
    // and the "|||" expected below would be missing.
    ASSERT_EQ(insert({"", "", "", ""}), "");
    EXPECT_EQ(Sql("SELECT BroadcastDateTime || '|' || BroadcastType || '|' || BroadcastTarget || '|' || "
                  "FailureTarget FROM BroadcastLog ORDER BY LogID"),
              "2024/05/06 10:00:00|直接群組廣播|Lobby,02|O'Brien,Hall\n|||");
    // Dropped only after the rows were read back, to show that a failed insert gives the write
    // prefix and the reason.
    Sql("DROP TABLE BroadcastLog;");
    EXPECT_EQ(insert({kNow, "x", "y", "z"}), "write data error: no such table: BroadcastLog");
}

// Needs no database, so it is a plain TEST without the fixture.
TEST(BroadcastLogType, TextsFollowTheTargetTypeAndTheLanguage) {
    struct Case {
        std::int32_t Type;
        const char* English;
        const char* Chinese;
    };
    // Types 1, 5, 7 and 9 name groups, and 2, 6, 8 and 10 name stations. Types without a text of
    // their own give an empty one, as 0 and 11 show at the two ends.
    const Case cases[] = {
        {1, "Groups Broadcast Directly", "直接群組廣播"},
        {2, "Stations Broadcast Directly", "直接單點廣播"},
        {5, "Extension Groups Broadcast", "分機群組廣播"},
        {6, "Extension Stations Broadcast", "分機單點廣播"},
        {7, "Extension Groups Broadcast", "分機群組廣播"},
        {8, "Extension Stations Broadcast", "分機單點廣播"},
        {9, "Extension Groups Broadcast", "分機群組廣播"},
        {10, "Extension Stations Broadcast", "分機單點廣播"},
        {0, "", ""},
        {3, "", ""},   // scheduled: the schedule kind's name is logged
        {4, "", ""},
        {11, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BroadcastLogTypeText(c.Type, 0), c.English) << c.Type;
        EXPECT_EQ(BroadcastLogTypeText(c.Type, 1), c.Chinese) << c.Type;
        // An unknown language gives an empty text for every type in the table; there is no
        // fallback to English.
        EXPECT_EQ(BroadcastLogTypeText(c.Type, 2), "") << c.Type;
    }
}

}  // namespace
}  // namespace orvanta::test
