// The converted-song cache: every song is converted once by sox into an 8 kHz, 16-bit,
// mono wave file in the temp folder, named by the MD5 of its key. The key holds the
// song's path, its size and modification time (so a replaced file is converted again,
// and merely reading it is not a change), and the conversion's options. The folder is
// bounded: after a conversion the least recently used files go until it fits.
//
// Threads: the song loader's; the folder is its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sonvira/engine/base/engine_view.h"

namespace sonvira {

struct SongCacheSettings {
    std::string SoxPath = "/usr/bin/sox";
    std::string TempFolder;  // ends with '/'
    bool NormalizeEnable = false;
    int NormalizeDb = -1;
    std::int64_t TimeLimitMs = 60000;
    std::uint64_t MaxBytes = 1024ull * 1024 * 1024;
    int MaxFiles = 512;
};

// Whether a song path may be handed to sox: an absolute path of an existing regular
// file, not beginning with '|' or '-'.
bool song_path_acceptable(const std::string& path);

// The same, for a path that came from outside the program (the text API): besides, no NUL
// and no line break in it.
bool song_path_accepted(const std::string& path);

// " --norm=<level>" when normalising, else empty.
std::string sox_norm_option(bool enable, int levelDb);

// 32 hexadecimal digits of the source file's size and modification time; empty when
// its times cannot be read.
std::string song_file_time_key(const std::string& path);

// The cache file of a song: the temp folder, md5_hex of the key, ".wav".
std::string song_prepare_cache(const SongCacheSettings& settings, const std::string& path);

// sox on the song into `target` (by way of a file beside it, renamed when sox succeeded,
// so a failed or killed run leaves nothing under the cache name). True when sox ended
// with code 0.
bool sox_convert(const SongCacheSettings& settings, const std::string& target, const std::string& source,
                 EngineView& view);

// Drops the least recently used cache files until at most MaxFiles files and MaxBytes
// bytes remain; `keep` is never dropped.
void song_cache_trim(const SongCacheSettings& settings, const std::string& keep);

}  // namespace sonvira
