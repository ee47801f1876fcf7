// Files and folders: existence checks, folder creation and the program folder.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

bool DirectoryExists(const std::string& path);
bool FileExists(const std::string& path);
// Creates the folder and every missing parent. True when the folder exists afterwards
// (also when another thread or process created it meanwhile).
bool ForceDirectories(const std::string& path);

// Folder of the running executable, with a trailing '/'.
std::string ExecutableFolder();
// The program folder, with a trailing '/': $<envVar> when set and not empty, otherwise
// the executable's folder. Orvanta passes "ORVANTA_HOME", Sonvira "SONVIRA_HOME".
std::string ProgramFolder(const char* envVar = "ORVANTA_HOME");

// Appends '/' when the text does not end with one (an empty text stays empty).
std::string WithTrailingSlash(std::string path);

}  // namespace platform
