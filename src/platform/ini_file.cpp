/*
 * Reads and edits INI files while keeping their comments, blank lines and order.
 * IniDocument::Parse turns the text into a list of lines, each with its original text and, for
 * headers and entries, a parsed name and value; lookups scan that list, edits replace, insert or
 * erase lines, and Serialize joins the texts again. IniFile adds the disk: each read call loads
 * and parses the file afresh, and each change goes through Update, which reads, edits and writes
 * back under one lock. Names of sections and keys match without regard to ASCII case.
 */
#include "platform/ini_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// One lock for all IniFile objects of the process, because several may name the same file. It is
// not recursive and does not hold back other processes.
std::mutex g_iniLock;

constexpr std::size_t npos = std::string::npos;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Folds ASCII letters only, independent of the locale; the bytes of UTF-8 letters stay as they
// are, so "Ä" and "ä" differ.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

// The length 3 is given because a view made from the bare literal would end before its NUL.
bool HasLineBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != npos; }

bool IsQuoted(std::string_view v) {
    // The size check keeps a lone quote character from serving as both its opening and closing
    // quote.
    return v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
}

// Trims first and then removes one pair of quotes, so blanks inside the quotes survive.
std::string UnquoteValue(std::string_view raw) {
    const std::string_view v = TrimBlanks(raw);
    if (IsQuoted(v)) return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
}

// The value as it is written after '=': quoted when reading would otherwise change it.
std::string QuoteValue(std::string_view value) {
    // A value that already looks quoted gets a second pair: "x" with its quotes is written as
    // ""x"", and UnquoteValue takes off just the outer pair.
    const bool needsQuotes = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || IsQuoted(value));
    if (!needsQuotes) return std::string(value);
    std::string out;
    out.reserve(value.size() + 2);
    out.append(1, '"').append(value).append(1, '"');
    return out;
}

}  // namespace

// Accepts blanks around the number and one sign, then decimal digits only: " -12 " gives -12,
// while "12a", "- 5" and "" give nothing.
std::optional<std::int32_t> ParseInt32(std::string_view text) {
    text = TrimBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the text is.
        // 2147483648 passes here because it is valid with a minus sign; the check after the loop
        // refuses it without one.
        if (value > 2147483648LL) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > 2147483647LL) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        doc.byteOrderMark_ = true;
        text.remove_prefix(3);
    }
    const std::size_t firstBreak = text.find('\n');
    // The first line break decides for the whole document: Serialize ends every line the same way,
    // so a file with mixed line ends becomes uniform when written.
    doc.crlf_ = firstBreak != npos && firstBreak > 0 && text[firstBreak - 1] == '\r';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view raw = text.substr(start, end == npos ? npos : end - start);
        start = end == npos ? text.size() : end + 1;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        Line line;
        line.Text = std::string(raw);
        const std::string_view trimmed = TrimBlanks(raw);
        if (!trimmed.empty() && trimmed.front() == '[') {
            // The name ends at the first ']'; what follows it stays in Text only. Without a ']'
            // the line gets no section name and is just carried along.
            const std::size_t close = trimmed.find(']');
            if (close != npos) {
                line.Kind = LineKind::Section;
                line.Name = std::string(TrimBlanks(trimmed.substr(1, close - 1)));
            }
        } else if (!trimmed.empty() && trimmed.front() != ';') {
            // Split at the first '=', so "a = b=c" gives the key "a" and the value "b=c".
            const std::size_t eq = trimmed.find('=');
            if (eq != npos) {
                line.Kind = LineKind::Entry;
                line.Name = std::string(TrimBlanks(trimmed.substr(0, eq)));
                line.Value = UnquoteValue(trimmed.substr(eq + 1));
            }
        }
        doc.lines_.push_back(std::move(line));
    }
    return doc;
}

// Lines that were not edited come out with their original text. The last line gets a line end even
// if the parsed text had none.
std::string IniDocument::Serialize() const {
    std::string out;
    if (byteOrderMark_) out = "\xEF\xBB\xBF";
    const char* lineEnd = crlf_ ? "\r\n" : "\n";
    for (const Line& line : lines_) out.append(line.Text).append(lineEnd);
    return out;
}

// The first match wins: when a section appears twice, lookups and edits by name work on the first
// one.
std::size_t IniDocument::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].Kind == LineKind::Section && SameName(lines_[i].Name, section)) return i;
    }
    return npos;
}

// Index just past the section's last line, which is the next header or the end of the list.
// `header` must be a real index: npos + 1 would wrap to 0, so callers test for npos first.
std::size_t IniDocument::SectionEnd(std::size_t header) const {
    std::size_t i = header + 1;
    while (i < lines_.size() && lines_[i].Kind != LineKind::Section) ++i;
    return i;
}

// Returns the first entry with that key; a later duplicate in the section is not seen.
std::size_t IniDocument::FindEntry(std::size_t header, std::string_view key) const {
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (lines_[i].Kind == LineKind::Entry && SameName(lines_[i].Name, key)) return i;
    }
    return npos;
}

