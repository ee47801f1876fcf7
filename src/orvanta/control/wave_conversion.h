// The wave conversion tool: sox turns a sound file into the players' format (16-bit,
// one channel, 8 kHz, dithered) with a normalising level.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvanta {

// sox's arguments after the program, each path one argument whatever it holds.
std::vector<std::string> SoxArguments(std::int32_t normDb, const std::string& source, const std::string& target);

// "sox" in the program's folder when there is one, otherwise sox from PATH.
std::string SoxProgram(const std::string& programFolder);

enum class ConversionEnd { Finished, NotStarted, Failed, TimedOut };

struct ConversionResult {
    ConversionEnd End = ConversionEnd::NotStarted;
    int ExitCode = -1;
};

// Runs sox and waits for it, at most `timeoutMs`, calling `pump` every 100 ms so the
// window keeps handling its messages; a sox still running then is ended.
ConversionResult ConvertWave(const std::string& program, const std::vector<std::string>& arguments,
                             std::int64_t timeoutMs, const std::function<void()>& pump);

}  // namespace orvanta
