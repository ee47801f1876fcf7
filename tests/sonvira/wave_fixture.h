// Wave files for the music server's media tests: 8 kHz, 16-bit, mono PCM with chosen
// chunks, written byte by byte so a test can also make broken ones.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace sonvira::test {

inline void PutLe(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline std::string Chunk(const std::string& id, const std::string& body) {
    std::string out = id;
    PutLe(out, static_cast<std::uint32_t>(body.size()), 4);
    return out + body;
}

inline std::string FmtChunk(int size = 16) {
    std::string body;
    PutLe(body, 1, 2);      // PCM
    PutLe(body, 1, 2);      // mono
    PutLe(body, 8000, 4);
    PutLe(body, 16000, 4);
    PutLe(body, 2, 2);
    PutLe(body, 16, 2);
    if (size == 18) PutLe(body, 0, 2);
    return Chunk("fmt ", body);
}

inline std::string PcmBytes(const std::vector<std::int16_t>& samples) {
    std::string body;
    for (std::int16_t s : samples) PutLe(body, static_cast<std::uint16_t>(s), 2);
    return body;
}

// "RIFF" + size + "WAVE" + the chunks; `sizeError` is added to the RIFF size field.
inline std::string RiffWave(const std::string& chunks, int sizeError = 0) {
    std::string out = "RIFF";
    PutLe(out, static_cast<std::uint32_t>(chunks.size() + 4 + sizeError), 4);
    return out + "WAVE" + chunks;
}

inline std::string WaveOf(const std::vector<std::int16_t>& samples) {
    return RiffWave(FmtChunk() + Chunk("data", PcmBytes(samples)));
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace sonvira::test