// Tells a missing key from an empty value: "key=" gives an empty string, not nullopt.
std::optional<std::string> IniDocument::Find(std::string_view section, std::string_view key) const {
    const std::size_t header = FindSection(section);
    if (header == npos) return std::nullopt;
    const std::size_t entry = FindEntry(header, key);
    if (entry == npos) return std::nullopt;
    return lines_[entry].Value;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    auto value = Find(section, key);
    return value ? std::move(*value) : std::string(defaultValue);
}

// The default also stands in for text that ParseInt32 refuses, such as "abc" or a number out of
// range.
std::int32_t IniDocument::ReadInteger(std::string_view section, std::string_view key,
                                      std::int32_t defaultValue) const {
    const auto value = Find(section, key);
    if (!value) return defaultValue;
    return ParseInt32(*value).value_or(defaultValue);
}

// Goes through ReadInteger, so "2" is true and "0" false, while a word such as "true" is not a
// number and gives the default.
bool IniDocument::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::vector<std::string> IniDocument::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    for (auto& [key, value] : ReadSectionValues(section)) keys.push_back(std::move(key));
    return keys;
}

// Entries come in file order, with duplicate keys repeated.
std::vector<std::pair<std::string, std::string>> IniDocument::ReadSectionValues(std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::size_t header = FindSection(section);
    if (header == npos) return out;
    const std::size_t end = SectionEnd(header);
    for (std::size_t i = header + 1; i < end; ++i) {
        if (lines_[i].Kind == LineKind::Entry) out.emplace_back(lines_[i].Name, lines_[i].Value);
    }
    return out;
}

// Names that differ only in case are listed once, in the spelling met first. Each name is compared
// with all those found so far, so the cost grows with the square of their number.
std::vector<std::string> IniDocument::ReadSections() const {
    std::vector<std::string> out;
    for (const Line& line : lines_) {
        if (line.Kind != LineKind::Section) continue;
        bool seen = false;
        for (const auto& name : out) seen = seen || SameName(name, line.Name);
        if (!seen) out.push_back(line.Name);
    }
    return out;
}

bool IniDocument::SectionExists(std::string_view section) const { return FindSection(section) != npos; }

bool IniDocument::ValueExists(std::string_view section, std::string_view key) const {
    return Find(section, key).has_value();
}

// Accepts only names that Parse would read back unchanged from "[name]": a ']' would cut the name
// short, outer blanks would be trimmed and a line break would split the header.
bool IniDocument::IsStorableSection(std::string_view section) {
    return !section.empty() && section.find(']') == npos && !HasLineBreakOrNul(section) &&
           !IsBlank(section.front()) && !IsBlank(section.back());
}

// An '=' would end the key early, and a leading '[' or ';' would make Parse take the line for a
// header or a comment.
bool IniDocument::IsStorableKey(std::string_view key) {
    return !key.empty() && key.find('=') == npos && !HasLineBreakOrNul(key) && !IsBlank(key.front()) &&
           !IsBlank(key.back()) && key.front() != '[' && key.front() != ';';
}

// Outer blanks are allowed because QuoteValue protects them; line breaks and NULs have no escape
// in this format, so they are refused.
bool IniDocument::IsStorableValue(std::string_view value) { return !HasLineBreakOrNul(value); }

// Builds the line as Parse would see it: Value holds the plain text and only Text carries the
// quotes. The caller has checked that key and value are storable.
IniDocument::Line IniDocument::EntryLine(std::string_view key, std::string_view value) {
    Line entry;
    entry.Kind = LineKind::Entry;
    entry.Name = std::string(key);
    entry.Value = std::string(value);
    entry.Text = entry.Name + "=" + QuoteValue(value);
    return entry;
}

std::size_t IniDocument::AppendSection(std::string_view section) {
    // Sets the new header off with a blank line, unless the document is empty or already ends with
    // one.
    if (!lines_.empty() && !TrimBlanks(lines_.back().Text).empty()) lines_.push_back(Line{});
    Line head;
    head.Kind = LineKind::Section;
    head.Name = std::string(section);
    head.Text = "[" + head.Name + "]";
    lines_.push_back(std::move(head));
    return lines_.size() - 1;
}

// Steps back over the blank lines at the section's end, so a new entry joins the others. With the
// header at 0, entries at 1 and 2, a blank at 3 and the next header at 4, the result is 3. It
// stops at header + 1, so the entry stays below its header.
std::size_t IniDocument::NewEntryIndex(std::size_t header) const {
    std::size_t at = SectionEnd(header);
    while (at > header + 1 && TrimBlanks(lines_[at - 1].Text).empty()) --at;
    return at;
}

bool IniDocument::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // Checked before anything changes, so a refused call does not leave an empty new section
    // behind.
    if (!IsStorableSection(section) || !IsStorableKey(key) || !IsStorableValue(value)) return false;
    std::size_t header = FindSection(section);
    if (header == npos) header = AppendSection(section);
    const std::size_t existing = FindEntry(header, key);
    if (existing != npos) {
        // The key keeps the spelling it has in the file.
        lines_[existing] = EntryLine(lines_[existing].Name, value);
        return true;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(NewEntryIndex(header)), EntryLine(key, value));
    return true;
}

