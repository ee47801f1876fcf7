// What a song's path must be before a list takes it from outside the program (the text
// API): an absolute path to an existing regular file. The converter gets such a path as
// one argument, so it can never be read as an option or a pipe.
#pragma once

#include <string>

namespace sonvira {

// True for an absolute UTF-8 path (not beginning with '|' or '-') of an existing regular
// file, with no NUL and no line break in it.
bool song_path_accepted(const std::string& path);

}  // namespace sonvira
