// The conversion of sound files by the real sox: inputs made with sox here, results read
// by a RIFF reader of the test's own; a sox that hangs or is missing, names that sox would
// take for something else, and the cache of converted files.
#include "orvanta/seat/wave_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <tuple>

#include "platform/process.h"
#include "support/error_capture.h"
#include "support/temp_dir.h"

namespace orvanta::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs the wave converter against real sox, or shell scripts in its place, and judges it by the
// files it leaves, the failure events and the error text. The fixture makes three short sounds and
// a program folder in a temporary directory; a test then builds a converter, may swap the sox
// program, time limit or cache, and converts. ReadWave measures the result on its own, and since
// lengths add up, the duration tells which sources, silences and repeats went in. Tests remove
// results they have measured where a later check lists the temp folder.
struct WaveFacts {
    bool Ok = false;
    int Format = 0;
    int Channels = 0;
    int Rate = 0;
    int Bits = 0;
    double Seconds = 0;
};

// Little-endian, at most four bytes; the caller checks that they are there. The bytes 40 1F 00 00
// (hex) give 64 + 31 * 256 = 8000. The cast to uint8_t comes first because a signed char of 0x80
// or more would spread its sign over the higher bytes.
std::uint32_t Le(const std::string& bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::uint32_t(std::uint8_t(bytes[at + i])) << (8 * i);
    return value;
}

// The fmt and data chunks of a RIFF/WAVE file.
WaveFacts ReadWave(const std::string& path) {
    const std::string bytes = testsupport::ReadFileBytes(path);
    WaveFacts facts;
    // The head is 12 bytes: "RIFF", a size that is not looked at, and "WAVE". Anything else comes
    // back with Ok false and a length of 0, so a duration check on it fails too.
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return facts;
    std::uint32_t dataSize = 0;
    bool data = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = Le(bytes, at + 4, 4);
        // The chunk head takes 8 bytes and the basic fmt fields 16, hence 24. Bits per sample are
        // the last two of them, at offset 22.
        if (id == "fmt " && at + 24 <= bytes.size()) {
            facts.Format = int(Le(bytes, at + 8, 2));
            facts.Channels = int(Le(bytes, at + 10, 2));
            facts.Rate = int(Le(bytes, at + 12, 4));
            facts.Bits = int(Le(bytes, at + 22, 2));
        } else if (id == "data") {
            dataSize = size;
            data = true;
        }
        // RIFF chunks are padded to an even length, and the pad byte is not in the size: a chunk
        // of 5 bytes moves on by 8 + 5 + 1 = 14. Without it the next id would be read one byte
        // early.
        at += 8 + size + (size & 1);
    }
    facts.Ok = data && facts.Rate > 0 && facts.Channels > 0 && facts.Bits > 0;
    // Worked out after the walk, so the order of the chunks does not matter. At 8000 Hz, mono, 16
    // bits, 29600 data bytes give 29600 / 16000 = 1.85 s.
    if (facts.Ok) facts.Seconds = double(dataSize) / (facts.Rate * facts.Channels * (facts.Bits / 8));
    return facts;
}

// False if the program does not start, runs longer than 20 s or ends with another code than 0. The
// exit code is asked for only once the wait has succeeded.
bool RunQuietly(const std::vector<std::string>& argv) {
    platform::ChildProcess process;
    return process.Start(argv) && process.WaitForExit(20000) && process.ExitCode() == 0;
}

// The stream is a temporary, so the file is closed before the chmod and before anyone runs it;
// Linux refuses to execute a file that is still open for writing. An existing script is
// overwritten.
void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

// The search moves on by one character, so overlapping matches count as well: "aa" is found twice
// in "aaa".
int Occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// With the error code a missing folder gives an empty list instead of an exception. Tests may
// therefore list temp_ before a conversion has made it.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
    return names;
}

class WaveConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With an empty path root_ would be "/", and the tests would write to the root of the file
        // system.
        ASSERT_FALSE(dir_.path().empty());
        root_ = dir_.path() + "/";
        folder_ = root_ + "program/";
        temp_ = folder_ + "temp/";
        fs::create_directories(folder_ + "Music");
        // 1 s at 44.1 kHz stereo, 0.5 s at 16 kHz 8-bit, 0.25 s of A-law: 1.75 s together.
        ASSERT_TRUE(RunQuietly({"sox", "-n", "-r", "44100", "-c", "2", root_ + "a.wav", "synth", "1", "sine", "440"}));
        ASSERT_TRUE(RunQuietly({"sox", "-n", "-r", "16000", "-c", "1", "-b", "8", root_ + "b.wav", "synth", "0.5",
                                "sine", "660"}));
        ASSERT_TRUE(RunQuietly({"sox", "-n", "-r", "8000", "-c", "1", "-e", "a-law", root_ + "c.wav", "synth",
                                "0.25", "sine", "880"}));
    }

    // The event callback keeps a pointer to the fixture, so a converter must not outlive the test
    // that made it.
    WaveConverter MakeConverter() {
        return WaveConverter(folder_, errors_.Report(), [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            events_.push_back(line);
        });
    }

    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // A sox that counts its runs in `count` and then is the real one.
    std::string CountingSox() {
        // The script appends, so the count runs on through a whole test. exec hands the process
        // over to sox, whose exit code is then what the converter sees, and the quoted "$@" keeps
        // names with spaces in one piece.
        const std::string script = root_ + "counting-sox";
        WriteScript(script, "echo run >> '" + root_ + "count'\nexec sox \"$@\"");
        return script;
    }
    int Runs() {
        const std::string text = testsupport::ReadFileBytes(root_ + "count");
        return int(std::count(text.begin(), text.end(), '\n'));
    }

    testsupport::TempDir dir_;
    std::string root_;
    std::string folder_;
    std::string temp_;
    ErrorCapture errors_;
    // Guards events_ in the callback and in Events(). Tests clear events_ directly, which is only
    // right between conversions.
    std::mutex mutex_;
    std::vector<std::string> events_;
};

TEST_F(WaveConvertTest, SourcesAreJoinedWithSilenceAndRepeatsIntoOnePlayableFile) {
    struct Case {
        std::int32_t PreSilence;
        std::int32_t Repeat;
        double Seconds;
    };
    // Repeat counts the extra passes. Without pre-silence the 0.1 s comes once, so Repeat 2 gives
    // 1.75 * 3 + 0.1 = 5.35 s; with 2 s of it each pass carries 2.1 s, so Repeat 1 gives 3.85 * 2
    // = 7.7 s.
    const Case cases[] = {
        {0, 0, 1.75 + 0.1},
        {2, 0, 1.75 + 2.1},
        {0, 2, 1.75 * 3 + 0.1},
        {2, 1, (1.75 + 2.1) * 2},
        {-3, -1, 1.75 + 0.1},  // nonsense counts as none
    };
    WaveConverter converter = MakeConverter();
    const std::regex name(R"([0-9A-F]{32}\.wav)");
    for (const Case& c : cases) {
        const std::string result =
            converter.ConvertWaveFile(root_ + "a.wav", root_ + "b.wav", root_ + "c.wav", c.PreSilence, c.Repeat);
        // Has to stop the test here: substr below throws if the result is shorter than temp_.
        ASSERT_TRUE(result.starts_with(temp_)) << result;
        EXPECT_TRUE(std::regex_match(result.substr(temp_.size()), name)) << result;
        const WaveFacts wave = ReadWave(result);
        ASSERT_TRUE(wave.Ok) << c.PreSilence << " " << c.Repeat;
        // Format 1 is plain PCM; none of the three sources has this rate and width, so each must
        // really have been converted.
        EXPECT_EQ(wave.Format, 1);
        EXPECT_EQ(wave.Channels, 1);
        EXPECT_EQ(wave.Rate, 8000);
        EXPECT_EQ(wave.Bits, 16);
        EXPECT_NEAR(wave.Seconds, c.Seconds, 0.005) << c.PreSilence << " " << c.Repeat;
        // Nothing but the result is left behind.
        EXPECT_THAT(FilesIn(temp_), ::testing::ElementsAre(result.substr(temp_.size())));
        fs::remove(result);
    }

    // One file alone, in any of the three places; a relative name is in the program folder.
    fs::copy_file(root_ + "b.wav", folder_ + "Music/Earthquake warning.wav");
    using Sources = std::tuple<std::string, std::string, std::string>;
    // An empty name is skipped wherever it stands: 0.5 s of sound plus 0.1 s of silence is 0.6 s
    // each time.
    for (const auto& [first, second, third] :
         {Sources{"Music/Earthquake warning.wav", "", ""}, Sources{"", root_ + "b.wav", ""},
          Sources{"", "", root_ + "b.wav"}}) {
        const std::string result = converter.ConvertWaveFile(first, second, third, 0, 0);
        EXPECT_NEAR(ReadWave(result).Seconds, 0.6, 0.005) << first << second << third;
        fs::remove(result);
    }
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(errors_.Text(), "");
}

