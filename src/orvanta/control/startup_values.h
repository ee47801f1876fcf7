// Small pure pieces of the start-up: the program's version text, the interface language
// chosen from the settings and the locale, the command line's start-up program and
// delays, and the seat-block items of the monitor page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The file version: the project's version from the build with four numbers ("1.0.0.0").
std::string ProgramFileVersion();

// True when the user's locale (LC_ALL, else LC_MESSAGES, else LANG) is a Chinese one.
bool DefaultLanguageIsChinese();
// [SYSTEM] Language into LanguageIndex: 0 follows the locale, 1 Traditional Chinese,
// 2 English, anything else English.
std::int32_t LanguageIndexFromSetting(std::int32_t language, bool localeIsChinese);

struct CommandLineParameter {
    enum class Kind { StartupProgram, Delay };
    Kind Type = Kind::Delay;
    std::string Text;
};

// Each parameter that holds ':' or '.' names the start-up program; any other is a delay.
std::vector<CommandLineParameter> ClassifyParameters(const std::vector<std::string>& parameters);
// A delay parameter as whole seconds (the milliseconds divided by 1000, truncated toward
// zero). Throws std::invalid_argument "'<text>' is not a valid integer value" for a text
// that is not a whole number.
std::int64_t CountdownSeconds(std::string_view delayText);

// "No.k (first~last)" for each block of 15 seats.
std::vector<std::string> SeatBlockItems(std::int32_t seatCount);

}  // namespace orvanta
