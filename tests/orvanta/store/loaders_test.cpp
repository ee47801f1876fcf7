// Start-up loaders and their writers: the system's own address, the PBX account with the
// rewrite of older clear passwords and the save that must store something, and the
// system log.
#include <gtest/gtest.h>

#include <thread>

#include "orvanta/runtime/reports.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/pending_records.h"
#include "orvanta/store/pbx_info.h"
#include "orvanta/store/sys_parameter.h"
#include "orvanta/store/system_logs.h"
#include "platform/clock.h"
#include "platform/local_addresses.h"
#include "platform/system_log.h"
#include "store_fixture.h"

namespace orvanta::test {
namespace {

using LoaderTest = UpgradedDatabaseTest;

// The tests keep this on their own stack and hand its address to the debug output sink, so the
// sink has to be taken off again before the object goes out of scope.
struct CapturedLines {
    std::vector<std::string> Lines;
};

// The sink passes an opaque pointer along with each line, and the cast is only right when that
// pointer is a CapturedLines. The text is copied because a string_view does not own it.
void CaptureLine(std::string_view line, void* context) {
    static_cast<CapturedLines*>(context)->Lines.emplace_back(line);
}

TEST(LocalAddressesTest, LoopbackComesAfterEveryOtherAddress) {
    const std::vector<std::string> addresses = platform::LocalIpv4Addresses();
    ASSERT_FALSE(addresses.empty());
    const auto loopback = std::find(addresses.begin(), addresses.end(), "127.0.0.1");
    ASSERT_NE(loopback, addresses.end());
    for (auto it = loopback; it != addresses.end(); ++it) EXPECT_EQ(it->rfind("127.", 0), 0u) << *it;
}

TEST_F(LoaderTest, OwnAddressComesFromTheStoredRowOnlyWhenItIsThePcsOwn) {
    // The order counts: the first entry is the address the loader falls back to when no stored row
    // can be used.
    const std::vector<std::string> local = {"192.168.7.20", "127.0.0.1"};
    struct Case {
        // Text put behind VALUES, or an empty string for a table without a row.
        const char* Rows;
        const char* Ip;
        std::int32_t Port;
        const char* Bind;  // where the sockets listen
    };
    const Case cases[] = {
        {"", "192.168.7.20", 3092, "0.0.0.0"},
        {"('127.0.0.1', 5070)", "127.0.0.1", 5070, "127.0.0.1"},
        {"('192.168.7.20', 5070)", "192.168.7.20", 5070, "192.168.7.20"},
        {"('10.9.9.9', 5070)", "192.168.7.20", 3092, "0.0.0.0"},  // a database moved from another PC
        {"('127.0.0.1', 'x')", "127.0.0.1", 3092, "127.0.0.1"},
    };
    for (const Case& c : cases) {
        // The table is emptied first so that each case sees its own row alone. An empty Rows adds
        // no INSERT.
        Sql(std::string("DELETE FROM SysParameter;") + (*c.Rows ? std::string("INSERT INTO SysParameter VALUES ") + c.Rows + ";" : ""));
        MiscellaneousInfo info;
        info.SetLocalIp("");
        info.SetSipPort(3092);
        // A value no case expects, so a load that left the listening address alone would show.
        info.SetBindIp("stale");
        EXPECT_EQ(LoadSysParameter(*database_, local, info), "");
        EXPECT_EQ(info.GetLocalIp(), c.Ip) << c.Rows;
        EXPECT_EQ(info.GetSipPort(), c.Port) << c.Rows;
        EXPECT_EQ(info.GetBindIp(), c.Bind) << c.Rows;
    }
    // Without any local address there is nothing to fall back to: the address stays empty, and
    // this is not reported as an error.
    MiscellaneousInfo unchanged;
    unchanged.SetLocalIp("");
    EXPECT_EQ(LoadSysParameter(*database_, {}, unchanged), "");
    EXPECT_EQ(unchanged.GetLocalIp(), "");
    // The folder does not exist, so opening fails. The error text comes back and the address stays
    // unset, although a usable local list was passed.
    ConfigDatabase missing(folder_ + "nowhere/");
    EXPECT_EQ(LoadSysParameter(missing, local, unchanged), "Cannot open file error: unable to open database file");
    EXPECT_EQ(unchanged.GetLocalIp(), "");
    // A table that cannot be read: reported, and the start goes on as without a row.
    Sql("DROP TABLE SysParameter;");
    MiscellaneousInfo unread;
    // Set to something other than the default, so that 3092 below proves the load resets the port
    // even when the table cannot be read.
    unread.SetSipPort(5070);
    EXPECT_EQ(LoadSysParameter(*database_, local, unread), "get data error: no such table: SysParameter");
    EXPECT_EQ(unread.GetLocalIp(), "192.168.7.20");
    EXPECT_EQ(unread.GetSipPort(), 3092);
}

TEST_F(LoaderTest, SavingTheOwnAddressInsertsOrUpdatesAndUsesTheAddressAtOnce) {
    MiscellaneousInfo info;
    info.SetSipPort(3092);
    EXPECT_EQ(SaveSysParameter(*database_, "127.0.0.1", 5080, info), "");
    EXPECT_EQ(Sql("SELECT LocalIP, LocalPort FROM SysParameter"), "127.0.0.1|5080");
    // A second row shows how the update works: it is not tied to one row, so both rows hold the
    // new address and port afterwards.
    Sql("INSERT INTO SysParameter VALUES ('x', 1);");
    EXPECT_EQ(SaveSysParameter(*database_, "127.0.0.2", 5090, info), "");
    EXPECT_EQ(Sql("SELECT LocalIP || ':' || LocalPort FROM SysParameter"), "127.0.0.2:5090\n127.0.0.2:5090");
    EXPECT_EQ(info.GetLocalIp(), "127.0.0.2");
    EXPECT_EQ(info.GetSipPort(), 3092);  // the port takes effect at the next start
    EXPECT_EQ(info.GetBindIp(), "0.0.0.0");  // so do the sockets' address
}

TEST_F(LoaderTest, PbxAccountLoadsByPositionAndOlderClearPasswordsAreRewritten) {
    // The update needs the PBXInfo row that the fixture's database already has. Both passwords go
    // in as clear text, as an older row would hold them.
    Sql("UPDATE PBXInfo SET ServerIP='127.0.0.1', ServerPort=5062, UserName='801', UserPassword='pbx pw', "
        "UseState='true', IntervalTime=300, NoteText='n', IvrInspect='true', IvrPassword='4321', "
        "PromptMusic='/m/p.wav', EndMusic='/m/e.wav', Volume=44, DefaultVolume='false';");
    SharedPbxInfo shared;
    LoadPBXInfo(*database_, shared);
    const PBX_INFO info = shared.Get();
    EXPECT_EQ(info.ServerIP, "127.0.0.1");
    EXPECT_EQ(info.ServerPort, 5062);
    EXPECT_EQ(info.UserName, "801");
    EXPECT_TRUE(info.UseState);
    EXPECT_EQ(info.IntervalTime, 300);
    EXPECT_EQ(info.NoteText, "n");
    EXPECT_TRUE(info.IvrInspect);
    EXPECT_EQ(info.PromptMusic, "/m/p.wav");
    EXPECT_EQ(info.EndMusic, "/m/e.wav");
    EXPECT_EQ(info.Volume, 44);
    EXPECT_FALSE(info.DefaultVolume);

    const std::string storedPassword = Sql("SELECT UserPassword FROM PBXInfo");
    const std::string storedIvr = Sql("SELECT IvrPassword FROM PBXInfo");
    // The row and the record in memory must carry the same converted text. The two passwords are
    // converted differently: the account password can be turned back into "pbx pw", while the IVR
    // password can only be checked against a candidate.
    EXPECT_EQ(storedPassword, info.UserPassword);
    EXPECT_EQ(storedIvr, info.IvrPassword);
    EXPECT_EQ(UnprotectSecret(storedPassword).Text, "pbx pw");
    EXPECT_TRUE(VerifyPassword("4321", storedIvr).Matches);

    // The next start finds the new forms and writes nothing.
    LoadPBXInfo(*database_, shared);
    // The exact text is compared, not just the password behind it, so a second conversion of an
    // already converted value would be noticed.
    EXPECT_EQ(Sql("SELECT UserPassword FROM PBXInfo"), storedPassword);
    EXPECT_EQ(Sql("SELECT IvrPassword FROM PBXInfo"), storedIvr);
}

TEST_F(LoaderTest, AFailedRewriteOfTheOlderPbxPasswordsIsReportedAndTheLoadStands) {
    // The trigger refuses each later UPDATE but no SELECT, so reading succeeds and only the
    // rewrite fails. It has to be created after the UPDATE that prepares the row, which it would
    // otherwise refuse too.
    Sql("UPDATE PBXInfo SET ServerIP='127.0.0.1', UserName='801', UserPassword='pbx pw', IvrPassword='4321';"
        "CREATE TRIGGER keep BEFORE UPDATE ON PBXInfo BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END;");
    ReportErrorInfo info;
    info.SetDebugOutput(true);
    ReportErrorThread report;
    report.SetInfo(&info);
    CapturedLines captured;
    platform::SetDebugOutputSinkForTesting(&CaptureLine, &captured);
    SharedPbxInfo shared;
    LoadPBXInfo(*database_, shared, &report);
    // Taken off before the first ASSERT, because a failing ASSERT leaves the function at once and
    // the sink would keep a pointer to the dead local.
    platform::SetDebugOutputSinkForTesting(nullptr, nullptr);
    ASSERT_EQ(captured.Lines.size(), 1u);
    EXPECT_NE(captured.Lines[0].find(" fn:TMainForm::LoadPBXInfo LN:"), std::string::npos);
    EXPECT_NE(captured.Lines[0].find("write data error: disk I/O error"), std::string::npos);
    // This run uses the converted values; the row keeps the old ones for the next start.
    EXPECT_EQ(UnprotectSecret(shared.Get().UserPassword).Text, "pbx pw");
    EXPECT_EQ(Sql("SELECT UserPassword FROM PBXInfo"), "pbx pw");
}

TEST_F(LoaderTest, PbxPortsOutsideSixteenBitsAreNeverUsed) {
    // The rest of the account is filled in, so the port alone decides whether it counts as
    // complete.
    PBX_INFO info;
    info.UseState = true;
    info.ServerIP = "127.0.0.1";
    info.UserName = "801";
    info.UserPassword = "x";
    // The usable range is 1 to 65535, tested on both sides of each end. Cut to sixteen bits, 70000
    // would become 4464 and -5 would become 65531, both of which look like real ports, so the
    // check has to come before any narrowing.
    for (const auto& [port, usable] : std::vector<std::pair<std::int32_t, bool>>{
             {0, false}, {1, true}, {5060, true}, {65535, true}, {65536, false}, {70000, false}, {-5, false}}) {
        info.ServerPort = port;
        EXPECT_EQ(PbxAccountComplete(info), usable) << port;
        EXPECT_EQ(PbxServerPortValid(port), usable) << port;
    }
}

TEST_F(LoaderTest, PbxDefaultsStayWithoutARowOrWithNumbersThatAreNotNumbers) {
    // Neither 'abc' nor the empty text is a number, so the port stays at 5060 and the volume at 35
    // instead of turning into 0.
    Sql("UPDATE PBXInfo SET ServerPort='abc', UseState='TRUE', Volume='';");
    SharedPbxInfo shared;
    LoadPBXInfo(*database_, shared);
    EXPECT_EQ(shared.Get().ServerPort, 5060);
    EXPECT_EQ(shared.Get().Volume, 35);
    EXPECT_FALSE(shared.Get().UseState);  // only the exact text 'true'

    Sql("DELETE FROM PBXInfo;");
    // A fresh record, so the values checked below are the defaults and not left over from the load
    // above.
    SharedPbxInfo empty;
    LoadPBXInfo(*database_, empty);
    EXPECT_EQ(empty.Get().IntervalTime, 120);
    EXPECT_TRUE(empty.Get().DefaultVolume);
}

TEST_F(LoaderTest, PbxSaveStoresTheAccountAndInsertsTheRowWhenThereIsNone) {
    Sql("DELETE FROM PBXInfo;");
    SharedPbxInfo shared;
    // A state other than 0, so that the reset to 0 by the save can be seen further down.
    shared.SetRegisterState(2, "2024/03/01 10:00:00");
    PbxAccountInput input;
    input.ServerIP = "127.0.0.1";
    input.ServerPort = 5062;
    input.UserName = "801";
    input.UserPassword = "pbx pw";
    input.UseState = true;
    input.IntervalTime = 60;
    input.IvrInspect = true;
    input.IvrPassword = "1234";
    input.Volume = 20;
    input.DefaultVolume = false;
    const PbxSaveResult saved = SavePBXInfo(*database_, shared, input, 0);
    EXPECT_TRUE(saved.Saved);
    EXPECT_EQ(saved.Message, "Successfully modified.");
    // The count shows that exactly one row was inserted. The flags are stored as the texts 'true'
    // and 'false', the form the loader reads.
    EXPECT_EQ(Sql("SELECT count(*), ServerIP, ServerPort, UserName, UseState, IntervalTime, IvrInspect, Volume, "
                  "DefaultVolume FROM PBXInfo"),
              "1|127.0.0.1|5062|801|true|60|true|20|false");
    const PBX_INFO info = shared.Get();
    EXPECT_EQ(info.RegisterState, 0);
    EXPECT_EQ(UnprotectSecret(Sql("SELECT UserPassword FROM PBXInfo")).Text, "pbx pw");
    EXPECT_TRUE(VerifyPassword("1234", info.IvrPassword).Matches);
    EXPECT_TRUE(PbxAccountComplete(info));

    // An empty IVR field keeps the stored IVR password; the update changes the one row.
    const std::string ivr = Sql("SELECT IvrPassword FROM PBXInfo");
    input.IvrPassword.clear();
    input.UserPassword.clear();
    EXPECT_TRUE(SavePBXInfo(*database_, shared, input, 1).Saved);
    // The two empty fields are treated differently: the IVR password stays as it was, but the
    // empty account password is stored as empty, which is why nothing follows the last separator.
    // The count of 1 rules out a second insert.
    EXPECT_EQ(Sql("SELECT count(*), IvrPassword, UserPassword FROM PBXInfo"), "1|" + ivr + "|");
    EXPECT_FALSE(PbxAccountComplete(shared.Get()));

    // Both password fields are empty at this point, so the flag alone decides between the message
    // and acceptance.
    EXPECT_EQ(CheckPbxAccountInput(input, false, 0), "The Password is empty.Please enter a password.");
    EXPECT_EQ(CheckPbxAccountInput(input, true, 0), "");
    // One character that is not a digit is enough to refuse the IVR password, whatever the flag
    // allows for an empty one. The last argument of 1 selects the Chinese text, where 0 gave the
    // English one.
    input.IvrPassword = "12a";
    EXPECT_EQ(CheckPbxAccountInput(input, true, 1), "密碼只能是數字");

    ConfigDatabase missing(folder_ + "nowhere/");
    const PbxSaveResult failed = SavePBXInfo(missing, shared, input, 0);
    EXPECT_FALSE(failed.Saved);
    EXPECT_EQ(failed.Message, "Cannot open file error: unable to open database file");
}

// The writer gives both strings the same length, i % 40, so a reader that sees different lengths
// has caught parts of two records, such as five 'a' beside six 'b'. Lengths from 0 to 39 make the
// strings change their storage as well as their content.
TEST_F(LoaderTest, SharedPbxRecordIsNeverSeenHalfReplaced) {
    SharedPbxInfo shared;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const PBX_INFO seen = shared.Get();
            if (seen.ServerIP.size() != seen.UserName.size()) ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) {
        PBX_INFO next;
        next.ServerIP = std::string(static_cast<std::size_t>(i % 40), 'a');
        next.UserName = std::string(static_cast<std::size_t>(i % 40), 'b');
        shared.SetAccount(next);
    }
    // Must come before the join, since the reader only ends when it sees the flag. After the join
    // the count is final.
    stop = true;
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(LoaderTest, SystemLogRowsTakeOneReadingOfTheClockAndFailuresGoToTheErrorReport) {
    platform::ManualClock clock;
    // The last second of a day, where a date and a time taken from separate readings could belong
    // to different days.
    clock.SetLocal({.year = 2024, .month = 3, .day = 1, .hour = 23, .minute = 59, .second = 59});
    platform::ScopedClockOverride useClock(clock);
    ReportErrorInfo info;
    info.SetDebugOutput(true);
    ReportErrorThread report;
    report.SetInfo(&info);
    PendingRecords records(*database_);
    records.SetErrorReport(&report);

    WriteSystemLog(records, "", "Startup program.");
    // Both kinds of quotes must arrive unchanged. Pasted into SQL text, the apostrophe would end
    // the literal early.
    WriteSystemLog(records, "admin", "It's \"quoted\"");
    EXPECT_EQ(Sql("SELECT UserName || '|' || LogDate || '|' || LogTime || '|' || ContentText FROM SystemLogs "
                  "ORDER BY LogID"),
              "|2024/03/01|23:59:59|Startup program.\nadmin|2024/03/01|23:59:59|It's \"quoted\"");

    CapturedLines captured;
    platform::SetDebugOutputSinkForTesting(&CaptureLine, &captured);
    // Two different failures follow: here the database opens but the write fails, while the
    // missing folder below already fails on opening.
    Sql("DROP TABLE SystemLogs;");
    WriteSystemLog(records, "admin", "kept");
    WriteSystemLog(records, "admin", "kept behind it");
    ConfigDatabase missing(folder_ + "nowhere/");
    // A second object has its own stretch of failures and so reports its own line, which makes two
    // lines for three rows.
    PendingRecords missingRecords(missing);
    missingRecords.SetErrorReport(&report);
    WriteSystemLog(missingRecords, "admin", "kept too");
    platform::SetDebugOutputSinkForTesting(nullptr, nullptr);
    // One line for each stretch of failures, not one for each row; no row is dropped.
    ASSERT_EQ(captured.Lines.size(), 2u);
    EXPECT_NE(captured.Lines[0].find(" fn:TMainForm::WriteSystemLog LN:"), std::string::npos);
    EXPECT_NE(captured.Lines[0].find("write data error: no such table: SystemLogs"), std::string::npos);
    EXPECT_NE(captured.Lines[1].find("Cannot open file error: "), std::string::npos) << captured.Lines[1];
    EXPECT_EQ(records.Waiting(), 2u);
    EXPECT_EQ(missingRecords.Waiting(), 1u);
    // Both objects still hold rows here. Detaching them ends their use of the local report before
    // everything is destroyed.
    records.SetErrorReport(nullptr);
    missingRecords.SetErrorReport(nullptr);
}

}  // namespace
}  // namespace orvanta::test
