/*
 * Loads a whole regular file into memory and walks its RIFF chunks to find the samples. The reader
 * fills a buffer, the chunk walk works on that buffer and its size alone, and the load check
 * chains the two and drops the bytes, so it answers just yes or no.
 */
#include "sonvira/engine/media/wave_file.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvira {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool IdIs(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

}  // namespace

bool wave_file_read(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st{};
    // Checked before the buffer is sized: a folder or a device is refused, and no more than
    // kWaveFileLimit bytes are asked for.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kWaveFileLimit;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            // A read may deliver less than asked, so the loop goes on from `done`; 0 means the
            // file ended short of its stated size and fails the read.
            if (n <= 0) ok = false;
            else done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!ok) bytes.clear();
    return ok;
}

std::int64_t wav_find_data(const std::uint8_t* bytes, std::size_t size, std::uint32_t& dataSize) {
    dataSize = 0;
    // "RIFF", its size, "WAVE", then the "fmt " chunk header.
    if (size < 20 || !IdIs(bytes, "RIFF") || Le32(bytes + 4) != size - 8 || !IdIs(bytes + 8, "WAVE")) return -1;
    const std::uint32_t fmtSize = Le32(bytes + 16);
    if (!IdIs(bytes + 12, "fmt ") || (fmtSize != 16 && fmtSize != 18)) return -1;
    // With a 16-byte "fmt " chunk the walk starts at 36, so a "data" chunk there has its samples
    // at 44.
    std::uint64_t at = 20 + static_cast<std::uint64_t>(fmtSize);
    while (at + 8 <= size) {
        const std::uint32_t chunkSize = Le32(bytes + at + 4);
        // `at` has 64 bits, so a huge chunk size cannot wrap the sum past this check.
        if (chunkSize == 0 || at + 8 + chunkSize > size) return -1;
        if (IdIs(bytes + at, "data")) {
            dataSize = chunkSize;
            return static_cast<std::int64_t>(at + 8);
        }
        at += 8 + static_cast<std::uint64_t>(chunkSize);
    }
    return -1;
}

bool wav_file_load(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t dataSize = 0;
    return wave_file_read(path, bytes) && wav_find_data(bytes.data(), bytes.size(), dataSize) >= 0;
}

}  // namespace sonvira
