// The RIFF/WAVE reader: checks a converted song before the song loader uses it, and
// finds a song's sample data for the player. The chunk walk is bounded by the real
// size of what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sonvira {

// Files larger than this are refused.
inline constexpr std::uint64_t kWaveFileLimit = 256ull * 1024 * 1024;

// The whole file read into one block; false when it cannot be opened or read, or is
// larger than kWaveFileLimit.
bool wave_file_read(const std::string& path, std::vector<std::uint8_t>& bytes);

// The offset of the sample data in `bytes` (the first "data" chunk behind a 16- or
// 18-byte "fmt " chunk that directly follows "WAVE"), or -1; its length into
// `dataSize`. A RIFF size other than the file size minus 8, an empty chunk or one that
// runs past the end ends the search with -1.
std::int64_t wav_find_data(const std::uint8_t* bytes, std::size_t size, std::uint32_t& dataSize);

// Whether the file can be read whole and holds sample data.
bool wav_file_load(const std::string& path);

}  // namespace sonvira
