// Helpers of the SIP decoder tables.
#pragma once

#include <string>
#include <vector>

#include "orvanta/sip/sip_errors.h"

namespace orvanta::siptest {

// Runs a decode and returns the message of the decoder error it threw ("" for none).
// Any other exception escapes and fails the test.
template <typename F>
std::string DecodeError(F&& decode) {
    try {
        decode();
    } catch (const ConvertError& e) {
        return e.what();
    } catch (const SipError& e) {
        return e.what();
    }
    return {};
}

// The fields of a record that are set, as "name=value" joined by blanks: a table row
// names only what it expects to be filled.
class FieldList {
public:
    FieldList& Add(const char* name, const std::string& value) {
        if (value.empty()) return *this;
        if (!text_.empty()) text_ += ' ';
        text_.append(name).append("=").append(value);
        return *this;
    }
    FieldList& Add(const char* name, long long number) { return Add(name, number != 0 ? std::to_string(number) : ""); }
    const std::string& Text() const { return text_; }

private:
    std::string text_;
};

inline std::string Join(const std::vector<std::string>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ',';
        text += '[' + list[i] + ']';
    }
    return text;
}

}  // namespace orvanta::siptest
