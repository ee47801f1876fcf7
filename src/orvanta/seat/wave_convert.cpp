#include "orvanta/seat/wave_convert.h"

#include <algorithm>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "orvanta/media/riff_wave.h"
#include "orvanta/runtime/reports.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/random.h"

namespace orvanta {
namespace {

// How often a running sox is looked at: the wait after its end stays short, which the
// set-up time of a broadcast feels.
constexpr std::int64_t kPollMs = 10;

// sox takes "-", "-n", "|command" and URLs as other than files: every path it gets is
// absolute or begins with "./".
std::string FileArgument(const std::string& path) { return path.starts_with('/') ? path : "./" + path; }

std::string NewWaveName(const std::string& folder) { return folder + platform::RandomGuidText() + ".wav"; }

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// The output half of every run: 16-bit PCM, one channel, 8000 Hz.
void AppendPlayerFormat(std::vector<std::string>& arguments, const std::string& output) {
    arguments.insert(arguments.end(), {"-b", "16", "-e", "signed-integer", output, "channels", "1", "rate", "8k"});
}

// sox expands wildcards in input names unless told not to; a '*' in a music file's name
// must not pull in other files.
void AppendInput(std::vector<std::string>& arguments, const std::string& input) {
    arguments.insert(arguments.end(), {"--no-glob", input});
}

// The first line in which sox reports a failure ("sox FAIL <part>: <text>"), or empty.
std::string FailureLine(const std::string& errorOutput) {
    const std::size_t at = errorOutput.find(" FAIL ");
    if (at == std::string::npos) return {};
    const std::size_t start = errorOutput.rfind('\n', at);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return errorOutput.substr(from, errorOutput.find('\n', at) - from);
}

// "<size> bytes, <free> bytes free" of a file and its file system, for a report.
std::string FileAndFreeBytes(const std::string& path) {
    struct stat st {};
    struct statvfs fs {};
    const std::string size = ::stat(path.c_str(), &st) == 0 ? std::to_string(st.st_size) : "no";
    const std::string free = ::statvfs(FolderOf(path).c_str(), &fs) == 0
                                 ? std::to_string(static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize)
                                 : "?";
    return size + " bytes, " + free + " bytes free";
}

std::string CommandText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) text += (text.empty() ? "" : " ") + a;
    return text;
}

}  // namespace

WaveConvertCache::WaveConvertCache(std::size_t maxEntries) : maxEntries_(std::max<std::size_t>(maxEntries, 1)) {}

WaveConvertCache::~WaveConvertCache() {
    for (const Entry& e : entries_) ::unlink(e.File.c_str());
}

bool WaveConvertCache::ReadStamp(const std::string& path, Stamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) return false;
    stamp.Size = st.st_size;
    stamp.ModifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool WaveConvertCache::Fetch(const std::string& source, const Stamp& stamp, const std::string& target) {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.Source == source; });
    if (it == entries_.end()) return false;
    if (it->SourceStamp != stamp || ::link(it->File.c_str(), target.c_str()) != 0) {
        ::unlink(it->File.c_str());
        entries_.erase(it);
        return false;
    }
    entries_.splice(entries_.begin(), entries_, it);
    return true;
}

void WaveConvertCache::Store(const std::string& source, const Stamp& stamp, const std::string& converted) {
    const std::string file = NewWaveName(FolderOf(converted));
    if (::link(converted.c_str(), file.c_str()) != 0) return;
    std::lock_guard lock(mutex_);
    const auto old = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.Source == source; });
    if (old != entries_.end()) {
        ::unlink(old->File.c_str());
        entries_.erase(old);
    }
    entries_.push_front(Entry{source, stamp, file});
    while (entries_.size() > maxEntries_) {
        ::unlink(entries_.back().File.c_str());
        entries_.pop_back();
    }
}

std::size_t WaveConvertCache::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

WaveConverter::WaveConverter(std::string programFolder, ReportErrorThread* errorReport, EventLineWriter eventLine)
    : programFolder_(std::move(programFolder)), errorReport_(errorReport), eventLine_(std::move(eventLine)) {}

void WaveConverter::EventLine(const std::string& text) const {
    if (eventLine_) eventLine_(text);
}

