/*
 * Keeps one log row per seat on disk while its broadcast runs, and gathers the rows still there at
 * a later start. A new write for the same seat replaces its entry. Collecting returns the
 * BroadcastLog rows together with the file paths and deletes nothing itself, so the caller can
 * store the rows before it removes the files.
 */
#include "orvanta/store/broadcast_journal.h"

#include <algorithm>
#include <dirent.h>
#include <unistd.h>

#include "orvanta/store/pending_records.h"
#include "platform/files.h"

namespace orvanta {
namespace {

std::string EntryName(std::int32_t seat) { return "seat-" + std::to_string(seat); }

}  // namespace

bool IsInterruptedMark(std::string_view failureTarget) {
    const BilingualText& mark = texts::kBroadcastInterrupted;
    return failureTarget == mark.English || failureTarget == mark.Chinese;
}

bool WriteRunningBroadcast(const std::string& programFolder, std::int32_t seat, const LogRecord& row,
                           std::string& error) {
    const std::string folder = programFolder + std::string(kJournalFolder);
    if (!platform::ForceDirectories(folder, 0700)) {
        error = "Cannot create the folder " + folder;
        return false;
    }
    // Not synced: it has to outlive the process, not a power cut, and the seat goes on at once.
    return platform::WriteFileReplacing(folder + EntryName(seat), LogRecordLine(row), 0600, false, error);
}

// The result of unlink is ignored, so a seat without an entry may call this too.
void RemoveRunningBroadcast(const std::string& programFolder, std::int32_t seat) {
    ::unlink((programFolder + std::string(kJournalFolder) + EntryName(seat)).c_str());
}

InterruptedBroadcasts CollectInterruptedBroadcasts(const std::string& programFolder) {
    InterruptedBroadcasts found;
    const std::string folder = programFolder + std::string(kJournalFolder);
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened, as when no broadcast has created it yet, gives an empty
    // result.
    if (dir == nullptr) return found;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A temporary file of an entry that was never renamed into place holds nothing whole.
        if (name.rfind("seat-", 0) == 0) names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order. Sorted names and the stable sort below give rows of equal time a
    // repeatable order; it is text order, so seat-10 comes before seat-2.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = folder + name;
        // The path is noted before the checks below, so temporary and unreadable files are also
        // listed for removal.
        found.Files.push_back(path);
        if (name.find('.') != std::string::npos) continue;
        std::string content;
        if (!platform::ReadWholeFile(path, content)) continue;
        for (LogRecord& row : ParseLogRecordLines(content)) {
            if (row.Table == LogTable::BroadcastLog) found.Rows.push_back(std::move(row));
        }
    }
    std::stable_sort(found.Rows.begin(), found.Rows.end(),
                     [](const LogRecord& a, const LogRecord& b) { return a.Cells[0] < b.Cells[0]; });
    return found;
}

}  // namespace orvanta
