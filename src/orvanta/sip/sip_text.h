// Small text pieces shared by the SIP decoders (private to this folder). Everything works
// on string_view slices of the caller's text: a slice never reaches outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/runtime/helpers.h"

namespace orvanta::siptext {

// Trimming removes characters with codes 0 to 32.
inline bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline std::string_view TrimLeft(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && IsTrimmed(s[i])) ++i;
    return s.substr(i);
}

inline std::string_view TrimRight(std::string_view s) {
    std::size_t n = s.size();
    while (n > 0 && IsTrimmed(s[n - 1])) --n;
    return s.substr(0, n);
}

// Drops one trailing CR LF.
inline std::string_view DropCrLf(std::string_view s) {
    if (s.ends_with("\r\n")) s.remove_suffix(2);
    return s;
}

// Drops one line end: CR LF, else LF, else CR.
inline std::string_view DropLineEnd(std::string_view s) {
    if (s.ends_with("\r\n")) {
        s.remove_suffix(2);
    } else if (s.ends_with('\n') || s.ends_with('\r')) {
        s.remove_suffix(1);
    }
    return s;
}

inline bool Contains(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

// Text before / after the first occurrence of c (whole text / empty when c is missing).
inline std::string_view Before(std::string_view s, char c) { return s.substr(0, s.find(c)); }
inline std::string_view After(std::string_view s, char c) {
    const auto pos = s.find(c);
    return pos == std::string_view::npos ? std::string_view{} : s.substr(pos + 1);
}

inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Compares `s` in lower case with `lower`, which is written in lower case.
inline bool EqualsLower(std::string_view s, std::string_view lower) {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (LowerAscii(s[i]) != lower[i]) return false;
    }
    return true;
}

// True when `s` begins with `prefix` (written in lower case) regardless of case.
inline bool StartsWithLower(std::string_view s, std::string_view lower) {
    return s.size() >= lower.size() && EqualsLower(s.substr(0, lower.size()), lower);
}

// True when `s` begins with `prefix` (written in upper case) regardless of case.
inline bool StartsWithUpper(std::string_view s, std::string_view upper) {
    if (s.size() < upper.size()) return false;
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (UpperAscii(s[i]) != upper[i]) return false;
    }
    return true;
}

// Name and value of one parameter, split at its first '=' and both trimmed; without
// '=' the whole trimmed text is the name and the value is empty.
struct NameValue {
    std::string_view Name;
    std::string_view Value;
    bool HasEquals = false;
};

inline NameValue SplitParam(std::string_view p) {
    const auto eq = p.find('=');
    if (eq == std::string_view::npos) return {orvanta::Trim(p), {}, false};
    return {orvanta::Trim(p.substr(0, eq)), orvanta::Trim(p.substr(eq + 1)), true};
}

// The parameter walk of the header classes: while the rest is not empty, the piece
// before the first ';' (trimmed) is one parameter and the rest after it is kept
// untrimmed, so "a; " yields "a" and then an empty parameter.
template <typename Visit>
void ForEachParam(std::string_view rest, Visit&& visit) {
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        std::string_view p;
        if (semi == std::string_view::npos) {
            p = orvanta::Trim(rest);
            rest = {};
        } else {
            p = orvanta::Trim(rest.substr(0, semi));
            rest = rest.substr(semi + 1);
        }
        visit(p);
    }
}

inline bool HasSipBlank(std::string_view s) {
    for (char c : s) {
        if (c == ' ' || c == '\t') return true;
    }
    return false;
}

// `out` becomes the text without its blanks and tabs; its room is reused. The text must
// not lie inside `out`.
inline void AssignWithoutBlanks(std::string& out, std::string_view text) {
    if (!HasSipBlank(text)) {
        out.assign(text);
        return;
    }
    out.clear();
    for (char c : text) {
        if (c != ' ' && c != '\t') out += c;
    }
}

// True when the text starts inside the string: a caller handed a decoder a view into the
// record it is about to write, so the decoder must read a copy.
inline bool StartsInside(std::string_view text, const std::string& field) {
    // One unsigned comparison: below the field's start wraps round to a large offset.
    return reinterpret_cast<std::uintptr_t>(text.data()) - reinterpret_cast<std::uintptr_t>(field.data()) <=
           field.size();
}

// Appends name or name=value to a ';'-joined list.
inline void JoinParam(std::string& list, std::string_view name, std::string_view value) {
    if (!list.empty()) list += ';';
    list.append(name);
    if (!value.empty()) list.append("=").append(value);
}

}  // namespace orvanta::siptext
