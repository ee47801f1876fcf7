/*
 * Turns environment variables, a language setting, command-line texts and a seat count into plain
 * values. The functions share no state: the language choice takes the locale answer as an
 * argument, and sorting the parameters does not check that a delay is a number, which only
 * CountdownSeconds does, by throwing.
 */
#include "orvanta/control/startup_values.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>

#ifndef ORVANTA_FILE_VERSION
#define ORVANTA_FILE_VERSION "0.0.0.0"
#endif

namespace orvanta {

std::string ProgramFileVersion() { return ORVANTA_FILE_VERSION; }

bool DefaultLanguageIsChinese() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable counts as unset. The first non-empty one decides alone, so
        // LC_ALL=en_US with LANG=zh_TW gives false.
        if (value == nullptr || *value == '\0') continue;
        const std::string_view locale(value);
        return locale.substr(0, 2) == "zh";
    }
    return false;
}

std::int32_t LanguageIndexFromSetting(std::int32_t language, bool localeIsChinese) {
    switch (language) {
        case 0:
            return localeIsChinese ? 1 : 0;
        case 1:
            return 1;
        default:
            return 0;
    }
}

std::vector<CommandLineParameter> ClassifyParameters(const std::vector<std::string>& parameters) {
    std::vector<CommandLineParameter> out;
    for (const std::string& p : parameters) {
        const bool program = p.find(':') != std::string::npos || p.find('.') != std::string::npos;
        out.push_back({program ? CommandLineParameter::Kind::StartupProgram : CommandLineParameter::Kind::Delay, p});
    }
    return out;
}

std::int64_t CountdownSeconds(std::string_view delayText) {
    std::int64_t ms = 0;
    std::string_view digits = delayText;
    // std::from_chars takes a minus sign but no plus sign, so a leading one is removed first.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    // The end check refuses trailing text such as "12x", and a number too large for 64 bits fails
    // through the error code. "1999" passes and gives 1.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        throw std::invalid_argument("'" + std::string(delayText) + "' is not a valid integer value");
    }
    return ms / 1000;
}

std::vector<std::string> SeatBlockItems(std::int32_t seatCount) {
    std::vector<std::string> items;
    // With 32 seats the third block starts at 31 and is cut to "No.3 (31~32)"; the fourth would
    // start at 46, so the loop ends. Zero seats give no items.
    for (std::int32_t k = 1; 15 * (k - 1) + 1 <= seatCount; ++k) {
        const std::int32_t first = 15 * (k - 1) + 1;
        const std::int32_t last = std::min(15 * k, seatCount);
        items.push_back("No." + std::to_string(k) + " (" + std::to_string(first) + "~" + std::to_string(last) + ")");
    }
    return items;
}

}  // namespace orvanta