bool IniDocument::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

bool IniDocument::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

bool IniDocument::ReplaceSectionValues(std::string_view section,
                                       const std::vector<std::pair<std::string, std::string>>& entries) {
    if (!IsStorableSection(section)) return false;
    std::vector<Line> added;
    added.reserve(entries.size());
    // All new lines are built and checked before the old entries go, so one bad key or value
    // leaves the document as it was.
    for (const auto& [key, value] : entries) {
        if (!IsStorableKey(key) || !IsStorableValue(value)) return false;
        added.push_back(EntryLine(key, value));
    }
    std::size_t header = FindSection(section);
    if (header == npos) {
        // Nothing to store and nothing to remove, so no empty section is created.
        if (added.empty()) return true;
        header = AppendSection(section);
    }
    // One sweep: a section of many thousand keys is rewritten in time proportional to it.
    const auto first = lines_.begin() + static_cast<std::ptrdiff_t>(header + 1);
    // Ends at the next header, so entries of other sections are not touched; comments and blank
    // lines in between are kept.
    const auto last = lines_.begin() + static_cast<std::ptrdiff_t>(SectionEnd(header));
    lines_.erase(std::remove_if(first, last, [](const Line& line) { return line.Kind == LineKind::Entry; }), last);
    // The position is worked out anew because the erase invalidated `first` and `last`. `header`
    // is an index before the erased range and still holds.
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(NewEntryIndex(header)),
                  std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    return true;
}

// Removes the first matching entry; if the section holds the key again further down, Find returns
// that one from then on.
bool IniDocument::DeleteKey(std::string_view section, std::string_view key) {
    const std::size_t header = FindSection(section);
    if (header == npos) return false;
    const std::size_t entry = FindEntry(header, key);
    if (entry == npos) return false;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(entry));
    return true;
}

// Takes everything from the header up to the next one, including comments that stand just above
// the next header.
bool IniDocument::EraseSection(std::string_view section) {
    const std::size_t header = FindSection(section);
    if (header == npos) return false;
    const std::size_t end = SectionEnd(header);
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(header), lines_.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

bool IniFile::Exists() const {
    struct stat st {};
    return ::stat(fileName_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The caller holds g_iniLock. A file that cannot be opened gives an empty document, which is how a
// first write can create the file.
IniDocument IniFile::ReadUnlocked() const {
    std::string content;
    const int fd = ::open(fileName_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return IniDocument{};
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return IniDocument::Parse(content);
}

// The caller holds g_iniLock. The content goes to a temporary file in the same folder and replaces
// the old file by rename, so a reader sees either the old file or the new one.
bool IniFile::WriteUnlocked(const IniDocument& document) const {
    const std::string content = document.Serialize();
    std::string temp = fileName_ + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    // An existing file keeps its permission bits; a new one gets 0600.
    struct stat st {};
    ::fchmod(fd, ::stat(fileName_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600);
    std::size_t done = 0;
    bool ok = true;
    while (done < content.size()) {
        // A write may be partial, so `done` advances by what was taken and the next call continues
        // there.
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // close comes first in the expression so that the descriptor is released even after a failed
    // write.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), fileName_.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

IniDocument IniFile::Read() const {
    std::lock_guard lock(g_iniLock);
    return ReadUnlocked();
}

// Loads the file on every call. Code that needs several values from the same state of the file
// should call Read once and query that document.
std::string IniFile::ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const {
    return Read().ReadString(section, key, defaultValue);
}

std::int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, std::int32_t defaultValue) const {
    return Read().ReadInteger(section, key, defaultValue);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    return Read().ReadBool(section, key, defaultValue);
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const { return Read().ReadSection(section); }

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(std::string_view section) const {
    return Read().ReadSectionValues(section);
}

bool IniFile::SectionExists(std::string_view section) const { return Read().SectionExists(section); }

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Read().ValueExists(section, key);
}

// The lock spans reading, change and writing, so two threads cannot overwrite each other's edits.
// `change` must not call other methods of an IniFile that take the lock, as that would deadlock.
// When it returns false the file is not written.
bool IniFile::Update(const std::function<bool(IniDocument&)>& change) {
    std::lock_guard lock(g_iniLock);
    IniDocument document = ReadUnlocked();
    if (!change(document)) return false;
    return WriteUnlocked(document);
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    return Update([&](IniDocument& d) { return d.WriteString(section, key, value); });
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
    return Update([&](IniDocument& d) { return d.WriteInteger(section, key, value); });
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return Update([&](IniDocument& d) { return d.WriteBool(section, key, value); });
}

// False also when the key does not exist, in which case the file is not rewritten.
bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    return Update([&](IniDocument& d) { return d.DeleteKey(section, key); });
}

bool IniFile::EraseSection(std::string_view section) {
    return Update([&](IniDocument& d) { return d.EraseSection(section); });
}

}  // namespace platform
