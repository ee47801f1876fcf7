// Station and ATA account helpers, the group membership rewrite and the operator
// accounts of the login, read back with the sqlite3 shell.
#include "orvanta/store/accounts.h"

#include <gtest/gtest.h>

#include <set>

#include "orvanta/store/credentials.h"
#include "orvanta/store/users.h"
#include "store_fixture.h"

namespace orvanta::test {
namespace {

using AccountTest = UpgradedDatabaseTest;

// The proposal is the highest number of both tables plus one, moved past the group ids. Account
// numbers are stored as text, so the rows cover the cases where text order and number order
// differ.
TEST_F(AccountTest, NextAccountNumberIsOneAboveTheHighestOfBothTablesComparedAsNumbers) {
    struct Case {
        std::vector<std::string> Stations;  // CustomerNO values of DeviceLists
        std::vector<std::string> Atas;      // and of AtaList
        // Empty when neither table holds a number, since there is nothing to count up from.
        const char* Expected;
    };
    // In the "9" and "10" row the highest is 10, and 11 to 16 are taken by groups, so 17 is the
    // first free number. The last row goes beyond 64 bits as well, so the sum must not pass
    // through a machine integer.
    const Case cases[] = {
        {{}, {}, ""},
        {{"20003"}, {"20007"}, "20008"},
        {{"20009"}, {"20003"}, "20010"},
        {{"9"}, {"10"}, "17"},                 // 10 and up to 16 are group ids
        {{"99"}, {"100"}, "101"},              // as texts "99" would be the highest
        {{"Lobby", "20001"}, {}, "20002"},     // a name typed as a number is passed over
        {{"Lobby"}, {}, ""},
        {{"0020005"}, {}, "20006"},            // no leading zeros in the proposal
        {{"99999999999999999999"}, {}, "100000000000000000000"},  // beyond 32 bits
    };
    for (const Case& c : cases) {
        // Both tables are emptied first, so no row sees the accounts of the one before it.
        std::string sql = "DELETE FROM DeviceLists; DELETE FROM AtaList;";
        for (const std::string& no : c.Stations) sql += "INSERT INTO DeviceLists (CustomerNO) VALUES ('" + no + "');";
        for (const std::string& no : c.Atas) sql += "INSERT INTO AtaList (CustomerNO) VALUES ('" + no + "');";
        Sql(sql);
        const NextCustomerNo next = GetNextCustomerNo(*database_);
        EXPECT_EQ(next.Number, c.Expected) << sql;
        // An empty proposal is not a failure, so the message stays empty in the rows without a
        // number too.
        EXPECT_EQ(next.Message, "");
    }
    // This comes last because the lookup needs both tables: one missing table fails it even if the
    // other is there.
    Sql("DROP TABLE AtaList;");
    EXPECT_EQ(GetNextCustomerNo(*database_).Message, "get data error: no such table: AtaList");
}

// The first failing check gives the message: empty ID, then digits, then group id, then password.
TEST_F(AccountTest, AccountChecksRunInOrderAndRefuseGroupIds) {
    struct Case {
        const char* LoginId;
        const char* Password;
        const char* English;
    };
    // The order shows in "12a" with no password, which is refused for its letter. "005" passes the
    // group check, because ids are compared as text and "005" is not "05", and only then fails on
    // its empty password.
    const Case cases[] = {
        {"", "", "Login ID is empty."},
        {"12a", "", "Only numbers are allowed in the Login ID. "},
        {"05", "pw", "The Login ID should not same with the Group ID.Please give at least three numbers."},
        {"16", "pw", "The Login ID should not same with the Group ID.Please give at least three numbers."},
        {"005", "", "Password is empty."},
        {"5", "pw", ""},
        {"20001", "pw", ""},
    };
    // The last argument is the language, 0 for English and 1 for Chinese.
    for (const Case& c : cases) EXPECT_EQ(CheckNewAccount(*database_, c.LoginId, c.Password, 0), c.English) << c.LoginId;
    EXPECT_EQ(CheckNewAccount(*database_, "12a", "", 1), "帳號只能是數字");
    EXPECT_TRUE(GroupIdExists(*database_, "01"));
    EXPECT_FALSE(GroupIdExists(*database_, "1"));
    // The folder does not exist, so the database cannot be opened. The answer is then false as
    // well, the same as for an id that is not there.
    ConfigDatabase missing(folder_ + "nowhere/");
    EXPECT_FALSE(GroupIdExists(missing, "01"));
}

TEST_F(AccountTest, GeneratedPasswordsUseOnlyTheUnambiguousAlphabet) {
    std::set<char> seen;
    // 300 passwords of 8 characters are 2400 draws, enough for each of the 54 characters to turn
    // up if they are drawn evenly.
    for (int i = 0; i < 300; ++i) {
        const std::string pw = GenerateAccountPassword();
        ASSERT_EQ(pw.size(), 8u);
        seen.insert(pw.begin(), pw.end());
    }
    // 26 small letters, 26 capitals and 10 digits are 62; without the eight look-alikes below, 54
    // remain.
    EXPECT_EQ(seen.size(), 54u);
    for (char banned : std::string("01ilo ILO")) EXPECT_EQ(seen.count(banned), 0u) << banned;
}

TEST_F(AccountTest, MembershipIsRewrittenWholeOrNotAtAll) {
    // The members are given unsorted on purpose: the rowid order read back below must be the order
    // of the list.
    EXPECT_EQ(WriteGroupMembers(*database_, "03", {"20005", "20001", "20003"}), "");
    Sql("INSERT INTO DeviceGroup VALUES ('04', '20001');");
    EXPECT_EQ(Sql("SELECT group_concat(CustomerNO, ',') FROM (SELECT CustomerNO FROM DeviceGroup WHERE GroupID='03' "
                  "ORDER BY rowid)"),
              "20005,20001,20003");
    // Only group 03 is replaced. Its new row gets a higher rowid than the row of group 04, so 04
    // is listed first.
    EXPECT_EQ(WriteGroupMembers(*database_, "03", {"20003"}), "");
    EXPECT_EQ(Sql("SELECT GroupID || ':' || CustomerNO FROM DeviceGroup ORDER BY rowid"), "04:20001\n03:20003");

    // An insert refused half-way leaves the old membership in place and says why.
    Sql("CREATE TRIGGER refuse BEFORE INSERT ON DeviceGroup WHEN NEW.CustomerNO='bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused member'); END;");
    // 20007 is accepted before 'bad' is refused, so both that insert and the removal of the old
    // members have to be undone for 20003 to remain.
    EXPECT_EQ(WriteGroupMembers(*database_, "03", {"20007", "bad", "20008"}), "write data error: refused member");
    EXPECT_EQ(Sql("SELECT group_concat(CustomerNO, ',') FROM DeviceGroup WHERE GroupID='03'"), "20003");

    // Starts at -1 so that a count that was never set cannot pass.
    std::int32_t count = -1;
    Sql("INSERT INTO DeviceLists (CustomerNO) VALUES ('20001'), ('20002');");
    LoadDeviceLists(*database_, count);
    EXPECT_EQ(count, 2);
}

TEST_F(AccountTest, LoginFindsEnabledAccountsAndRewritesTheOlderPasswordForm) {
    Sql("INSERT INTO SysUserInfo VALUES ('op', 'Operator', 'b3BwdzE=', 1, 'true', '');"  // Base64 of "oppw1"
        "INSERT INTO SysUserInfo VALUES ('off', 'Disabled', '" + CheapHash("x") + "', 0, 'false', '');");
    // This account is not inserted above; it comes with the database of the fixture.
    LoginAccount admin = FindLoginAccount(*database_, "admin", "secret");
    EXPECT_EQ(admin.Result, LoginAccount::Status::Found);
    EXPECT_EQ(admin.UserGroup, 0);
    EXPECT_EQ(FindLoginAccount(*database_, "admin", "Secret").Result, LoginAccount::Status::NotFound);
    // The password is right here, so it is the disabled state alone that refuses the login. The
    // caller gets the same result as for a wrong password.
    EXPECT_EQ(FindLoginAccount(*database_, "off", "x").Result, LoginAccount::Status::NotFound);
    EXPECT_EQ(FindLoginAccount(*database_, "admin' OR '1'='1", "secret").Result, LoginAccount::Status::NotFound);

    const LoginAccount op = FindLoginAccount(*database_, "op", "oppw1");
    EXPECT_EQ(op.Result, LoginAccount::Status::Found);
    EXPECT_EQ(op.UserGroup, 1);
    // The login itself replaced the stored Base64 text, so the new form can be read back without a
    // further call.
    const std::string rewritten = Sql("SELECT UserPassword FROM SysUserInfo WHERE UserID='op'");
    // rfind from position 0 can match only at the start, which makes this a "starts with" test.
    EXPECT_EQ(rewritten.rfind("$pbkdf2-sha256$", 0), 0u);
    EXPECT_TRUE(VerifyPassword("oppw1", rewritten).Matches);

    const PasswordChange change = ChangeUserPassword(*database_, "op", "n3w", 1);
    EXPECT_TRUE(change.Changed);
    EXPECT_EQ(change.Message, "密碼變更成功");
    EXPECT_TRUE(VerifyPassword("n3w", Sql("SELECT UserPassword FROM SysUserInfo WHERE UserID='op'")).Matches);

    ConfigDatabase missing(folder_ + "nowhere/");
    // A database that cannot be opened is Failed and not NotFound, so it is not mistaken for a
    // wrong password.
    const LoginAccount failed = FindLoginAccount(missing, "admin", "secret");
    EXPECT_EQ(failed.Result, LoginAccount::Status::Failed);
    EXPECT_EQ(failed.Message, "Cannot open file error: unable to open database file");
}

// The rewrite is a side step of the login: when it fails, the account is still Found and the
// reason comes back in RewriteError.
TEST_F(AccountTest, ALoginWithTheOlderPasswordFormStandsWhenItsRewriteFailsAndSaysWhy) {
    Sql("INSERT INTO SysUserInfo VALUES ('op', 'Operator', 'b3BwdzE=', 1, 'true', '');"
        "CREATE TRIGGER keep BEFORE UPDATE ON SysUserInfo BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END;");
    const LoginAccount op = FindLoginAccount(*database_, "op", "oppw1");
    EXPECT_EQ(op.Result, LoginAccount::Status::Found);
    EXPECT_EQ(op.RewriteError, "write data error: disk I/O error");
    // The older form is still stored, so the same password keeps working.
    EXPECT_EQ(Sql("SELECT UserPassword FROM SysUserInfo WHERE UserID='op'"), "b3BwdzE=");
    // The trigger refuses an update of any row, so an empty error shows that no update was tried
    // for this account.
    EXPECT_EQ(FindLoginAccount(*database_, "admin", "secret").RewriteError, "") << "nothing to rewrite";
}

}  // namespace
}  // namespace orvanta::test
