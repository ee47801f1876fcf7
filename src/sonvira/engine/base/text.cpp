/*
 * Converts text between the UTF-16 used in memory and the UTF-8 used outside it, and decodes the
 * URL and Base64 forms of incoming values. The two UTF converters carry the rest: ini values and
 * translated formats pass through them, and malformed input turns into replacement characters
 * instead of failing. The ini readers share one test for an unset value and limit the bytes before
 * converting, so the cost of a very long value stays bounded.
 */
#include "sonvira/engine/base/text.h"

#include "platform/base64.h"
#include "sonvira/engine/base/utility.h"

namespace sonvira {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUnit(WideString& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // Twenty bits remain and are split over a surrogate pair: U+1F600 leaves 0xF600, which
        // gives 0xD83D and 0xDE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

}  // namespace

WideString utf8_to_wide(std::string_view text) {
    WideString out;
    // UTF-16 never needs more units than the UTF-8 text has bytes, so the output does not grow
    // past this.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        // The smallest code point a sequence of this length may carry. It rejects overlong forms:
        // C0 80 would decode to 0, which is below 0x80.
        char32_t minimum = 0;
        if (b < 0x80) {
            out += static_cast<char16_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
            minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
            minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
            minimum = 0x10000;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k <= static_cast<std::size_t>(extra); ++k) {
            if (i + k >= text.size()) break;
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0) != 0x80) break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // After a break, k counts only the bytes accepted so far, so the byte that broke the
        // sequence is read again as a new start. E2 82 41 gives one replacement character and then
        // "A".
        if (k <= static_cast<std::size_t>(extra) || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += kReplacement;
            i += k;
            continue;
        }
        AppendUnit(out, cp);
        i += k;
    }
    return out;
}

std::string wide_to_utf8(WideView text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate counts only together with the low one behind it; either half alone
        // falls to the next branch and is replaced.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string fill_text(WideView format, std::initializer_list<std::string_view> values) {
    const std::string text = wide_to_utf8(format);
    std::string out;
    out.reserve(text.size());
    // One pass over the format only: inserted values are not scanned again, so a "%2" inside the
    // first value stays as text. Searching the UTF-8 form is possible because '%' and digits never
    // occur inside a multi-byte character. With one value, "%1 of %2" keeps its "%2".
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char digit = i + 1 < text.size() ? text[i + 1] : '\0';
        const int n = digit >= '1' && digit <= '9' ? digit - '1' : -1;
        if (text[i] == '%' && n >= 0 && static_cast<std::size_t>(n) < values.size()) {
            out += values.begin()[n];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool ini_value_unset(const std::string* value) {
    // The cast matters where char is signed: the lead byte of a non-ASCII letter would be negative
    // there, and a text beginning with it would count as unset.
    return value == nullptr || value->empty() || static_cast<unsigned char>(value->front()) <= 32;
}

int ini_read_utf8(WideView defaultValue, WideString& result, std::string_view section, std::string_view key,
                  std::size_t capacity, const platform::IniDocument& file) {
    const std::optional<std::string> value = file.Find(section, key);
    if (ini_value_unset(value ? &*value : nullptr)) {
        result.assign(defaultValue);
    } else {
        // A capacity of 0 is handled apart because 8 * 0 - 1 would wrap to a huge limit. A
        // capacity of 64 allows 511 bytes.
        const std::size_t limit = capacity == 0 ? 0 : 8 * capacity - 1;
        result = utf8_to_wide(std::string_view(*value).substr(0, limit));
    }
    return static_cast<int>(result.size());
}

int ini_read_utf8_fixed(WideString& result, std::string_view section, std::string_view key, WideView defaultValue,
                        const platform::IniDocument& file) {
    const std::optional<std::string> value = file.Find(section, key);
    if (ini_value_unset(value ? &*value : nullptr)) {
        result.assign(defaultValue.substr(0, kWideNameLimit));
    } else {
        result = utf8_to_wide(std::string_view(*value).substr(0, 503));
        // The byte limit alone is not enough, since 503 ASCII bytes become 503 units; this second
        // cut counts units.
        if (result.size() > kWideNameLimit) result.resize(kWideNameLimit);
    }
    return static_cast<int>(result.size());
}

bool ini_write_utf8(std::string_view section, std::string_view key, WideView value, platform::IniDocument& file) {
    return file.WriteString(section, key, wide_to_utf8(value));
}

std::string url_decode(std::string_view source, std::size_t max) {
    std::string out;
    std::size_t steps = 0;
    std::size_t i = 0;
    // The size test comes before a byte is added, so the result can reach max + 1 bytes, which
    // tells a caller that the value was too long. An escape is one step although it uses three
    // characters.
    while (i < source.size() && steps < 3 * max && out.size() <= max) {
        const char c = source[i];
        // Only the raw character ends the value; an escaped "%26" is decoded below and puts an '&'
        // into the result.
        if (static_cast<unsigned char>(c) < 32 || c == '&') break;
        ++steps;
        // Both digits must be present, so a "%4" at the very end keeps its '%' and the scan goes
        // on with the next character.
        if (c == '%' && i + 2 < source.size() && hex_digit_value(source[i + 1]) >= 0 &&
            hex_digit_value(source[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(source[i + 1]) * 16 + hex_digit_value(source[i + 2]));
            i += 3;
            continue;
        }
        if (c != '"' && c != '\'') out += c;
        ++i;
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    const auto value = platform::Base64DigitValue;
    // The whole text is checked before anything is decoded. The second loop can therefore use the
    // digit values unchecked, and a bad character near the end leaves no partial result.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (value(text[i]) >= 0) continue;
        if (text[i] == '=' && i + 2 >= text.size()) continue;
        return {};
    }
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(value(c));
        if (++count == 4) {
            out += static_cast<char>((bits >> 16) & 0xFF);
            out += static_cast<char>((bits >> 8) & 0xFF);
            out += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // Two leftover digits hold 12 bits, of which the upper 8 are a byte: "QQ" gives 0x410, shifted
    // to 0x41, "A". Three digits hold 18 bits and give two bytes. A single digit has too few bits
    // and adds nothing.
    if (count == 2) {
        out += static_cast<char>((bits >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((bits >> 10) & 0xFF);
        out += static_cast<char>((bits >> 2) & 0xFF);
    }
    return out;
}

std::string version_text(int major, int minor, int build, int revision) {
    return std::to_string(major) + "." + std::to_string(minor) + std::to_string(build) + std::to_string(revision);
}

std::string program_version_text() {
    return version_text(SONVIRA_VERSION_MAJOR, SONVIRA_VERSION_MINOR, SONVIRA_VERSION_PATCH, SONVIRA_VERSION_TWEAK);
}

WideString short_path_name(WideView path) { return WideString(path); }

}  // namespace sonvira