TEST_F(WaveConvertTest, NoNamesGiveNoFileAndNoRun) {
    WaveConverter converter = MakeConverter();
    converter.SetSoxProgram(CountingSox());
    // Silence and repeats are asked for on purpose: without a source they must not make a file of
    // their own.
    EXPECT_EQ(converter.ConvertWaveFile("", "", "", 5, 2), "");
    EXPECT_EQ(Runs(), 0);
    EXPECT_TRUE(Events().empty());
}

TEST_F(WaveConvertTest, AMissingOrUnreadableSourceFailsTheWholeConversion) {
    std::ofstream(folder_ + "Music/noise.wav") << "not a sound file";
    WaveConverter converter = MakeConverter();
    // The bad source stands first or second, yet the event names the first one in either case.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.wav", root_ + "a.wav"},
        {root_ + "a.wav", folder_ + "Music"},            // a folder
        {"Music/noise.wav", ""},                          // sox refuses it
    };
    for (const auto& [first, second] : cases) {
        events_.clear();
        const std::string result = converter.ConvertWaveFile(first, second, "", 0, 0);
        // A failed conversion still returns a path, unlike a call without names, which returns an
        // empty one. Whether the file exists is what tells success from failure.
        EXPECT_TRUE(result.starts_with(temp_)) << first;
        EXPECT_FALSE(fs::exists(result)) << first;
        EXPECT_THAT(Events(), ::testing::ElementsAre("convert File Failed. File: " + first));
        EXPECT_TRUE(FilesIn(temp_).empty()) << first;
    }
}

TEST_F(WaveConvertTest, NamesThatSoxWouldReadOtherwiseAreOnlyFileNames) {
    const std::string marker = root_ + "ran";
    WaveConverter converter = MakeConverter();
    // Not there: nothing runs, the conversion fails.
    const std::vector<std::string> missing = {"|touch " + marker, "-n", "-d", "-", "http://127.0.0.1:9/x.wav"};
    for (const std::string& name : missing) {
        events_.clear();
        const std::string result = converter.ConvertWaveFile(name, "", "", 0, 0);
        EXPECT_FALSE(fs::exists(result)) << name;
        EXPECT_THAT(Events(), ::testing::ElementsAre("convert File Failed. File: " + name));
    }
    EXPECT_FALSE(fs::exists(marker));

    // There: each is the one file of that name, never a pipe, a device or a wildcard.
    fs::copy_file(root_ + "b.wav", folder_ + "Music/one.wav");
    // These two are 0.5 s long and the oddly named files 1 s, so the duration shows what was read:
    // 1.1 s is the named file alone, while a wildcard that expanded to take in one.wav or two.wav
    // would give more.
    fs::copy_file(root_ + "b.wav", folder_ + "Music/two.wav");
    const std::vector<std::string> present = {"Music/-n", "Music/|touch ran", "Music/*.wav", "Music/t?o.wav",
                                              "Music/[ot]*.wav"};
    for (const std::string& name : present) fs::copy_file(root_ + "a.wav", folder_ + name);
    for (const std::string& name : present) {
        for (const std::string& source : {name, folder_ + name}) {
            const std::string result = converter.ConvertWaveFile(source, "", "", 0, 0);
            EXPECT_NEAR(ReadWave(result).Seconds, 1.1, 0.005) << source;
            fs::remove(result);
        }
    }
    // The command in the name would create "ran" in the directory it runs in, so both the program
    // folder and the test's own directory are looked at.
    EXPECT_FALSE(fs::exists(folder_ + "ran"));
    EXPECT_FALSE(fs::exists("ran"));
}

