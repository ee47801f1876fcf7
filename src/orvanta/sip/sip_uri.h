// UniformResourceLocators: one SIP URI split into scheme, user, host, port and its
// parameters, with the text it was decoded from. Parameter names are compared in lower
// case, values keep their case. Owned and used by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class UniformResourceLocators {
public:
    // Fills the fields from the text (with or without angle brackets). Never empties
    // Scheme, User, Host, Port or the named parameters itself: owners Clear first.
    // Throws ConvertError for empty or out-of-range port or rport digits, SipError
    // "rport value is not a digit for URL." for a non-digit rport.
    void DecodeUrl(std::string_view text);

    const std::string& GetUser() const { return User; }
    const std::string& GetText() const { return Text; }

    void SetTransport(std::string_view value) { Transport = value; }
    void SetUserParam(std::string_view value) { UserParam = value; }
    void SetMethod(std::string_view value) { Method = value; }
    void SetTtl(std::string_view value) { Ttl = value; }
    void SetMaddr(std::string_view value) { Maddr = value; }
    void SetTag(std::string_view value) { Tag = value; }
    void SetBranch(std::string_view value) { Branch = value; }
    void SetReceived(std::string_view value) { Received = value; }
    void SetComp(std::string_view value) { Comp = value; }
    void SetRport(std::string_view value);
    void AddParameter(std::string_view text) { Parameters.emplace_back(text); }
    void ClearParameters();
    void Clear();

    // Read by tests and diagnostics; the system itself reads only User and Text.
    const std::string& GetScheme() const { return Scheme; }
    const std::string& GetHost() const { return Host; }
    std::int32_t GetPort() const { return Port; }
    bool GetBracketed() const { return Bracketed != 0; }
    const std::string& GetTransport() const { return Transport; }
    const std::string& GetUserParam() const { return UserParam; }
    const std::string& GetMethod() const { return Method; }
    const std::string& GetTtl() const { return Ttl; }
    const std::string& GetMaddr() const { return Maddr; }
    const std::string& GetTag() const { return Tag; }
    const std::string& GetBranch() const { return Branch; }
    const std::string& GetReceived() const { return Received; }
    const std::string& GetComp() const { return Comp; }
    std::int32_t GetRport() const { return Rport; }
    const std::vector<std::string>& GetParameters() const { return Parameters; }

private:
    std::string Scheme;
    std::string User;
    std::string Host;
    std::int32_t Port = 0;
    std::uint8_t Bracketed = 0;
    std::string Transport;
    std::string UserParam;
    std::string Method;
    std::string Ttl;
    std::string Maddr;
    std::string Tag;
    std::string Branch;
    std::string Received;
    std::string Comp;
    std::int32_t Rport = 0;
    std::vector<std::string> Parameters;
    std::string Text;
};

}  // namespace orvanta
