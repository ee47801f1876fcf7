// Shared by the storage tests: a temporary program folder, a key store redirected into
// it, databases made from the shipped tables, and independent readers (the sqlite3
// shell, a plain read of a file).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <openssl/evp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "orvanta/store/base64.h"
#include "orvanta/store/database.h"
#include "orvanta/store/schema.h"
#include "orvanta/store/schema_upgrades.h"
#include "support/temp_dir.h"

namespace orvanta::test {

using testsupport::ReadFileBytes;

inline void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Runs a program with arguments (no shell) and returns its standard output; `stdinText`
// is fed to its standard input, `env` entries ("NAME=value") are added to the environment.
inline std::string RunProgram(const std::vector<std::string>& argv, int* exitCode = nullptr,
                              const std::vector<std::string>& env = {}, const std::string& stdinText = "") {
    int out[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(in[1]);
        ::close(out[0]);
        ::close(out[1]);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (!stdinText.empty()) {
        [[maybe_unused]] const ssize_t written = ::write(in[1], stdinText.data(), stdinText.size());
    }
    ::close(in[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (exitCode != nullptr) *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// The sqlite3 shell's answer to one statement: rows as lines, columns joined by '|',
// without the final line break. Like any other reader it waits while the program holds
// the database locked for a moment.
inline std::string Sqlite(const std::string& dbFile, const std::string& sql) {
    int code = 0;
    std::string out = RunProgram({"sqlite3", "-batch", "-noheader", "-cmd", ".timeout 5000", dbFile, sql}, &code);
    EXPECT_EQ(code, 0) << "sqlite3 failed on: " << sql;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Another process holding a lock on a database: the sqlite3 shell in a transaction
// begun with `begin` ("BEGIN IMMEDIATE", "BEGIN EXCLUSIVE"), until Release or the end of
// the object.
class ShellLock {
public:
    ShellLock(const std::string& dbFile, const std::string& begin) {
        int in[2];
        int out[2];
        // Close-on-exec: a program the test starts later must not keep the shell's input
        // open, or the shell never sees its end.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
            ::execlp("sqlite3", "sqlite3", "-batch", dbFile.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        const std::string script = begin + ";\nSELECT 'locked';\n";
        [[maybe_unused]] const ssize_t written = ::write(stdin_, script.data(), script.size());
        // Held once the shell has answered after its BEGIN.
        std::string said;
        char buf[64];
        ssize_t n;
        while (said.find("locked") == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0) {
            said.append(buf, static_cast<std::size_t>(n));
        }
        ::close(out[0]);
        held_ = said.find("locked") != std::string::npos;
    }
    ~ShellLock() { Release(); }
    ShellLock(const ShellLock&) = delete;
    ShellLock& operator=(const ShellLock&) = delete;

    bool Held() const { return held_; }
    // Ends the shell (its transaction is rolled back) and waits for it.
    void Release() {
        if (stdin_ >= 0) ::close(stdin_);
        stdin_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        held_ = false;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool held_ = false;
};

// A stored password hash in the program's form, made here with OpenSSL directly and a low
// work factor, so fixtures are fast and the format is checked by an independent writer.
inline std::string CheapHash(const std::string& password) {
    const std::string salt = "0123456789abcdef";
    unsigned char dk[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), 1000,
                      EVP_sha256(), sizeof dk, dk);
    return "$pbkdf2-sha256$1000$" + Base64Encode(salt) + "$" +
           Base64Encode(std::string(reinterpret_cast<const char*>(dk), sizeof dk));
}

// A temporary program folder with its own key store folder (XDG_CONFIG_HOME).
class ProgramFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        root_ = temp_.path();
        folder_ = root_ + "/program/";
        configHome_ = root_ + "/config";
        ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
        previousXdg_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
    }

    void TearDown() override {
        if (previousXdg_.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", previousXdg_.c_str(), 1);
        }
    }

    // "Config.a" from the shipped tables, administrator password "secret".
    void CreateShippedDatabase() {
        std::string error;
        ASSERT_TRUE(CreateConfigDatabase(DbFile(), CheapHash("secret"), error)) << error;
    }

    std::string DbFile() const { return folder_ + "Config.a"; }
    std::string Sql(const std::string& sql) const { return Sqlite(DbFile(), sql); }

    testsupport::TempDir temp_;
    std::string root_;
    std::string folder_;
    std::string configHome_;
    std::string previousXdg_;
};

// A shipped database brought to the current layout by the start-up upgrades.
class UpgradedDatabaseTest : public ProgramFolderTest {
protected:
    void SetUp() override;
    std::optional<ConfigDatabase> database_;
};

inline void UpgradedDatabaseTest::SetUp() {
    ProgramFolderTest::SetUp();
    CreateShippedDatabase();
    database_.emplace(folder_);
    ASSERT_TRUE(RunSchemaUpgrades(*database_));
}

}  // namespace orvanta::test
