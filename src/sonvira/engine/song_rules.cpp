/*
 * The path's text is checked first, because stat stops at a NUL and would test another, shorter
 * name.
 */
#include "sonvira/engine/song_rules.h"

#include <sys/stat.h>

namespace sonvira {

bool song_path_accepted(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace sonvira
