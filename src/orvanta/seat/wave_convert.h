// The conversion of a seat's sound files into what its wave player plays (RIFF/WAVE,
// 8000 Hz, 16-bit, mono PCM) by the external converter sox: one to three sources
// converted, joined in order, optionally led by silence and repeated, into one new file
// in the program's "temp/" folder.
//
// sox runs as a process with an argument vector (never a shell), each path one argument,
// with a time limit per run; a run that outlives it is killed. A result counts only when
// it is a whole wave file with sound (sox may end well on a full disk). A cache of per-file
// conversions may be shared by the seats' converters so a sound converted once (the
// earthquake alarm) is ready at once the next time.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvanta {

class ReportErrorThread;

// Per-file conversions kept in the "temp/" folder, keyed by the source's path, size and
// modification time, at most `maxEntries` of them (the least recently used goes first).
// Callers get a hard link of their own to the cached file, so an entry may be dropped
// while a conversion still reads its link. Thread-safe.
class WaveConvertCache {
public:
    static constexpr std::size_t kDefaultEntries = 16;

    explicit WaveConvertCache(std::size_t maxEntries = kDefaultEntries);
    ~WaveConvertCache();
    WaveConvertCache(const WaveConvertCache&) = delete;
    WaveConvertCache& operator=(const WaveConvertCache&) = delete;

    // The size and modification time of a source file.
    struct Stamp {
        std::int64_t Size = 0;
        std::int64_t ModifiedNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    // False when `path` is not a regular file that can be read.
    static bool ReadStamp(const std::string& path, Stamp& stamp);

    // Makes `target` a link to the conversion of `source` while it has `stamp`. False
    // when none is cached (or it has gone from the folder).
    bool Fetch(const std::string& source, const Stamp& stamp, const std::string& target);
    // Keeps `converted`, the conversion of `source` while it had `stamp`, under a fresh
    // name beside it.
    void Store(const std::string& source, const Stamp& stamp, const std::string& converted);

    std::size_t Size() const;

private:
    struct Entry {
        std::string Source;
        Stamp SourceStamp;
        std::string File;
    };

    const std::size_t maxEntries_;
    mutable std::mutex mutex_;
    std::list<Entry> entries_;  // most recently used first
};

// One seat's converter. Settings are made before the first conversion; ConvertWaveFile
// then runs on the seat's thread and blocks it while sox runs.
class WaveConverter {
public:
    // Each run of sox may take this long before it is killed.
    static constexpr std::int64_t kDefaultTimeLimitMs = 30000;
    static constexpr const char* kDefaultSoxProgram = "sox";
    // The function name of the converter's error lines.
    static constexpr const char* kFunctionName = "CallSession::ConvertWaveFile";

    using EventLineWriter = std::function<void(const std::string& text)>;

    // `programFolder` ends with '/'; the results go to its "temp/" folder, and source
    // names that are not absolute are taken inside it. Error lines go to `errorReport`,
    // event lines to `eventLine` (either may be empty).
    WaveConverter(std::string programFolder, ReportErrorThread* errorReport, EventLineWriter eventLine);

    // The sox program: a path, or a name searched in PATH.
    void SetSoxProgram(std::string program) { soxProgram_ = std::move(program); }
    const std::string& SoxProgram() const { return soxProgram_; }
    void SetTimeLimitMs(std::int64_t limitMs) { timeLimitMs_ = limitMs; }
    std::int64_t TimeLimitMs() const { return timeLimitMs_; }
    void SetCache(std::shared_ptr<WaveConvertCache> cache) { cache_ = std::move(cache); }

    // Converts the sources that are not empty, in the order first, second, third, and
    // joins them into a new file "<program folder>temp/<32 hex digits>.wav", played
    // `repeat` more times; `preSilence` seconds and a tenth of silence lead every
    // repetition (without pre-silence, a tenth of a second leads the whole; negative
    // counts are none). Returns that file's full name, also when the conversion failed
    // and the file does not exist (the event line "convert File Failed. File: " and the
    // first name says so); empty when all three names are empty. The caller deletes the
    // result when done with it.
    std::string ConvertWaveFile(const std::string& first, const std::string& second, const std::string& third,
                                std::int32_t preSilence, std::int32_t repeat);

private:
    enum class RunResult { Done, Failed, NotStarted, TimedOut };

    // One run of sox on `arguments` that writes `output`. Done only when sox ended well
    // and `output` is a whole wave file with sound; any other run leaves no output behind.
    RunResult RunSox(const std::vector<std::string>& arguments, const std::string& output);
    // Converts one source into `converted` (or takes it from the cache); false when that
    // failed. Only a finished conversion is cached.
    bool ConvertOne(const std::string& source, const std::string& converted);
    void EventLine(const std::string& text) const;

    const std::string programFolder_;
    ReportErrorThread* const errorReport_;
    const EventLineWriter eventLine_;
    std::string soxProgram_ = kDefaultSoxProgram;
    std::int64_t timeLimitMs_ = kDefaultTimeLimitMs;
    std::shared_ptr<WaveConvertCache> cache_;
};

// The wave conversion tool: sox turns a sound file into the players' format (16-bit,
// one channel, 8 kHz, dithered) with a normalising level.

// sox's arguments after the program, each path one argument whatever it holds.
std::vector<std::string> SoxArguments(std::int32_t normDb, const std::string& source, const std::string& target);

// "sox" in the program's folder when there is one, otherwise sox from PATH.
std::string SoxProgram(const std::string& programFolder);

// SameFile and NotReplaced belong to ConvertWaveReplacing (wave_tool.h): the target was
// the source, or the new file could not take the target's place. Incomplete: sox ended
// well but said it failed (a full disk), or left no whole wave file.
enum class ConversionEnd { Finished, NotStarted, Failed, TimedOut, SameFile, Incomplete, NotReplaced };

struct ConversionResult {
    ConversionEnd End = ConversionEnd::NotStarted;
    int ExitCode = -1;
};

// Runs sox and waits for it, at most `timeoutMs`, calling `pump` every 100 ms so the
// window keeps handling its messages; a sox still running then is ended.
ConversionResult ConvertWave(const std::string& program, const std::vector<std::string>& arguments,
                             std::int64_t timeoutMs, const std::function<void()>& pump);

}  // namespace orvanta
