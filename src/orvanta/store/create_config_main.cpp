// orvanta-create-config <program folder>
//
// Creates the first "Config.a" of a program folder: the shipped tables, the sixteen
// groups and the administrator "admin". The administrator's password is chosen now:
// taken from ORVANTA_ADMIN_PASSWORD when that is set, otherwise asked for on the
// terminal (an empty answer draws one), otherwise drawn at random; a drawn password is
// printed once and stored nowhere but as its salted hash.
#include <cstdlib>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "orvanta/store/accounts.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "orvanta/store/schema.h"
#include "platform/files.h"

namespace {

// One line from the terminal without echo.
bool ReadHidden(const char* prompt, std::string& line) {
    std::cout << prompt << std::flush;
    termios saved{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cout << '\n';
    return ok;
}

// Empty when the operator wants a password drawn; nothing when input ended.
bool AskPassword(std::string& password) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string again;
        if (!ReadHidden("Password for the administrator \"admin\" (Enter alone draws one): ", password)) return false;
        if (password.empty()) return true;
        if (!ReadHidden("The same password again: ", again)) return false;
        if (again == password) return true;
        std::cout << "The two entries differ.\n";
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: orvanta-create-config <program folder>\n";
        return 2;
    }
    const std::string folder = platform::WithTrailingSlash(argv[1]);
    const orvanta::ConfigDatabase database(folder);
    if (platform::FileExists(database.FileName())) {
        std::cout << database.FileName() << " exists already; nothing was changed.\n";
        return 0;
    }
    if (!platform::DirectoryExists(folder)) {
        std::cerr << "The program folder " << folder << " does not exist.\n";
        return 1;
    }

    std::string password;
    bool drawn = false;
    const char* fromEnvironment = std::getenv("ORVANTA_ADMIN_PASSWORD");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        password = fromEnvironment;
    } else if (::isatty(STDIN_FILENO) && !AskPassword(password)) {
        std::cerr << "No password was chosen; nothing was created.\n";
        return 1;
    }
    if (password.empty()) {
        password = orvanta::GenerateAccountPassword() + orvanta::GenerateAccountPassword();
        drawn = true;
    }

    std::string error;
    if (!orvanta::CreateConfigDatabase(database.FileName(), orvanta::HashPassword(password), error)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::cout << "Created " << database.FileName() << " with the administrator \"admin\".\n";
    if (drawn) {
        std::cout << "The administrator's password, shown only this once: " << password << '\n';
    }
    return 0;
}
