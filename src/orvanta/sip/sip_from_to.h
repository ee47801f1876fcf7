// SipFromHeader and SipToHeader: one From or To line split into display name, URI, tag
// and other parameters. The two share one implementation and differ only in their
// header names, error texts and two accessors; only To has an encoder.
//
// Owners call Clear, then Decode with the whole line (name and colon included, no line
// end needed), then the getters. Decode throws SipError ("Unavailable From Value.",
// "Unavailable From uri." and the To twins) or the URI's errors; fields set before the
// error keep their values until the next Clear. Owned and used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/sip/sip_uri.h"

namespace orvanta {

class SipNameAddrHeader {
public:
    struct Names {
        std::string_view LongName;    // "from"
        std::string_view CompactName;  // "f"
        std::string_view ValueError;   // "Unavailable From Value."
        std::string_view UriError;     // "Unavailable From uri."
    };

    void Decode(std::string_view line);
    void Clear();

    const std::string& GetTag() const { return Tag; }
    void SetTag(std::string_view value) { Tag = value; }
    const std::string& GetHeaderText() const { return HeaderText; }
    void SetHeaderText(std::string_view value) { HeaderText = value; }
    // The line without its name, its leading blank kept ("from:" / "f:" in any case,
    // blanks allowed before the colon); the whole text when the line does not begin with
    // the name and a colon.
    std::string GetHeaderValue() const;
    void AddParameter(std::string_view text) { Parameters.emplace_back(text); }

    const std::string& GetDisplayName() const { return DisplayName; }
    // Read by tests and diagnostics.
    bool GetCompactForm() const { return CompactForm != 0; }
    bool GetQuotedDisplayName() const { return QuotedDisplayName != 0; }
    const UniformResourceLocators& GetUri() const { return Uri; }
    const std::vector<std::string>& GetParameters() const { return Parameters; }

protected:
    explicit SipNameAddrHeader(const Names& names) : names_(&names) {}
    ~SipNameAddrHeader() = default;
    SipNameAddrHeader(const SipNameAddrHeader&) = delete;
    SipNameAddrHeader& operator=(const SipNameAddrHeader&) = delete;

    std::uint8_t CompactForm = 0;
    std::string DisplayName;
    std::uint8_t QuotedDisplayName = 0;
    UniformResourceLocators Uri;
    std::string Tag;
    std::vector<std::string> Parameters;
    std::string HeaderText;

private:
    const Names* names_;
};

class SipFromHeader final : public SipNameAddrHeader {
public:
    SipFromHeader();
    const std::string& GetUser() const { return Uri.GetUser(); }
};

class SipToHeader final : public SipNameAddrHeader {
public:
    SipToHeader();
    // "To: " (or "t: " for a compact line), the display name, the URI text exactly as
    // decoded, ";tag=" and the tag, then the other parameters; no line end.
    std::string Encode() const;
};

}  // namespace orvanta
