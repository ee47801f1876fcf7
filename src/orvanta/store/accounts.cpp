/*
 * Works out account numbers, passwords and checks for new accounts, and reads or rewrites the
 * related tables. Each function that needs the database opens its own DatabaseAccess and handles a
 * failed open itself, so no state is shared between calls. Account numbers stay digit strings
 * throughout; comparing and adding one are done on the text, so their length is not bound by an
 * integer type.
 */
#include "orvanta/store/accounts.h"

#include <set>

#include "orvanta/runtime/helpers.h"
#include "orvanta/store/store_texts.h"
#include "platform/random.h"

namespace orvanta {
namespace {

// Keeps the last digit, so "000" becomes "0" and not an empty text, which GetNextCustomerNo reads
// as "none found".
std::string_view WithoutLeadingZeros(std::string_view digits) {
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    return digits;
}

// Both texts are digits without leading zeros.
bool NumberLess(std::string_view a, std::string_view b) {
    // Without leading zeros the longer number is the larger, so "999" is below "1000"; at equal
    // length text order is number order.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Adds one with carry from the right: "1299" becomes "1300". When each digit was 9, the loop runs
// out and a 1 goes in front: "999" turns to "000", then "1000".
std::string Increment(std::string digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
}

}  // namespace

NextCustomerNo GetNextCustomerNo(ConfigDatabase& database) {
    NextCustomerNo result;
    DatabaseAccess db(database);
    if (!db.IsOpen()) return result;
    std::vector<SqlRow> rows;
    if (!db->Query("SELECT CustomerNO FROM DeviceLists UNION ALL SELECT CustomerNO FROM AtaList", {}, rows)) {
        result.Message = db.ErrorMessage(kGetDataErrorText);
        return result;
    }
    std::string highest;
    for (const SqlRow& row : rows) {
        const std::string value = ColumnText(row, 0);
        if (value.empty() || !IsAllDigits(value)) continue;
        const std::string_view number = WithoutLeadingZeros(value);
        // Copied into a string because number points into value, which ends with this pass of the
        // loop.
        if (highest.empty() || NumberLess(highest, number)) highest = std::string(number);
    }
    if (highest.empty()) return result;

    std::vector<SqlRow> groups;
    std::set<std::string> groupIds;
    if (db->Query("SELECT GroupID FROM GroupInfo", {}, groups)) {
        for (const SqlRow& row : groups) groupIds.insert(ColumnText(row, 0));
    }
    // With 20009 as the highest and groups 20010 and 20011, the result is 20012. The loop ends
    // because next keeps growing and the set is finite.
    std::string next = Increment(highest);
    while (groupIds.count(next) != 0) next = Increment(next);
    result.Number = next;
    return result;
}

bool GroupIdExists(ConfigDatabase& database, std::string_view customerNo) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return false;
    std::vector<SqlRow> rows;
    return db->Query("SELECT GroupID FROM GroupInfo WHERE GroupID=?", {SqlText(customerNo)}, rows) && !rows.empty();
}

std::string GenerateAccountPassword() {
    static constexpr std::string_view kAlphabet = "23456789abcdefghjkmnpqrstuvwxyzABCDEFGHJKMNPQRSTUVWXYZ";
    // 8 digits, 23 small and 23 capital letters; a change to the alphabet stops the build until
    // this count is changed too.
    static_assert(kAlphabet.size() == 54);
    std::string password;
    for (int i = 0; i < 8; ++i) password += kAlphabet[platform::RandomBelow(static_cast<std::uint32_t>(kAlphabet.size()))];
    return password;
}

std::string CheckNewAccount(ConfigDatabase& database, std::string_view loginId, std::string_view password,
                            std::int32_t languageIndex) {
    // The cheap tests on the login ID come before the group query, so an empty or non-digit ID
    // never reaches the database.
    if (loginId.empty()) return PickText(texts::kLoginIdEmpty, languageIndex);
    if (!IsAllDigits(loginId)) return PickText(texts::kLoginIdDigitsOnly, languageIndex);
    if (GroupIdExists(database, loginId)) return PickText(texts::kLoginIdIsGroupId, languageIndex);
    if (password.empty()) return PickText(texts::kPasswordEmpty, languageIndex);
    return {};
}

std::string WriteGroupMembers(ConfigDatabase& database, std::string_view groupId,
                              const std::vector<std::string>& customerNos) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return db.OpenErrorMessage();
    // BEGIN IMMEDIATE takes the write lock at once, so a competing writer shows up here and not
    // halfway through. After the first failure, ok skips the remaining statements. An empty list
    // just deletes the members and commits.
    bool ok = db->Execute("BEGIN IMMEDIATE") &&
              db->Execute("DELETE FROM DeviceGroup WHERE GroupID=?", {SqlText(groupId)});
    for (std::size_t i = 0; ok && i < customerNos.size(); ++i) {
        ok = db->Execute("INSERT INTO DeviceGroup (GroupID, CustomerNO) VALUES (?, ?)",
                         {SqlText(groupId), SqlText(customerNos[i])});
    }
    ok = ok && db->Execute("COMMIT");
    if (ok) return {};
    // Read before ROLLBACK, which could replace the error text. ROLLBACK also runs when BEGIN
    // itself failed; its result is ignored.
    std::string message = db.ErrorMessage(kWriteDataErrorText);
    db->Execute("ROLLBACK");
    return message;
}

void LoadDeviceLists(ConfigDatabase& database, std::int32_t& stationCount) {
    DatabaseAccess db(database);
    if (!db.IsOpen()) return;
    std::vector<SqlRow> rows;
    if (db->Query("SELECT COUNT(*) FROM DeviceLists", {}, rows) && !rows.empty()) {
        // COUNT(*) gives a row even for an empty table, so zero stations are stored as 0.
        stationCount = static_cast<std::int32_t>(std::stoll(ColumnText(rows.front(), 0)));
    }
}

}  // namespace orvanta
