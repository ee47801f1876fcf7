// SipRemotePartyIdValue: the Remote-Party-ID header of a caller's request (display
// name, URI, screen, party, id-type, privacy, other parameters). Decoded like From and
// To; no encoder. Each seat owns one and clears it before every message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/sip/sip_uri.h"

namespace orvanta {

class SipRemotePartyIdValue {
public:
    // The whole line ("Remote-Party-ID" in any case) or the value alone. Throws SipError
    // "Unavailable Remote-Party-ID Value." / "Unavailable Remote-Party-ID uri." or the
    // URI's errors.
    void Decode(std::string_view line);
    void Clear();

    const std::string& GetUser() const { return Uri.GetUser(); }
    void SetScreen(std::string_view value) { Screen = value; }
    void SetParty(std::string_view value) { Party = value; }
    void SetIdType(std::string_view value) { IdType = value; }
    void SetPrivacy(std::string_view value) { Privacy = value; }
    void AddParameter(std::string_view text) { Parameters.emplace_back(text); }
    void SetHeaderText(std::string_view text) { HeaderText = text; }

    // Read by tests and diagnostics.
    const std::string& GetDisplayName() const { return DisplayName; }
    bool GetQuotedDisplayName() const { return QuotedDisplayName != 0; }
    const UniformResourceLocators& GetUri() const { return Uri; }
    const std::string& GetScreen() const { return Screen; }
    const std::string& GetParty() const { return Party; }
    const std::string& GetIdType() const { return IdType; }
    const std::string& GetPrivacy() const { return Privacy; }
    const std::vector<std::string>& GetParameters() const { return Parameters; }
    const std::string& GetHeaderText() const { return HeaderText; }

private:
    void ClearNamedParameters();

    std::string DisplayName;
    std::uint8_t QuotedDisplayName = 0;
    UniformResourceLocators Uri;
    std::string Screen;
    std::string Party;
    std::string IdType;
    std::string Privacy;
    std::vector<std::string> Parameters;
    std::string HeaderText;
};

}  // namespace orvanta
