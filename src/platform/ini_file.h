// Ini files: sections in brackets and key=value lines, read and written key by key.
//
// Sections and keys are found without regard to ASCII letter case; the first of several
// equal sections or keys counts. A missing file, section or key reads as the caller's
// default, and so does an integer key whose text is not a whole number. Booleans are
// written as 1 and 0 and read as integers (any whole number but 0 is true). Texts are
// UTF-8 bytes, stored as they are; blanks around keys and values are not part of them,
// and one pair of matching quotes around a value is removed, so a value that would lose
// something that way is written inside double quotes.
//
// Every operation of IniFile reads the file afresh and a write replaces the whole file
// through a temporary file and a rename, so a reader never sees half a file. All
// operations of the process are serialised by one lock, so writes from several threads
// never interleave.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The parsed content of an ini file. Lines the parser does not understand (comments,
// blank lines, text without '=') are kept as they are when the document is written back.
class IniDocument {
public:
    static IniDocument Parse(std::string_view text);
    std::string Serialize() const;

    std::optional<std::string> Find(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Keys of a section in file order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // Key and value of every line of a section in file order.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    // Sets a key, creating the section and the key when they are missing. False (nothing
    // changed) when the section name, the key or the value cannot be stored in an ini
    // line: see IsStorableSection, IsStorableKey, IsStorableValue.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    // Replaces every key=value line of a section (created when missing) by `entries`, in
    // their order and with their keys exactly as given, so keys that differ only in letter
    // case stay apart; other lines of the section stay. False (nothing changed) when an
    // entry cannot be stored.
    bool ReplaceSectionValues(std::string_view section, const std::vector<std::pair<std::string, std::string>>& entries);
    // True when something was removed.
    bool DeleteKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);

    static bool IsStorableSection(std::string_view section);
    // Not empty; no '=', line break or NUL; no blank at either end; not starting with '['
    // or ';' (that line would read as a section or a comment).
    static bool IsStorableKey(std::string_view key);
    // No line break or NUL.
    static bool IsStorableValue(std::string_view value);

private:
    enum class LineKind { Other, Section, Entry };
    struct Line {
        LineKind Kind = LineKind::Other;
        std::string Text;   // the whole line as it stands in the file
        std::string Name;   // section name or key
        std::string Value;  // value as read (quotes removed)
    };

    // Index of the section's header line, or npos.
    std::size_t FindSection(std::string_view section) const;
    // End (exclusive) of the section that starts at `header`.
    std::size_t SectionEnd(std::size_t header) const;
    std::size_t FindEntry(std::size_t header, std::string_view key) const;
    static Line EntryLine(std::string_view key, std::string_view value);
    // A new section at the end of the file, after a blank line; its header's index.
    std::size_t AppendSection(std::string_view section);
    // Where a new key of the section goes: after its last non-blank line, so the blank
    // line that separates it from the next section stays where it is.
    std::size_t NewEntryIndex(std::size_t header) const;

    std::vector<Line> lines_;
    bool byteOrderMark_ = false;
    bool crlf_ = false;
};

// Parses a whole decimal number (blanks around it allowed, an optional sign) that fits
// 32 bits.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// One ini file on disk.
class IniFile {
public:
    explicit IniFile(std::string fileName) : fileName_(std::move(fileName)) {}

    const std::string& FileName() const { return fileName_; }
    bool Exists() const;

    // The whole file in one read, for reading many keys (an empty document when the file
    // is missing or cannot be read).
    IniDocument Read() const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const;
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(std::string_view section) const;
    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;

    // Each write creates the file, the section and the key when missing. False when the
    // entry cannot be stored (see IniDocument) or the file cannot be written.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, std::int32_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);
    bool DeleteKey(std::string_view section, std::string_view key);
    bool EraseSection(std::string_view section);

    // Several changes in one update of the file: `change` edits the current content and
    // returns whether to write it. False when `change` declined or the write failed.
    bool Update(const std::function<bool(IniDocument&)>& change);

private:
    IniDocument ReadUnlocked() const;
    bool WriteUnlocked(const IniDocument& document) const;

    std::string fileName_;
};

}  // namespace platform