WaveConverter::RunResult WaveConverter::RunSox(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<std::string> argv{soxProgram_};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ChildProcess sox;
    if (!sox.StartKeepingErrorOutput(argv)) {
        ReportError(errorReport_, kFunctionName, __LINE__, "Cannot start the audio converter: " + soxProgram_);
        return RunResult::NotStarted;
    }
    if (!sox.WaitForExit(timeLimitMs_, kPollMs)) {
        sox.Kill();
        ::unlink(output.c_str());
        ReportError(errorReport_, kFunctionName, __LINE__,
                    "The audio converter did not finish within " + std::to_string(timeLimitMs_) +
                        " ms and was stopped: " + CommandText(argv));
        return RunResult::TimedOut;
    }
    if (sox.ExitCode() != 0) {
        ::unlink(output.c_str());
        return RunResult::Failed;
    }
    // sox ends with 0 also when it could not write its output (a full disk): it says so
    // only on its standard error, and leaves an empty file or what fitted, with a header
    // that may claim more or may have been fixed up to the part written.
    const std::string failure = FailureLine(sox.ErrorOutput());
    if (failure.empty() && IsWholeWaveFile(output)) return RunResult::Done;
    ReportError(errorReport_, kFunctionName, __LINE__,
                "The audio converter left no whole wave file " + output + " (" + FileAndFreeBytes(output) +
                    ")" + (failure.empty() ? "" : ": " + failure));
    ::unlink(output.c_str());
    return RunResult::Failed;
}

bool WaveConverter::ConvertOne(const std::string& source, const std::string& converted) {
    const std::string path = FileArgument(source.starts_with('/') ? source : programFolder_ + source);
    WaveConvertCache::Stamp before;
    if (!WaveConvertCache::ReadStamp(path, before)) return false;
    if (cache_ && cache_->Fetch(path, before, converted)) return true;

    std::vector<std::string> arguments;
    AppendInput(arguments, path);
    AppendPlayerFormat(arguments, converted);
    if (RunSox(arguments, converted) != RunResult::Done) return false;

    // A source rewritten while sox read it is not kept.
    WaveConvertCache::Stamp after;
    if (cache_ && WaveConvertCache::ReadStamp(path, after) && after == before) cache_->Store(path, before, converted);
    return true;
}

std::string WaveConverter::ConvertWaveFile(const std::string& first, const std::string& second,
                                           const std::string& third, std::int32_t preSilence, std::int32_t repeat) {
    if (first.empty() && second.empty() && third.empty()) return {};
    const std::string temp = FileArgument(programFolder_ + "temp/");
    platform::ForceDirectories(temp);

    // A part that fails would fail the join as well: no further run is started, so a sox
    // that hangs holds the seat for one time limit only.
    std::vector<std::string> converted;
    bool complete = true;
    for (const std::string* source : {&first, &second, &third}) {
        if (source->empty()) continue;
        converted.push_back(NewWaveName(temp));
        complete = ConvertOne(*source, converted.back());
        if (!complete) break;
    }

    const std::string result = NewWaveName(temp);
    if (complete) {
        std::vector<std::string> arguments;
        for (const std::string& input : converted) AppendInput(arguments, input);
        AppendPlayerFormat(arguments, result);
        const std::string silence = std::to_string(std::max(preSilence, 0)) + ".1";
        const std::string times = std::to_string(std::max(repeat, 0));
        // Pre-silence leads every repetition; without it a tenth of a second leads the whole.
        if (repeat > 0 && preSilence <= 0) arguments.insert(arguments.end(), {"repeat", times});
        arguments.insert(arguments.end(), {"pad", silence});
        if (repeat > 0 && preSilence > 0) arguments.insert(arguments.end(), {"repeat", times});
        RunSox(arguments, result);
    }
    for (const std::string& file : converted) ::unlink(file.c_str());

    if (!platform::FileExists(result)) EventLine("convert File Failed. File: " + first);
    return result;
}

std::vector<std::string> SoxArguments(std::int32_t normDb, const std::string& source, const std::string& target) {
    // Typed paths are files only: no pipe, no standard input, no wildcard.
    return {"--norm=" + std::to_string(normDb), "--no-glob", FileArgument(source), "-b", "16", FileArgument(target),
            "channels", "1", "rate", "8k", "dither"};
}

std::string SoxProgram(const std::string& programFolder) {
    const std::string local = programFolder + "sox";
    return access(local.c_str(), X_OK) == 0 ? local : std::string("sox");
}

ConversionResult ConvertWave(const std::string& program, const std::vector<std::string>& arguments,
                             std::int64_t timeoutMs, const std::function<void()>& pump) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::ChildProcess sox;
    ConversionResult result;
    if (!sox.StartKeepingErrorOutput(argv)) return result;
    if (!sox.WaitForExit(timeoutMs, 100, pump)) {
        sox.Kill();
        result.End = ConversionEnd::TimedOut;
        return result;
    }
    result.ExitCode = sox.ExitCode();
    result.End = result.ExitCode == 0 ? ConversionEnd::Finished : ConversionEnd::Failed;
    // On a full disk sox ends with 0 and a header rewritten to fit what it could write.
    if (result.End == ConversionEnd::Finished && !FailureLine(sox.ErrorOutput()).empty()) {
        result.End = ConversionEnd::Incomplete;
    }
    return result;
}

}  // namespace orvanta
