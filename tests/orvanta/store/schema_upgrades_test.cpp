// The seven start-up upgrades: each on a database in its state before the upgrade and
// again on the upgraded one, and the layouts that make them fail.
#include "orvanta/store/schema_upgrades.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "store_fixture.h"

namespace orvanta::test {
namespace {

// Runs the upgrades on a SQLite file laid out afresh for each test, then reads the resulting
// layout and rows back with SQL. SetUp creates the shipped database and fixes the clock before a
// test begins; the upgrades change the file through database_, while Columns and ColumnNames
// inspect it through Sql. A result of true means the table can be left as it now is, whether or
// not anything was added, and false means its layout is too old or the database could not be
// opened. The individual upgrades are called directly, because RunSchemaUpgrades stops at the
// first failure and would hide the later ones.
class SchemaUpgradeTest : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        CreateShippedDatabase();
        clock_.SetLocal({.year = 2024, .month = 3, .day = 1, .hour = 0, .minute = 30});
        database_.emplace(folder_);
    }

    std::string Columns(const std::string& table) const {
        return Sql("SELECT count(*) FROM pragma_table_info('" + table + "')");
    }
    // Names are joined in the order the table holds them, so a comparison checks position as well
    // as presence.
    std::string ColumnNames(const std::string& table) const {
        return Sql("SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')");
    }

    std::optional<ConfigDatabase> database_;
    platform::ManualClock clock_;
    // Must stay below clock_: members are destroyed in reverse order, so the override ends before
    // the clock it was built on.
    platform::ScopedClockOverride clockOverride_{clock_};
};

TEST_F(SchemaUpgradeTest, ShippedDatabaseIsBroughtToTheCurrentLayoutAndASecondRunChangesNothing) {
    // The rows go in before any upgrade, so the checks below also show what happens to existing
    // data. RunDay covers one digit, two digits, already padded and empty.
    Sql("INSERT INTO DMZ (HostAddr, HostName, UseState, NoteText) VALUES ('10.0.0.5', 'old peer', 'true', '');"
        "INSERT INTO PlanMonthy (PlanName, RunDay) VALUES ('a', '7'), ('b', '17'), ('c', '07'), ('d', '');"
        "INSERT INTO PlanToday (PlanName, PlanDateTime) VALUES ('t', '08:00:00');");

    EXPECT_TRUE(UpgradeDmzTable(*database_));
    EXPECT_EQ(ColumnNames("DMZ"), "HostAddr,HostName,UseState,NoteText,PromptMusic,EndMusic,Volume,DefaultVolume");
    // quote() makes a NULL visible as a word, apart from an empty string, and typeof() shows that
    // the default is the text 'true' and not a number.
    EXPECT_EQ(Sql("SELECT HostName, quote(PromptMusic), Volume, DefaultVolume, typeof(DefaultVolume) FROM DMZ"),
              "old peer|NULL|35|true|text");
    EXPECT_TRUE(CreateAtaListTable(*database_));
    EXPECT_EQ(ColumnNames("AtaList"),
              "CustomerNO,CustomerPwd,UseState,UserName,NoteText,UserInfo,HostInfo,HostPort,RecvAddr,RecvPort,STime,"
              "ETime,LocalIP,LocalPort,PromptMusic,EndMusic,Volume,DefaultVolume");
    EXPECT_EQ(Sql("SELECT pk, \"notnull\" FROM pragma_table_info('AtaList') WHERE name='CustomerNO'"), "1|1");
    EXPECT_TRUE(CreateSystemLogsTable(*database_));
    EXPECT_EQ(ColumnNames("SystemLogs"), "LogID,UserName,LogDate,LogTime,ContentText");
    // Comes before UpgradeTodayPlanDate, which fails on a PlanToday without PlanMusic3.
    EXPECT_TRUE(UpgradePlanMusicColumns(*database_));
    EXPECT_TRUE(CreateBroadcastLogTable(*database_));
    EXPECT_EQ(ColumnNames("BroadcastLog"), "LogID,BroadcastDateTime,BroadcastType,BroadcastTarget,FailureTarget");
    EXPECT_TRUE(UpgradeMonthlyRunDay(*database_));
    // Only '7' is rewritten, to '07'; the empty day stays empty, which is why the list ends in a
    // comma.
    EXPECT_EQ(Sql("SELECT group_concat(RunDay, ',') FROM PlanMonthy"), "07,17,07,");
    EXPECT_TRUE(UpgradeTodayPlanDate(*database_));
    EXPECT_EQ(Sql("SELECT PlanDate FROM PlanToday"), "2024/02/29");  // yesterday, across a leap day

    const std::pair<const char*, const char*> counts[] = {
        {"PlanDay", "29"}, {"PlanMonthy", "23"}, {"PlanNow", "18"}, {"PlanOne", "20"}, {"PlanToday", "21"}};
    for (const auto& [table, count] : counts) EXPECT_EQ(Columns(table), count) << table;
    EXPECT_EQ(ColumnNames("PlanToday").substr(ColumnNames("PlanToday").rfind("PlanMusic2")), "PlanMusic2,PlanMusic3,PlanDate");

    // Next start: everything counts as upgraded and no row changes.
    clock_.AdvanceMs(24LL * 3600 * 1000);
    // The clock now stands at 2 March, so stamping PlanDate a second time would write 2024/03/01
    // and show up as a difference in the dump.
    const std::string before = Sql(".dump");
    EXPECT_TRUE(RunSchemaUpgrades(*database_));
    EXPECT_EQ(Sql(".dump"), before);
}

