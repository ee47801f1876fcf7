#include "orvanta/seat/wave_tool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/random.h"

namespace orvanta {
namespace {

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
