// orvanta-create-config [--sip-address ADDRESS] [--sip-port PORT] <program folder>
// orvanta-create-config --reset-password [--user USER ID] <program folder>
//
// Creates the first "Config.a" of a program folder: the shipped tables, the sixteen
// groups and the administrator "admin", with the folder "Logs" beside it. The
// administrator's password is chosen now: taken from ORVANTA_ADMIN_PASSWORD when that is
// set, otherwise asked for on the terminal (an empty answer draws one), otherwise drawn at
// random; a drawn password is printed once and stored nowhere but as its salted hash.
//
// The system's own SIP address and port (the SysParameter row) may be chosen now too:
// from the options, or from ORVANTA_SIP_ADDRESS and ORVANTA_SIP_PORT (an option wins).
// Without them the table stays empty and the program takes port 3092 on every address.
//
// --reset-password gives an administrator ("admin" unless --user names another) of an
// existing "Config.a" a new password, chosen the same way, while no program has the
// database open.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "orvanta/store/accounts.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"
#include "orvanta/store/password_reset.h"
#include "orvanta/store/schema.h"
#include "orvanta/store/sys_parameter.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "platform/local_addresses.h"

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
bool AskPassword(const std::string& userId, std::string& password) {
    const std::string prompt = "Password for the administrator \"" + userId + "\" (Enter alone draws one): ";
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string again;
        if (!ReadHidden(prompt.c_str(), password)) return false;
        if (password.empty()) return true;
        if (!ReadHidden("The same password again: ", again)) return false;
        if (again == password) return true;
        std::cout << "The two entries differ.\n";
    }
    return false;
}

// The password to store: from the environment, the terminal or drawn. False when the
// operator chose none.
bool ChoosePassword(const std::string& userId, std::string& password, bool& drawn) {
    const char* fromEnvironment = std::getenv("ORVANTA_ADMIN_PASSWORD");
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') {
        password = fromEnvironment;
    } else if (::isatty(STDIN_FILENO) && !AskPassword(userId, password)) {
        return false;
    }
    drawn = password.empty();
    if (drawn) password = orvanta::GenerateAccountPassword() + orvanta::GenerateAccountPassword();
    return true;
}

constexpr const char* kUsage =
    "usage: orvanta-create-config [--sip-address ADDRESS] [--sip-port PORT] <program folder>\n"
    "       orvanta-create-config --reset-password [--user USER_ID] <program folder>\n"
    "  --sip-address     the system's own IPv4 address (also ORVANTA_SIP_ADDRESS); the SIP socket and\n"
    "                    the media sockets bind it when it is one of this PC's addresses\n"
    "  --sip-port        its SIP port, 3092 unless given, 0 for any free port (also ORVANTA_SIP_PORT)\n"
    "  --reset-password  a new password for an administrator of the existing \"Config.a\" (Orvanta\n"
    "                    stopped), from ORVANTA_ADMIN_PASSWORD, the terminal, or drawn and printed\n"
    "  --user            that administrator's user ID, \"admin\" unless given\n";

struct Arguments {
    std::string Folder;
    std::optional<std::string> Address;
    std::optional<std::string> Port;
    bool ResetPassword = false;
    std::optional<std::string> User;
};

std::optional<std::string> FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

bool ParseArguments(int argc, char** argv, Arguments& arguments) {
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if ((argument == "--sip-address" || argument == "--sip-port") && i + 1 < argc) {
            (argument == "--sip-address" ? arguments.Address : arguments.Port) = std::string(argv[++i]);
        } else if (argument == "--user" && i + 1 < argc) {
            arguments.User = std::string(argv[++i]);
        } else if (argument == "--reset-password") {
            arguments.ResetPassword = true;
        } else if (argument.starts_with("-")) {
            return false;
        } else {
            folders.emplace_back(argument);
        }
    }
    if (folders.size() != 1) return false;
    arguments.Folder = folders.front();
    // A reset changes a password and nothing else; a new database has only "admin".
    if (arguments.ResetPassword) return !arguments.Address && !arguments.Port;
    if (arguments.User) return false;
    if (!arguments.Address) arguments.Address = FromEnvironment("ORVANTA_SIP_ADDRESS");
    if (!arguments.Port) arguments.Port = FromEnvironment("ORVANTA_SIP_PORT");
    return true;
}

