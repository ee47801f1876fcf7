/*
 * Walks the chunks of a RIFF file by absolute offset, in two ways that differ in strictness. The
 * whole-file check opens the file, refuses a chunk that reaches past the claimed RIFF end, and
 * closes it again before it returns. The reader class keeps its file open: a successful Open sets
 * the data offset and size that ReadData then counts against, and it accepts a data chunk that was
 * cut short. Numbers in the file are little-endian and are put together byte by byte.
 */
#include "orvanta/media/riff_wave.h"

#include <algorithm>
#include <cstring>

namespace orvanta {
namespace {

std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// At most the size of the wave format header is read from "fmt ".
constexpr std::size_t kFormatHeaderSize = 18;

}  // namespace

bool IsWholeWaveFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return false;
    // Seeks before every read, so no caller depends on the file position, and counts a short read
    // as a failure.
    const auto read = [file](std::uint64_t offset, std::uint8_t* out, std::size_t bytes) {
        return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 && std::fread(out, 1, bytes, file) == bytes;
    };
    // A failed seek gives -1, which fails the size test below and still reaches the fclose at the
    // end.
    const long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    bool whole = false;
    std::uint8_t header[12];
    if (size >= 12 && read(0, header, sizeof header) && std::memcmp(header, "RIFF", 4) == 0 &&
        std::memcmp(header + 8, "WAVE", 4) == 0) {
        // The size field leaves out its own 8-byte chunk header: a field of 36 means the RIFF
        // chunk ends at byte 44.
        const std::uint64_t riffEnd = 8 + static_cast<std::uint64_t>(U32(header + 4));
        std::uint16_t blockAlign = 0;
        // The RIFF chunk as the header claims it, and every chunk inside it, must be there.
        for (std::uint64_t at = 12; riffEnd <= static_cast<std::uint64_t>(size) && at + 8 <= riffEnd;) {
            std::uint8_t chunk[8];
            if (!read(at, chunk, sizeof chunk)) break;
            const std::uint64_t bodyStart = at + 8;
            const std::uint64_t claimed = U32(chunk + 4);
            // Both terms are 64-bit, so a claimed size near 4 GB cannot wrap round and pass.
            if (bodyStart + claimed > riffEnd) break;
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                std::uint8_t fmt[16];
                if (claimed < sizeof fmt || !read(bodyStart, fmt, sizeof fmt)) break;
                blockAlign = U16(fmt + 12);
            } else if (std::memcmp(chunk, "data", 4) == 0) {
                // blockAlign is still 0 when no "fmt " chunk came before, so sound without a
                // format is refused here too.
                whole = blockAlign > 0 && claimed >= blockAlign;
                break;
            }
            // An odd chunk is followed by a pad byte: a 5-byte body starting at 20 puts the next
            // chunk at 26.
            at = bodyStart + claimed + (claimed & 1);
        }
    }
    std::fclose(file);
    return whole;
}

// Also closes the file after an Open that failed halfway, since Open leaves file_ set then.
RiffWaveFile::~RiffWaveFile() {
    if (file_ != nullptr) std::fclose(file_);
}

// Needs an open file. On a short read it returns false, though part of out may already be
// overwritten.
bool RiffWaveFile::ReadAt(std::uint64_t offset, void* out, std::size_t bytes) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(out, 1, bytes, file_) == bytes;
}

bool RiffWaveFile::Open(const std::string& path) {
    file_ = std::fopen(path.c_str(), "rbe");
    if (file_ == nullptr) return false;
    if (std::fseek(file_, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file_);
    if (size < 12) return false;
    const auto fileSize = static_cast<std::uint64_t>(size);

    std::uint8_t header[12];
    if (!ReadAt(0, header, sizeof header) || std::memcmp(header, "RIFF", 4) != 0) return false;
    // Any form type; the chunks inside are searched within the RIFF chunk as far as the
    // file really reaches.
    const std::uint64_t riffEnd = std::min<std::uint64_t>(8 + static_cast<std::uint64_t>(U32(header + 4)), fileSize);

    std::uint64_t at = 12;
    bool haveFormat = false;
    // riffEnd never exceeds the file size, so fileSize - bodyStart below cannot go negative.
    while (at + 8 <= riffEnd) {
        std::uint8_t chunk[8];
        if (!ReadAt(at, chunk, sizeof chunk)) return false;
        const std::uint64_t bodyStart = at + 8;
        const std::uint64_t claimed = U32(chunk + 4);
        // Until a format is accepted, a "data" chunk is skipped like an unknown one; afterwards
        // further "fmt " chunks are skipped.
        if (!haveFormat) {
            if (std::memcmp(chunk, "fmt ", 4) == 0) {
                std::uint8_t fmt[kFormatHeaderSize] = {};
                // A 16-byte format chunk has no extra-size field; the zeroed buffer then makes
                // ExtraSize 0.
                const std::size_t want = static_cast<std::size_t>(
                    std::min<std::uint64_t>({claimed, kFormatHeaderSize, fileSize - bodyStart}));
                if (!ReadAt(bodyStart, fmt, want)) return false;
                format_.FormatTag = U16(fmt);
                format_.Channels = U16(fmt + 2);
                format_.SamplesPerSec = U32(fmt + 4);
                format_.AvgBytesPerSec = U32(fmt + 8);
                format_.BlockAlign = U16(fmt + 12);
                format_.BitsPerSample = U16(fmt + 14);
                format_.ExtraSize = U16(fmt + 16);
                if (format_.FormatTag != 1 || format_.Channels != 1 || format_.SamplesPerSec != 8000 ||
                    format_.BitsPerSample != 16) {
                    return false;
                }
                haveFormat = true;
            }
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // With 32000 bytes claimed and 12000 left in the file, dataBytes_ becomes 12000.
            dataOffset_ = bodyStart;
            // A chunk that claims more than the file holds gives what the file holds.
            dataBytes_ = std::min(claimed, fileSize - bodyStart);
            dataRead_ = 0;
            return true;
        }
        at = bodyStart + claimed + (claimed & 1);  // chunks are word-aligned
    }
    return false;
}

std::size_t RiffWaveFile::ReadData(std::uint8_t* out, std::size_t bytes) {
    if (file_ == nullptr) return 0;
    // dataRead_ never passes dataBytes_, so the difference cannot wrap. With 1000 data bytes and
    // 320 asked each time, the calls return 320, 320, 320, 40 and then 0.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, dataBytes_ - dataRead_));
    // A failed read also returns 0 and leaves dataRead_ alone, so the caller cannot tell it from
    // the end of the data.
    if (want == 0 || !ReadAt(dataOffset_ + dataRead_, out, want)) return 0;
    dataRead_ += want;
    return want;
}

}  // namespace orvanta
