// The RIFF wave reader of the player: finds the "fmt " and "data" chunks of a wave file
// and reads its 16-bit mono 8 kHz PCM. Every chunk is bounded by the file's real size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace orvanta {

struct WaveFormat {
    std::uint16_t FormatTag = 0;
    std::uint16_t Channels = 0;
    std::uint32_t SamplesPerSec = 0;
    std::uint32_t AvgBytesPerSec = 0;
    std::uint16_t BlockAlign = 0;
    std::uint16_t BitsPerSample = 0;
    std::uint16_t ExtraSize = 0;
};

// True for a RIFF/WAVE file that is whole and holds sound, in any format: its RIFF size
// and every chunk up to the "data" chunk lie within the file's real size, a "fmt " chunk
// comes first, and the data chunk holds at least one sample frame. A file cut short (a
// writer that ran out of disk), an empty file or a header without sound is not.
bool IsWholeWaveFile(const std::string& path);

class RiffWaveFile {
public:
    RiffWaveFile() = default;
    ~RiffWaveFile();
    RiffWaveFile(const RiffWaveFile&) = delete;
    RiffWaveFile& operator=(const RiffWaveFile&) = delete;

    // Opens the file and finds its chunks: true for a RIFF file whose "fmt " chunk is
    // PCM, mono, 8000 samples per second, 16 bits, followed by a "data" chunk.
    bool Open(const std::string& path);
    const WaveFormat& Format() const { return format_; }
    // Bytes of the data chunk that the file really holds (at most what the chunk claims).
    std::uint64_t DataBytes() const { return dataBytes_; }
    // Reads the next bytes of the data chunk; returns the count read (0 at the end).
    std::size_t ReadData(std::uint8_t* out, std::size_t bytes);

private:
    bool ReadAt(std::uint64_t offset, void* out, std::size_t bytes);

    std::FILE* file_ = nullptr;
    WaveFormat format_;
    std::uint64_t dataOffset_ = 0;
    std::uint64_t dataBytes_ = 0;
    std::uint64_t dataRead_ = 0;
};

}  // namespace orvanta
