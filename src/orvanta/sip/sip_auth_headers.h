// Authorization, Proxy-Authorization, Expires and Refer-To header classes. Each object
// belongs to one session and is used on its thread; owners Clear before each message.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/sip/sip_uri.h"

namespace orvanta {

// The credentials of an Authorization (or Proxy-Authorization) header. The scheme word
// is not checked; parameter names are compared in lower case; commas inside quoted
// values are not protected.
class SipCredentialsHeader {
public:
    // The whole line or the value alone. Throws SipError "No Authentication Mechanisms
    // for Authorization." (or "...Proxy-Authorization.") when there is no scheme word.
    void Decode(std::string_view line);
    void Clear();

    const std::string& GetUserName() const { return UserName; }
    const std::string& GetRealm() const { return Realm; }
    const std::string& GetNonce() const { return Nonce; }
    const std::string& GetUri() const { return Uri; }
    const std::string& GetResponse() const { return Response; }
    const std::string& GetAlgorithm() const { return Algorithm; }

    // Read by tests and diagnostics.
    const std::string& GetScheme() const { return Scheme; }
    const std::string& GetCnonce() const { return Cnonce; }
    const std::string& GetOpaque() const { return Opaque; }
    const std::string& GetQop() const { return Qop; }
    const std::string& GetNc() const { return Nc; }

protected:
    SipCredentialsHeader(std::string_view headerName, std::string_view noSchemeError)
        : headerName_(headerName), noSchemeError_(noSchemeError) {}
    ~SipCredentialsHeader() = default;

private:
    std::string Scheme;
    std::string UserName;
    std::string SpareA;
    std::string Realm;
    std::string Nonce;
    std::string Uri;
    std::string Response;
    std::string Algorithm;
    std::string Cnonce;
    std::string Opaque;
    std::string Qop;
    std::string Nc;
    std::string SpareB;
    // Every text above: emptied together, and looked at together when Decode's line may
    // be one of them.
    static const std::array<std::string SipCredentialsHeader::*, 13> kTexts;

    std::string_view headerName_;
    std::string_view noSchemeError_;
};

class SipAuthorizationHeader final : public SipCredentialsHeader {
public:
    SipAuthorizationHeader();
};

class SipProxyAuthorizationHeader final : public SipCredentialsHeader {
public:
    SipProxyAuthorizationHeader();
};

class SipExpiresHeader {
public:
    // The line ("Expires" in any case) or the bare number; blanks and tabs inside the
    // number are removed. Throws ConvertError and keeps Value for anything else.
    void Decode(std::string_view line);
    std::int32_t GetValue() const { return Value; }
    // Empty when Value is -1, otherwise Value in decimal.
    std::string GetValueText() const;
    void Clear() { Value = -1; }

private:
    std::int32_t Value = -1;  // -1: no Expires header decoded
};

// Kept for every seat but read and written by nothing.
class SipReferToHeader {
private:
    std::uint8_t CompactForm = 0;
    UniformResourceLocators Uri;
    std::string DisplayName;
    std::string Tag;
    std::string HeaderValue;
    std::vector<std::string> Parameters;
    std::string HeaderText;
};

}  // namespace orvanta
