// The wave conversion tool's safe run: a target that is the source is refused, and the
// target is replaced only by a whole wave file, never by what a failed sox left.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "orvanta/media/riff_wave.h"
#include "orvanta/seat/wave_convert.h"

namespace orvanta {

// Whether `a` and `b` name one existing file: the same device and inode, so hard links,
// symbolic links and other spellings of a path ("dir/../song.wav") count.
bool IsSameFile(const std::string& a, const std::string& b);

// Converts `source` into `target` (SoxArguments with a normalising level of `normDb`):
// sox writes a new file beside the target, which is flushed to the disk and renamed onto
// the target, keeping the mode of the file it replaces, only when sox ended well and
// wrote a whole wave file. On every other end the new file is removed and the target is
// left as it was. SameFile when the target is the source (nothing is run).
ConversionResult ConvertWaveReplacing(const std::string& program, std::int32_t normDb, const std::string& source,
                                      const std::string& target, std::int64_t timeoutMs,
                                      const std::function<void()>& pump);

}  // namespace orvanta
