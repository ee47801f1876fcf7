// What the wave tool takes as a whole wave file before it lets one replace a target:
// headers written byte by byte here, each cut or claim that a broken file shows.
#include "orvanta/seat/wave_tool.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace orvanta {
namespace {

// Least significant byte first, as RIFF sizes are stored: 320 is 0x140 and becomes 40 01 00 00.
// The braces build the string from four separate characters, so zero bytes stay in it.
std::string Le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff), static_cast<char>((v >> 16) & 0xff),
            static_cast<char>(v >> 24)};
}

// The claimed size is handed in apart from the body, so a case can claim more than it holds. An
// odd body gets a pad byte that the claim leaves out: "abc" with claim 3 takes 8 + 4 = 12 bytes.
std::string Chunk(const std::string& id, const std::string& body, std::uint32_t claimed) {
    return id + Le32(claimed) + body + (body.size() % 2 == 1 ? std::string(1, '\0') : std::string());
}

// PCM, mono, 8000 Hz, 16 bits.
const std::string kFormat = std::string("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);

// The outer size counts the form and the chunks but not the 8 bytes before them, and it is the
// true size here.
std::string Riff(const std::string& form, const std::string& chunks) {
    return "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunks.size())) + form + chunks;
}

TEST(WaveToolTest, OnlyARiffWaveWithAFormatAndANonEmptyDataChunkHeldWholeIsAWholeWaveFile) {
    testsupport::TempDir dir;
    // An even length, so no pad byte follows and a claim of 321 runs one byte past the end of the
    // file.
    const std::string samples(320, '\x11');
    const std::string fmt = Chunk("fmt ", kFormat, 16);
    const struct {
        const char* Name;
        std::string Bytes;
        bool Whole;
    } cases[] = {
        {"whole", Riff("WAVE", fmt + Chunk("data", samples, 320)), true},
        {"a list chunk before the data", Riff("WAVE", fmt + Chunk("LIST", "abc", 3) + Chunk("data", samples, 320)), true},
        {"data cut short", Riff("WAVE", fmt + Chunk("data", samples, 321)), false},
        {"data claimed far past the end", Riff("WAVE", fmt + Chunk("data", samples, 0x7ffff000)), false},
        {"empty data", Riff("WAVE", fmt + Chunk("data", "", 0)), false},
        {"no data chunk", Riff("WAVE", fmt), false},
        {"no format before the data", Riff("WAVE", Chunk("data", samples, 320)), false},
        {"another RIFF form", Riff("AVI ", fmt + Chunk("data", samples, 320)), false},
        {"the header alone", std::string("RIFF\x24\x00\x00\x00WAVE", 12), false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "case.wav";
        // The stream is a temporary, closed at the end of this statement, so the bytes are on file
        // before the check below opens it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.Bytes;
        EXPECT_EQ(IsWholeWaveFile(path), c.Whole) << c.Name << " (" << c.Bytes.size() << " bytes)";
    }
    EXPECT_FALSE(IsWholeWaveFile(dir / "missing.wav"));
    EXPECT_FALSE(IsWholeWaveFile(dir.path())) << "a folder";
}

}  // namespace
}  // namespace orvanta
