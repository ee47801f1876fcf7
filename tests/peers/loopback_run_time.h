// A run time in the process of a test or benchmark, and the tones its broadcasts play;
// no test framework needed.
#pragma once

#include <string>
#include <vector>

#include "orvanta/control/run_time_control.h"

namespace orvanta::peers {

// Over the program folder: 127.0.0.1 only, no kill by name, English, media ports the
// kernel picks.
inline RunTimeOptions LoopbackRunTimeOptions(const std::string& folder) {
    RunTimeOptions options;
    options.ProgramFolder = folder;
    options.LocalAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    options.TerminateByName = [](const std::string&) {};
    options.LocaleIsChinese = [] { return false; };
    options.AnyMediaPorts = true;
    return options;
}

// The sox command for a tone of `seconds` at `hz` as a 44.1 kHz stereo wave file (not
// the player's format, so the broadcast has to convert it).
inline std::vector<std::string> ToneCommand(const std::string& file, const std::string& seconds, const std::string& hz) {
    return {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file, "synth", seconds, "sine", hz, "vol", "0.5"};
}

}  // namespace orvanta::peers
