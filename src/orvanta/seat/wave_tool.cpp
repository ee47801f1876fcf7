#include "orvanta/seat/wave_tool.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/random.h"

namespace orvanta {
namespace {

bool ReadAt(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t bytes) {
    return ::pread(fd, out, bytes, static_cast<off_t>(offset)) == static_cast<ssize_t>(bytes);
}

std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The chunks of a RIFF/WAVE file of `size` bytes, up to its "data" chunk.
bool HoldsWholeWave(int fd, std::uint64_t size) {
    std::uint8_t head[12];
    if (!ReadAt(fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return false;
    }
    bool format = false;
    for (std::uint64_t at = 12; at + 8 <= size;) {
        std::uint8_t chunk[8];
        if (!ReadAt(fd, at, chunk, sizeof chunk)) return false;
        const std::uint64_t body = at + 8;
        const std::uint64_t length = Le32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) return format && length > 0 && body + length <= size;
        if (std::memcmp(chunk, "fmt ", 4) == 0) format = length >= 16 && body + length <= size;
        at = body + length + (length & 1);  // chunks are word-aligned
    }
    return false;
}

// The new file's bytes reach the disk before its name replaces the target, so a power
// cut leaves the old target or the whole new one.
bool Flush(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

}  // namespace

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool IsWholeWaveFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    const bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       HoldsWholeWave(fd, static_cast<std::uint64_t>(st.st_size));
    ::close(fd);
    return whole;
}

ConversionResult ConvertWaveReplacing(const std::string& program, std::int32_t normDb, const std::string& source,
                                      const std::string& target, std::int64_t timeoutMs,
                                      const std::function<void()>& pump) {
    ConversionResult result;
    if (IsSameFile(source, target)) {
        result.End = ConversionEnd::SameFile;
        return result;
    }
    // Beside the target, so the rename stays on one file system; ".wav" last, so sox
    // writes a wave file whatever the target is named.
    const std::string fresh = target + "." + platform::RandomGuidText() + ".wav";
    result = ConvertWave(program, SoxArguments(normDb, source, fresh), timeoutMs, pump);
    if (result.End == ConversionEnd::Finished) {
        if (!IsWholeWaveFile(fresh) || !Flush(fresh)) {
            result.End = ConversionEnd::Incomplete;
        } else {
            struct stat old {};
            if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::chmod(fresh.c_str(), old.st_mode & 07777);
            if (::rename(fresh.c_str(), target.c_str()) != 0) result.End = ConversionEnd::NotReplaced;
        }
    }
    if (result.End != ConversionEnd::Finished) ::unlink(fresh.c_str());
    return result;
}

}  // namespace orvanta