// The SysParameter row to store, none when neither was given; `error` says why a choice
// is refused.
std::optional<orvanta::SysParameterRow> SipChoice(const Arguments& arguments, std::string& error) {
    if (!arguments.Address && !arguments.Port) return std::nullopt;
    if (!arguments.Address) {
        error = "A SIP port needs its address (--sip-address or ORVANTA_SIP_ADDRESS): the program takes the stored "
                "port only together with one of this PC's addresses.";
        return std::nullopt;
    }
    in_addr address{};
    if (::inet_pton(AF_INET, arguments.Address->c_str(), &address) != 1) {
        error = "\"" + *arguments.Address + "\" is no IPv4 address in dotted form.";
        return std::nullopt;
    }
    if (address.s_addr == htonl(INADDR_ANY)) {
        error = "0.0.0.0 names no address of this PC: leave the address out to use port 3092 on every address.";
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    orvanta::SysParameterRow row{text, orvanta::kDefaultSipPort};
    if (arguments.Port) {
        const std::optional<std::int32_t> port = platform::ParseInt32(*arguments.Port);
        if (!port || *port < 0 || *port > 65535) {
            error = "\"" + *arguments.Port + "\" is no UDP port (0 to 65535).";
            return std::nullopt;
        }
        row.LocalPort = *port;
    }
    return row;
}

int ResetPassword(const Arguments& arguments, const std::string& fileName) {
    const std::string userId = arguments.User.value_or(std::string(orvanta::kFirstAdministratorId));
    if (!platform::FileExists(fileName)) {
        std::cerr << fileName << " does not exist; nothing was changed.\n";
        return 1;
    }
    std::string password;
    bool drawn = false;
    if (!ChoosePassword(userId, password, drawn)) {
        std::cerr << "No password was chosen; nothing was changed.\n";
        return 1;
    }
    const orvanta::PasswordReset reset =
        orvanta::ResetAdministratorPassword(fileName, userId, orvanta::HashPassword(password));
    if (reset.Result != orvanta::PasswordReset::Outcome::Done) {
        std::cerr << reset.Message << '\n';
        return 1;
    }
    std::cout << "The administrator \"" << userId << "\" of " << fileName << " has a new password"
              << (reset.Enabled ? " and is enabled again" : "") << ".\n";
    if (drawn) std::cout << "The new password, shown only this once: " << password << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!ParseArguments(argc, argv, arguments)) {
        std::cerr << kUsage;
        return 2;
    }
    if (arguments.ResetPassword) {
        return ResetPassword(arguments, orvanta::ConfigDatabase(platform::WithTrailingSlash(arguments.Folder)).FileName());
    }
    std::string choiceError;
    const std::optional<orvanta::SysParameterRow> sip = SipChoice(arguments, choiceError);
    if (!choiceError.empty()) {
        std::cerr << choiceError << '\n';
        return 2;
    }
    const std::string folder = platform::WithTrailingSlash(arguments.Folder);
    const orvanta::ConfigDatabase database(folder);
    if (platform::FileExists(database.FileName())) {
        std::cout << database.FileName() << " exists already; nothing was changed.\n";
        if (sip) {
            std::cout << "Its SIP address and port are changed in the console (Administration > Setting: Local IP, "
                         "Local Port) and take effect at the next start.\n";
        }
        return 0;
    }
    if (!platform::DirectoryExists(folder)) {
        std::cerr << "The program folder " << folder << " does not exist.\n";
        return 1;
    }

    std::string password;
    bool drawn = false;
    if (!ChoosePassword(std::string(orvanta::kFirstAdministratorId), password, drawn)) {
        std::cerr << "No password was chosen; nothing was created.\n";
        return 1;
    }

    std::string error;
    if (!orvanta::CreateConfigDatabase(database.FileName(), orvanta::HashPassword(password), error, sip)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::cout << "Created " << database.FileName() << " with the administrator \"admin\".\n";
    // The log files are written only into an existing "Logs": an installed program folder
    // has it, and the program never makes it. Readable by owner and group, as its files.
    if (!platform::ForceDirectories(folder + "Logs", 0750)) {
        std::cerr << "Note: the folder " << folder << "Logs could not be made: " << std::strerror(errno)
                  << "; the log files are written only once it exists.\n";
    }
    if (sip) {
        std::cout << "SIP address " << sip->LocalIP << ", port " << sip->LocalPort << ".\n";
        const std::vector<std::string> own = platform::LocalIpv4Addresses();
        if (std::find(own.begin(), own.end(), sip->LocalIP) == own.end()) {
            std::cerr << "Note: " << sip->LocalIP << " is not an address of this PC now; until it is, the program "
                      << "takes port 3092 on every address instead.\n";
        }
    }
    if (drawn) {
        std::cout << "The administrator's password, shown only this once: " << password << '\n';
    }
    return 0;
}
