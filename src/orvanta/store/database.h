// The database layer of "Config.a": one SQLite connection per access, every statement
// prepared with its values bound, and the one lock every thread holds from the open to
// the close of each access.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace orvanta {

// Prefixes of the messages a failed access leaves for the operator, followed by the
// database's own error text.
inline constexpr std::string_view kOpenErrorText = "Cannot open file error: ";
inline constexpr std::string_view kGetDataErrorText = "get data error: ";
inline constexpr std::string_view kWriteDataErrorText = "write data error: ";

// A bound value: NULL, a whole number or a text (texts are always bound as texts).
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string>;
// One result row, every column as its text (numbers in decimal); NULL is nothing.
using SqlRow = std::vector<std::optional<std::string>>;

inline SqlValue SqlText(std::string_view text) { return SqlValue(std::string(text)); }
inline SqlValue SqlInt(std::int64_t value) { return SqlValue(value); }

// The column's text, or the empty text for NULL and for a column the row does not have.
std::string ColumnText(const SqlRow& row, std::size_t column);

class SqliteConnection {
public:
    enum class OpenMode { ExistingOnly, CreateIfMissing };

    SqliteConnection() = default;
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // False when the file does not open; ErrorText() says why.
    bool Open(const std::string& fileName, OpenMode mode = OpenMode::ExistingOnly);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }

    // One statement; false on failure (ErrorText() says why).
    bool Execute(std::string_view sql, std::span<const SqlValue> values = {});
    bool Execute(std::string_view sql, std::initializer_list<SqlValue> values);
    // One statement that returns rows, appended to `rows`.
    bool Query(std::string_view sql, std::span<const SqlValue> values, std::vector<SqlRow>& rows);
    bool Query(std::string_view sql, std::initializer_list<SqlValue> values, std::vector<SqlRow>& rows);
    // Statements separated by ';' without values (the shipped schema).
    bool ExecuteScript(std::string_view sql);

    // Rows changed by the last statement.
    std::int64_t Changes() const;
    // The error text of the last failure.
    const std::string& ErrorText() const { return error_; }

private:
    bool Fail();

    sqlite3* db_ = nullptr;
    std::string error_;
};

// The lock held around every access to "Config.a". The thread that holds it may take it
// again: a page reloads its grid, and the login writes its system-log row, while an
// operation that already holds it is still open.
class DatabaseLock {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    void lock() { mutex_.lock(); }
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

// "Config.a" in the program folder, with its lock. Owned by the console and shared by
// every thread that uses the database.
class ConfigDatabase {
public:
    static constexpr std::string_view kFileName = "Config.a";

    // `programFolder` ends with '/'.
    explicit ConfigDatabase(std::string programFolder);

    const std::string& ProgramFolder() const { return programFolder_; }
    const std::string& FileName() const { return fileName_; }
    DatabaseLock& Lock() { return lock_; }

private:
    std::string programFolder_;
    std::string fileName_;
    DatabaseLock lock_;
};

// One access: enters the lock and opens the database; the destructor closes it and
// leaves the lock, on every path. The file is never created here: a missing "Config.a"
// is an open failure.
class DatabaseAccess {
public:
    explicit DatabaseAccess(ConfigDatabase& database);
    ~DatabaseAccess();
    DatabaseAccess(const DatabaseAccess&) = delete;
    DatabaseAccess& operator=(const DatabaseAccess&) = delete;

    bool IsOpen() const { return connection_.IsOpen(); }
    SqliteConnection& Connection() { return connection_; }
    SqliteConnection* operator->() { return &connection_; }

    // "Cannot open file error: " and the reason the open failed.
    std::string OpenErrorMessage() const;
    // The prefix followed by the error text of the last failed statement.
    std::string ErrorMessage(std::string_view prefix) const;

private:
    std::lock_guard<DatabaseLock> lock_;
    SqliteConnection connection_;
};

}  // namespace orvanta