TEST_F(WaveConvertTest, MpThreeSourcesBecomeWave) {
    if (!RunQuietly({"sox", "-n", "-r", "44100", "-c", "2", root_ + "s.mp3", "synth", "1", "sine", "500"})) {
        GTEST_SKIP() << "this sox cannot write MP3 (Debian: libsox-fmt-mp3)";
    }
    WaveConverter converter = MakeConverter();
    // 1 s of MP3, 0.5 s of b.wav and 0.1 s of silence make 1.6 s; the wider tolerance below leaves
    // room for the padding.
    const std::string result = converter.ConvertWaveFile(root_ + "s.mp3", root_ + "b.wav", "", 0, 0);
    const WaveFacts wave = ReadWave(result);
    ASSERT_TRUE(wave.Ok);
    EXPECT_EQ(wave.Rate, 8000);
    // The decoder adds its own padding: about a second and a half in all.
    EXPECT_NEAR(wave.Seconds, 1.6, 0.1);
}

TEST_F(WaveConvertTest, ASoxThatHangsIsKilledAtTheLimitAndReported) {
    const std::string pidFile = root_ + "pid";
    const std::string script = root_ + "hanging-sox";
    // exec turns the shell into sleep under the same process id, so the id in the file is that of
    // the process which has to be gone at the end.
    WriteScript(script, "echo $$ > '" + pidFile + "'\nexec sleep 30");
    WaveConverter converter = MakeConverter();
    converter.SetSoxProgram(script);
    converter.SetTimeLimitMs(300);

    const auto start = std::chrono::steady_clock::now();
    const std::string result = converter.ConvertWaveFile(root_ + "a.wav", root_ + "b.wav", root_ + "c.wav", 1, 1);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Killed at the limit (the script would sleep 30 s); one run, not one per file (the
    // single report below).
    EXPECT_LT(elapsed, std::chrono::milliseconds(5000));
    // The lower bound shows that the converter waited for its limit and did not fail earlier for
    // some other reason.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(result));
    EXPECT_THAT(Events(), ::testing::ElementsAre("convert File Failed. File: " + root_ + "a.wav"));
    const std::string errors = errors_.Text();
    EXPECT_EQ(Occurrences(errors, " fn:CallSession::ConvertWaveFile LN:"), 1) << errors;
    EXPECT_THAT(errors, HasSubstr("The audio converter did not finish within 300 ms and was stopped: " + script));

    const pid_t pid = std::stoi(testsupport::ReadFileBytes(pidFile));
    // Signal 0 only asks whether the process exists. ESRCH means it was killed and also waited
    // for, since a zombie would still be found. errno must be read before any other call can
    // change it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

TEST_F(WaveConvertTest, AMissingSoxIsReportedAtOnce) {
    WaveConverter converter = MakeConverter();
    // One program is given by its path, the other by a bare name that has to be searched for.
    for (const std::string& program : {root_ + "no-such-sox", std::string("orvanta-no-such-sox")}) {
        events_.clear();
        converter.SetSoxProgram(program);
        const auto start = std::chrono::steady_clock::now();
        const std::string result = converter.ConvertWaveFile(root_ + "a.wav", root_ + "b.wav", "", 0, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
        EXPECT_FALSE(fs::exists(result));
        // Once for the conversion, not once per file.
        EXPECT_EQ(Occurrences(errors_.Text(), " fn:CallSession::ConvertWaveFile LN:"), 1) << errors_.Text();
        EXPECT_EQ(Occurrences(errors_.Text(), "Cannot start the audio converter: " + program), 1) << errors_.Text();
        EXPECT_THAT(Events(), ::testing::ElementsAre("convert File Failed. File: " + root_ + "a.wav"));
        // The counts above are per program, so the text of the first must not be left for the
        // second.
        errors_.Clear();
    }
}

TEST_F(WaveConvertTest, TheCacheSkipsRunsForAnUnchangedSourceAndStaysBounded) {
    // Room for two converted sources. A source not in the cache costs two runs, its conversion and
    // the join; a cached one costs only the join.
    auto cache = std::make_shared<WaveConvertCache>(2);
    WaveConverter converter = MakeConverter();
    converter.SetSoxProgram(CountingSox());
    converter.SetCache(cache);
    const auto convert = [&](const std::string& source) {
        const std::string result = converter.ConvertWaveFile(source, "", "", 0, 0);
        const double seconds = ReadWave(result).Seconds;
        // With the results gone, temp_ holds nothing but the cache's own files, which the last two
        // steps rely on.
        fs::remove(result);
        return seconds;
    };
    const std::string a = root_ + "a.wav";

    EXPECT_NEAR(convert(a), 1.1, 0.005);
    EXPECT_EQ(Runs(), 2);
    EXPECT_NEAR(convert(a), 1.1, 0.005);
    EXPECT_EQ(Runs(), 3);  // the join alone

    // A new file under the same name is converted again.
    ASSERT_TRUE(RunQuietly({"sox", "-n", "-r", "8000", root_ + "new.wav", "synth", "0.3", "sine", "300"}));
    // The path stays the same while the content changes, so a cache that went by name alone would
    // still give 1.1 s instead of 0.3 + 0.1 = 0.4 s.
    fs::rename(root_ + "new.wav", a);
    EXPECT_NEAR(convert(a), 0.4, 0.005);
    EXPECT_EQ(Runs(), 5);
    EXPECT_NEAR(convert(a), 0.4, 0.005);
    EXPECT_EQ(Runs(), 6);

    // Two other sources push the first out.
    convert(root_ + "b.wav");
    convert(root_ + "c.wav");
    EXPECT_EQ(cache->Size(), 2u);
    // Two new sources at two runs each: 6 + 4 = 10. The next conversion of the first takes two
    // again, which proves that it was dropped.
    EXPECT_EQ(Runs(), 10);
    EXPECT_NEAR(convert(a), 0.4, 0.005);
    EXPECT_EQ(Runs(), 12);

    // A cached file that has gone (the start-up empties "temp") is made again.
    for (const std::string& file : FilesIn(temp_)) fs::remove(temp_ + file);
    EXPECT_NEAR(convert(a), 0.4, 0.005);
    EXPECT_EQ(Runs(), 14);

    // Both the test and the converter let go of the cache; after that its files must have left
    // temp_ too.
    cache.reset();
    converter.SetCache(nullptr);
    EXPECT_TRUE(FilesIn(temp_).empty());
}

// sox 14.4 ends with 0 when it cannot write its output: on a full disk it leaves an empty
// file, or the part that fitted, with its header fixed up to that part and the failure
// said only on its standard error.
TEST_F(WaveConvertTest, WhatSoxLeavesOnAFullDiskIsNeitherUsedNorCachedNorLeftBehind) {
    // Walks the arguments with the previous one in p and takes the one after "signed-integer" as
    // the output file. The scripts thus depend on the converter naming its output right after that
    // option.
    const std::string findOutput = "for a; do [ \"$p\" = signed-integer ] && out=$a; p=$a; done\n";
    const struct {
        const char* What;
        std::string Script;
        const char* Report;
    } cases[] = {
        {"an empty file", findOutput + ": > \"$out\"", "(0 bytes, "},
        {"a file cut inside its data", findOutput + "sox \"$@\" && truncate -s 1000 \"$out\"", "(1000 bytes, "},
        {"a shorter file and a failure on standard error",
         findOutput + "sox \"$@\" trim 0 0.05\necho \"sox FAIL sox: \\`$out' error writing output file: No space left "
                      "on device\" >&2",
         ": sox FAIL sox: `"},
    };
    // Shared by all the cases and by the conversion at the end, so a bad file kept by any of them
    // would show later.
    auto cache = std::make_shared<WaveConvertCache>();
    for (const auto& c : cases) {
        events_.clear();
        errors_.Clear();
        // Ending with 0 hides the failure from the exit code. The converter has to find it in the
        // file or, for the third script, whose shorter file is a valid one, in the standard error.
        WriteScript(root_ + "full-disk-sox", c.Script + "\nexit 0");
        WaveConverter converter = MakeConverter();
        converter.SetCache(cache);
        converter.SetSoxProgram(root_ + "full-disk-sox");
        const std::string result = converter.ConvertWaveFile(root_ + "a.wav", "", "", 0, 0);
        EXPECT_FALSE(fs::exists(result)) << c.What;
        EXPECT_TRUE(FilesIn(temp_).empty()) << c.What;
        EXPECT_EQ(cache->Size(), 0u) << c.What;
        EXPECT_THAT(Events(), ::testing::ElementsAre("convert File Failed. File: " + root_ + "a.wav")) << c.What;
        EXPECT_EQ(Occurrences(errors_.Text(), "The audio converter left no whole wave file " + temp_), 1) << errors_.Text();
        EXPECT_THAT(errors_.Text(), HasSubstr(c.Report)) << c.What;
    }

    // With room again the next conversion makes the whole file.
    WaveConverter converter = MakeConverter();
    // The same cache as before: an entry left by a failed case would save a run and make the count
    // 1.
    converter.SetCache(cache);
    converter.SetSoxProgram(CountingSox());
    const std::string result = converter.ConvertWaveFile(root_ + "a.wav", "", "", 0, 0);
    EXPECT_NEAR(ReadWave(result).Seconds, 1.1, 0.005);
    EXPECT_EQ(Runs(), 2) << "converted, not taken from the cache";
}

TEST_F(WaveConvertTest, SeatsConvertingAtOnceNeverShareAFile) {
    auto cache = std::make_shared<WaveConvertCache>();
    std::vector<std::string> results(6);
    std::vector<std::thread> seats;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // i is copied because the loop goes on changing it; the rest is shared by reference and
        // outlives the threads, which are joined below. Each thread writes only its own element of
        // results, so that needs no lock.
        seats.emplace_back([&, i] {
            WaveConverter converter(folder_, errors_.Report(), {});
            converter.SetCache(cache);
            results[i] = converter.ConvertWaveFile(root_ + "b.wav", root_ + "c.wav", "", 0, 0);
        });
    }
    for (std::thread& t : seats) t.join();
    // A set drops duplicates, so equal sizes mean six different paths. Each file must then hold
    // 0.5 + 0.25 + 0.1 = 0.85 s, whichever seat filled the cache first.
    EXPECT_EQ(std::set<std::string>(results.begin(), results.end()).size(), results.size());
    for (const std::string& result : results) EXPECT_NEAR(ReadWave(result).Seconds, 0.85, 0.005) << result;
    EXPECT_EQ(errors_.Text(), "");
}

}  // namespace
}  // namespace orvanta::test
