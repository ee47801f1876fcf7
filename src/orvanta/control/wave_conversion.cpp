/*
 * Prepares and runs a sox conversion: SoxProgram picks the executable, SoxArguments builds its
 * options, and ConvertWave joins the two and waits for the child process.
 */
#include "orvanta/control/wave_conversion.h"

#include <unistd.h>

#include "platform/process.h"

namespace orvanta {

std::vector<std::string> SoxArguments(std::int32_t normDb, const std::string& source, const std::string& target) {
    return {"--norm=" + std::to_string(normDb), source, "-b", "16", target, "channels", "1", "rate", "8k", "dither"};
}

std::string SoxProgram(const std::string& programFolder) {
    // The name is appended directly, so a non-empty `programFolder` must end with a slash.
    const std::string local = programFolder + "sox";
    return access(local.c_str(), X_OK) == 0 ? local : std::string("sox");
}

ConversionResult ConvertWave(const std::string& program, const std::vector<std::string>& arguments,
                             std::int64_t timeoutMs, const std::function<void()>& pump) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ChildProcess sox;
    ConversionResult result;
    // The result still holds its defaults here, NotStarted and exit code -1.
    if (!sox.Start(argv, true)) return result;
    if (!sox.WaitForExit(timeoutMs, 100, pump)) {
        // A timed-out run keeps exit code -1, so `End` is what tells the cases apart.
        sox.Kill();
        result.End = ConversionEnd::TimedOut;
        return result;
    }
    result.ExitCode = sox.ExitCode();
    result.End = result.ExitCode == 0 ? ConversionEnd::Finished : ConversionEnd::Failed;
    return result;
}

}  // namespace orvanta
