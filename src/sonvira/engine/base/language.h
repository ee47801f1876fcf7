// Language files: every window text comes from [section] key of the language file in
// UTF-8, falls back to the built-in English text, and is written back, so a file fills
// itself with every key in use and a translator only edits values.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "sonvira/engine/base/types.h"

namespace sonvira {

// One open section of the language file (no file access until a text is asked for).
class LangSection {
public:
    LangSection(std::string languageFile, std::string section)
        : file_(std::move(languageFile)), section_(std::move(section)) {}

    // The text of `key`, or `defaultText` when the file has none (missing, empty, or
    // beginning with a blank or control character); the text in use is written back.
    // The result stays valid until the next call.
    const WideString& GetText(std::string_view key, WideView defaultText);

    const std::string& Section() const { return section_; }

private:
    std::string file_;
    std::string section_;
    WideString result_;
};

// A row of a dialog's or popup menu's text table: control or command id (negative for a
// menu separator), key, and the text (built-in English until the language text replaces it).
struct LangTextEntry {
    int Id = 0;
    const char* Key = "";
    WideString Text;
};

// A row of a list-view column table.
struct LangColumnEntry {
    int Width = 0;
    int Format = 0;  // 0 left, 2 centred
    const char* Key = "";
    WideString Title;
};

// Each row's text := the language text (default: its current text), cut after 63 units.
// Returns the number of rows.
int lang_apply_dialog(LangSection& section, std::span<LangTextEntry> rows);
// The same, skipping separators (negative ids).
void lang_apply_menu(LangSection& section, std::span<LangTextEntry> rows);
void lang_apply_columns(LangSection& section, std::span<LangColumnEntry> columns);

}  // namespace sonvira
