/*
 * Copies a text while putting a fixed mask in place of the credentials in its authorization header
 * lines. MaskDigestResponses cuts the text at line breaks and lets IsAuthorizationLine pick the
 * lines to treat. Such a line is tried as the Basic scheme first, and goes to the parameter search
 * of AppendMaskedLine when it is of another scheme. Other lines and the line breaks are copied
 * unchanged.
 */
#include "platform/digest_mask.h"

#include <cctype>

namespace platform {
namespace {

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: tolower is undefined for negative values, which a plain char above 127
        // may have.
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// "Authorization:", "Proxy-Authorization:" or "WWW-Authorization:" (which some speakers
// send), any letter case, blanks before the colon.
bool IsAuthorizationLine(std::string_view line) {
    for (std::string_view name : {std::string_view("Authorization"), std::string_view("Proxy-Authorization"),
                                  std::string_view("WWW-Authorization")}) {
        if (!StartsWithIgnoringCase(line, name)) continue;
        std::size_t i = name.size();
        while (i < line.size() && IsBlank(line[i])) ++i;
        // A longer name such as "Authorization-Info:" fails here, since the colon does not follow
        // the matched name.
        if (i < line.size() && line[i] == ':') return true;
    }
    return false;
}

// Appends an Authorization line of the Basic scheme with its credentials (the Base64 of
// user and password) masked; false when the line is of another scheme.
bool AppendMaskedBasicLine(std::string_view line, std::string& out) {
    // Relies on the colon that IsAuthorizationLine has already found.
    std::size_t i = line.find(':') + 1;
    while (i < line.size() && IsBlank(line[i])) ++i;
    constexpr std::string_view kBasic = "Basic";
    // A blank must follow the word, so a scheme that merely begins with "Basic" is not taken for
    // it, nor is a line that ends right after it.
    if (!StartsWithIgnoringCase(line.substr(i), kBasic) || i + kBasic.size() >= line.size() ||
        !IsBlank(line[i + kBasic.size()])) {
        // Nothing has been appended at this point, so the caller can pass the same line to
        // AppendMaskedLine without doubling text.
        return false;
    }
    std::size_t start = i + kBasic.size();
    while (start < line.size() && IsBlank(line[start])) ++start;
    std::size_t end = start;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    out.append(line.substr(0, start));
    // Without credentials there is nothing to hide, and no mask is written.
    if (end > start) out.append(kMaskedDigestResponse);
    out.append(line.substr(end));
    return true;
}

// Appends the line with every response=<value> masked.
void AppendMaskedLine(std::string_view line, std::string& out) {
    constexpr std::string_view kName = "response";
    // Everything before `copied` has been written to `out` or replaced by a mask; `i` is the
    // search position ahead of it.
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i + kName.size() <= line.size()) {
        // The name must follow a blank, comma or colon, so the tail of a longer name such as
        // "xresponse" does not match.
        const bool startsParameter =
            i > 0 && (IsBlank(line[i - 1]) || line[i - 1] == ',' || line[i - 1] == ':');
        if (!startsParameter || !StartsWithIgnoringCase(line.substr(i), kName)) {
            ++i;
            continue;
        }
        std::size_t j = i + kName.size();
        while (j < line.size() && IsBlank(line[j])) ++j;
        if (j >= line.size() || line[j] != '=') {
            // Another name that begins the same way, such as "responses=", or the word without
            // '=': the search resumes after what was examined, and the text is copied later.
            i = j;
            continue;
        }
        ++j;
        while (j < line.size() && IsBlank(line[j])) ++j;
        std::size_t valueStart = j;
        std::size_t valueEnd = j;
        if (j < line.size() && line[j] == '"') {
            // The quotes stay outside the value: in response="ab12" only ab12 is replaced. If the
            // closing quote is missing, the value runs to the end of the line.
            valueStart = j + 1;
            const std::size_t close = line.find('"', valueStart);
            valueEnd = close == std::string_view::npos ? line.size() : close;
        } else {
            while (valueEnd < line.size() && line[valueEnd] != ',' && !IsBlank(line[valueEnd])) ++valueEnd;
        }
        // Writes the text since the previous value, including the name and any opening quote, then
        // the mask; `copied` then jumps over the value, so the value itself never reaches `out`.
        out.append(line.substr(copied, valueStart - copied));
        out.append(kMaskedDigestResponse);
        copied = valueEnd;
        i = valueEnd;
    }
    // Writes what follows the last value, or the whole line when no parameter matched.
    out.append(line.substr(copied));
}

}  // namespace

std::string MaskDigestResponses(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        if (IsAuthorizationLine(line)) {
            // The order matters: AppendMaskedLine looks only for response parameters and would
            // copy Basic credentials as they are.
            if (!AppendMaskedBasicLine(line, out)) AppendMaskedLine(line, out);
        } else {
            out.append(line);
        }
        // The line break (or breaks) as they stand.
        pos = end;
        while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) out.push_back(text[pos++]);
    }
    return out;
}

}  // namespace platform
