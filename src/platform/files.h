// Files and folders: existence checks, folder creation and the program folder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);
// Creates the folder and every missing parent (with `mode`, less the umask). True when
// the folder exists afterwards (also when another thread or process created it meanwhile).
bool ForceDirectories(const std::string& path, unsigned mode = 0755);

// Folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();
// The program folder, with a trailing '/': $<envVar> when set and not empty, otherwise
// the executable's folder. Orvanta passes "ORVANTA_HOME", Sonvira "SONVIRA_HOME".
std::string ProgramFolder(const char* envVar = "ORVANTA_HOME");

// Appends '/' when the text does not end with one (an empty text stays empty).
std::string WithTrailingSlash(std::string path);

// The path of the file in `folder` whose name equals `name` without regard to ASCII
// letter case (the exact name first); empty when there is none.
std::string FindFileIgnoringCase(const std::string& folder, std::string_view name);

// The whole content of a file. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& content);

// Writes every byte to `fd`, again after an interrupted or partial write. False when a
// write fails.
bool WriteAll(int fd, std::string_view bytes);

// Copies `source` onto `target` through a temporary file in the target's folder and a
// rename, so `target` is either the old file or the whole copy. The copy keeps the mode
// of the file it replaces (0600 for a new one). False, with `error` set, on failure.
bool CopyFileReplacing(const std::string& source, const std::string& target, std::string& error);

// Writes `bytes` as `target` through a temporary file in its folder and a rename, so a
// reader (or the next start after a crash) finds the old file or the whole new one. The
// file gets `mode`; `durable` also syncs the file and its folder, so the new content
// survives a power cut. False, with `error` set, on failure.
bool WriteFileReplacing(const std::string& target, std::string_view bytes, unsigned mode, bool durable,
                        std::string& error);

}  // namespace platform
