// orvanta-create-config [--sip-address ADDRESS] [--sip-port PORT] <program folder>
//
// Creates the first "Config.a" of a program folder: the shipped tables, the sixteen
// groups and the administrator "admin". The administrator's password is chosen now:
// taken from ORVANTA_ADMIN_PASSWORD when that is set, otherwise asked for on the
// terminal (an empty answer draws one), otherwise drawn at random; a drawn password is
// printed once and stored nowhere but as its salted hash.
//
// The system's own SIP address and port (the SysParameter row) may be chosen now too:
// from the options, or from ORVANTA_SIP_ADDRESS and ORVANTA_SIP_PORT (an option wins).
// Without them the table stays empty and the program takes port 3092 on every address.
#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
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

constexpr const char* kUsage =
    "usage: orvanta-create-config [--sip-address ADDRESS] [--sip-port PORT] <program folder>\n"
    "  --sip-address  the system's own IPv4 address (also ORVANTA_SIP_ADDRESS); the SIP socket and\n"
    "                 the media sockets bind it when it is one of this PC's addresses\n"
    "  --sip-port     its SIP port, 3092 unless given, 0 for any free port (also ORVANTA_SIP_PORT)\n";

struct Arguments {
    std::string Folder;
    std::optional<std::string> Address;
    std::optional<std::string> Port;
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
        } else if (argument.starts_with("-")) {
            return false;
        } else {
            folders.emplace_back(argument);
        }
    }
    if (folders.size() != 1) return false;
    arguments.Folder = folders.front();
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

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (!ParseArguments(argc, argv, arguments)) {
        std::cerr << kUsage;
        return 2;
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
    if (!orvanta::CreateConfigDatabase(database.FileName(), orvanta::HashPassword(password), error, sip)) {
        std::cerr << error << '\n';
        return 1;
    }
    std::cout << "Created " << database.FileName() << " with the administrator \"admin\".\n";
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
