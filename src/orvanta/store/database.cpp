#include "orvanta/store/database.h"

#include <sqlite3.h>

namespace orvanta {
namespace {

// Another process (an operator's sqlite3 shell, a backup) may hold the file briefly.
constexpr int kBusyTimeoutMs = 3000;

class Statement {
public:
    Statement(sqlite3* db, std::string_view sql, const char** tail = nullptr) {
        const char* end = nullptr;
        rc_ = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, &end);
        if (tail != nullptr) *tail = end;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Prepared() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* Get() const { return stmt_; }

    bool Bind(std::span<const SqlValue> values) {
        if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(stmt_)) return false;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            int rc = SQLITE_OK;
            if (const auto* n = std::get_if<std::int64_t>(&values[i])) {
                rc = sqlite3_bind_int64(stmt_, index, *n);
            } else if (const auto* t = std::get_if<std::string>(&values[i])) {
                rc = sqlite3_bind_text(stmt_, index, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
            } else {
                rc = sqlite3_bind_null(stmt_, index);
            }
            if (rc != SQLITE_OK) return false;
        }
        return true;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_ERROR;
};

}  // namespace

std::string ColumnText(const SqlRow& row, std::size_t column) {
    return column < row.size() && row[column] ? *row[column] : std::string();
}

SqliteConnection::~SqliteConnection() { Close(); }

bool SqliteConnection::Open(const std::string& fileName, OpenMode mode) {
    Close();
    error_.clear();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::CreateIfMissing) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(fileName.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    return true;
}

void SqliteConnection::Close() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
}

bool SqliteConnection::Fail() {
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : "database not open";
    return false;
}

bool SqliteConnection::Execute(std::string_view sql, std::span<const SqlValue> values) {
    std::vector<SqlRow> ignored;
    return Query(sql, values, ignored);
}

bool SqliteConnection::Execute(std::string_view sql, std::initializer_list<SqlValue> values) {
    return Execute(sql, std::span<const SqlValue>(values.begin(), values.size()));
}

bool SqliteConnection::Query(std::string_view sql, std::initializer_list<SqlValue> values,
                             std::vector<SqlRow>& rows) {
    return Query(sql, std::span<const SqlValue>(values.begin(), values.size()), rows);
}

bool SqliteConnection::Query(std::string_view sql, std::span<const SqlValue> values, std::vector<SqlRow>& rows) {
    if (db_ == nullptr) return Fail();
    Statement statement(db_, sql);
    if (!statement.Prepared()) return Fail();
    if (statement.Get() == nullptr) return true;  // only blanks or a comment
    if (!statement.Bind(values)) {
        error_ = "wrong number of values for the statement";
        return false;
    }
    for (;;) {
        const int rc = sqlite3_step(statement.Get());
        if (rc == SQLITE_DONE) return true;
        if (rc != SQLITE_ROW) return Fail();
        const int count = sqlite3_column_count(statement.Get());
        SqlRow row;
        row.reserve(static_cast<std::size_t>(count));
        for (int c = 0; c < count; ++c) {
            const auto* text = sqlite3_column_text(statement.Get(), c);
            if (text == nullptr) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(sqlite3_column_bytes(statement.Get(), c))));
            }
        }
        rows.push_back(std::move(row));
    }
}

bool SqliteConnection::ExecuteScript(std::string_view sql) {
    if (db_ == nullptr) return Fail();
    while (!sql.empty()) {
        const char* tail = nullptr;
        Statement statement(db_, sql, &tail);
        if (!statement.Prepared()) return Fail();
        if (statement.Get() != nullptr) {
            int rc = SQLITE_ROW;
            while (rc == SQLITE_ROW) rc = sqlite3_step(statement.Get());
            if (rc != SQLITE_DONE) return Fail();
        }
        if (tail == nullptr) break;
        sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    }
    return true;
}

std::int64_t SqliteConnection::Changes() const { return db_ != nullptr ? sqlite3_changes64(db_) : 0; }

ConfigDatabase::ConfigDatabase(std::string programFolder)
    : programFolder_(std::move(programFolder)), fileName_(programFolder_ + std::string(kFileName)) {}

DatabaseAccess::DatabaseAccess(ConfigDatabase& database) : lock_(database.Lock()) {
    connection_.Open(database.FileName());
}

DatabaseAccess::~DatabaseAccess() { connection_.Close(); }

std::string DatabaseAccess::OpenErrorMessage() const {
    return std::string(kOpenErrorText) + connection_.ErrorText();
}

std::string DatabaseAccess::ErrorMessage(std::string_view prefix) const {
    return std::string(prefix) + connection_.ErrorText();
}

}  // namespace orvanta