TEST_F(SchemaUpgradeTest, LayoutsOlderThanTheShippedOneFailWithoutBeingChanged) {
    // One column short of the shipped four: NoteText is missing.
    Sql("DROP TABLE DMZ; CREATE TABLE DMZ (HostAddr VARCHAR, HostName VARCHAR, UseState BOOL);");
    EXPECT_FALSE(UpgradeDmzTable(*database_));
    EXPECT_EQ(Columns("DMZ"), "3");
    EXPECT_FALSE(RunSchemaUpgrades(*database_));  // stops at the first failure
    EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE name='AtaList'"), "0");
    Sql("DROP TABLE DMZ;");
    EXPECT_FALSE(UpgradeDmzTable(*database_));

    // A PlanDay short of a column fails; the other four tables are upgraded all the same.
    Sql("ALTER TABLE PlanDay DROP COLUMN OnFriday;");
    EXPECT_FALSE(UpgradePlanMusicColumns(*database_));
    // The shipped table has 27 columns; one was dropped and neither music column was added.
    EXPECT_EQ(Columns("PlanDay"), "26");
    EXPECT_EQ(Columns("PlanMonthy"), "23");
    EXPECT_EQ(Columns("PlanToday"), "20");

    Sql("ALTER TABLE PlanToday DROP COLUMN PlanMusic3;");
    EXPECT_FALSE(UpgradeTodayPlanDate(*database_));
    EXPECT_EQ(Columns("PlanToday"), "19");
}

TEST_F(SchemaUpgradeTest, PartlyUpgradedOrDifferentTablesAreLeftAsTheyAre) {
    Sql("ALTER TABLE DMZ ADD PromptMusic VARCHAR;"
        "ALTER TABLE PlanDay ADD PlanMusic2 VARCHAR;"
        "CREATE TABLE AtaList (CustomerNO VARCHAR, Extra VARCHAR);");
    // One of the four new columns is enough for the table to count as upgraded: 4 + 1 stays 5, and
    // the other three are not filled in.
    EXPECT_TRUE(UpgradeDmzTable(*database_));
    EXPECT_EQ(Columns("DMZ"), "5");
    // A table of that name is enough; its columns are not compared with the expected ones.
    EXPECT_TRUE(CreateAtaListTable(*database_));
    EXPECT_EQ(ColumnNames("AtaList"), "CustomerNO,Extra");
    EXPECT_TRUE(UpgradePlanMusicColumns(*database_));
    // 27 shipped columns plus the one added by hand. PlanNow, untouched before the call, still
    // gets both of its columns.
    EXPECT_EQ(Columns("PlanDay"), "28");
    EXPECT_EQ(Columns("PlanNow"), "18");
}

TEST_F(SchemaUpgradeTest, MissingDatabaseFailsEveryUpgradeAndIsNotCreated) {
    ConfigDatabase missing(folder_ + "nowhere/");
    EXPECT_FALSE(UpgradeDmzTable(missing));
    EXPECT_FALSE(CreateAtaListTable(missing));
    EXPECT_FALSE(CreateSystemLogsTable(missing));
    EXPECT_FALSE(UpgradePlanMusicColumns(missing));
    EXPECT_FALSE(CreateBroadcastLogTable(missing));
    EXPECT_FALSE(UpgradeMonthlyRunDay(missing));
    EXPECT_FALSE(UpgradeTodayPlanDate(missing));
    EXPECT_FALSE(platform::FileExists(folder_ + "nowhere/Config.a"));
}

}  // namespace
}  // namespace orvanta::test
