/*
 * Replaces the built-in texts of dialog, menu and column tables by those of a language file, one
 * row at a time. A row's current text is its own default, so a second pass falls back to whatever
 * the first one left there. Each lookup leaves its text in the section's single result, and the
 * table functions copy it out, cut, before they ask for the next one.
 */
#include "sonvira/engine/base/language.h"

#include "platform/ini_file.h"
#include "sonvira/engine/base/text.h"

namespace sonvira {
namespace {

WideString Cut(const WideString& text) { return text.substr(0, kWideNameLimit); }

// Blanks around a key are no part of its name, as with every private-profile file
// ("VolumeMax100 " is the key VolumeMax100).
std::string_view KeyName(std::string_view key) {
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    return key;
}

}  // namespace

const WideString& LangSection::GetText(std::string_view key, WideView defaultText) {
    key = KeyName(key);
    platform::IniFile file(file_);
    const std::optional<std::string> value = file.Read().Find(section_, key);
    result_ = ini_value_unset(value ? &*value : nullptr) ? WideString(defaultText) : utf8_to_wide(value->substr(0, 2047));
    file.WriteString(section_, key, wide_to_utf8(result_));
    return result_;
}

int lang_apply_dialog(LangSection& section, std::span<LangTextEntry> rows) {
    for (LangTextEntry& row : rows) row.Text = Cut(section.GetText(row.Key, row.Text));
    return static_cast<int>(rows.size());
}

void lang_apply_menu(LangSection& section, std::span<LangTextEntry> rows) {
    for (LangTextEntry& row : rows) {
        // GetText writes back the key it is asked for, so looking up a separator would add an
        // entry to the file.
        if (row.Id >= 0) row.Text = Cut(section.GetText(row.Key, row.Text));
    }
}

void lang_apply_columns(LangSection& section, std::span<LangColumnEntry> columns) {
    for (LangColumnEntry& column : columns) column.Title = Cut(section.GetText(column.Key, column.Title));
}

}  // namespace sonvira
