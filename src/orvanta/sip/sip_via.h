// SipViaValue: one Via value (sent-protocol, sent-by, parameters, comment), decoded from
// the request and written back as the topmost Via of the answer with "received" and
// "rport" (RFC 3581). One object per answer, on the seat's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

class SipViaValue {
public:
    // Throws SipError "The protocol name is invalid." unless the value begins with "SIP",
    // ConvertError for a sent-by port that is not an integer.
    void Decode(std::string_view text);
    // Protocol, sent-by, then ttl, maddr, received (only with rport present), branch,
    // comp, rport (only when present and set), the other parameters, the comment.
    // Throws SipError when Protocol or the sent-by is empty.
    std::string BulidValue() const;

    const std::string& GetProtocol() const { return Protocol; }
    const std::string& GetHost() const { return Host; }
    std::int32_t GetPort() const { return Port; }
    const std::string& GetTtl() const { return Ttl; }
    const std::string& GetMaddr() const { return Maddr; }
    const std::string& GetReceived() const { return Received; }
    const std::string& GetBranch() const { return Branch; }
    const std::string& GetComp() const { return Comp; }
    std::int32_t GetRport() const { return Rport; }
    bool GetRportPresent() const { return RportPresent != 0; }
    const std::string& GetComment() const { return Comment; }
    const std::string& GetHeaderText() const { return HeaderText; }
    // Host, with ":" and the port when the port is above 0; empty without a host.
    std::string GetSentBy() const;
    std::int32_t GetParameterCount() const { return static_cast<std::int32_t>(Parameters.size()); }
    // The entry at index; the empty text outside the list.
    std::string GetParameter(std::int32_t index) const;

    void SetSentBy(std::string_view text);
    void SetTtl(std::string_view value) { Ttl = value; }
    void SetMaddr(std::string_view value) { Maddr = value; }
    void SetReceived(std::string_view value) { Received = value; }
    void SetBranch(std::string_view value) { Branch = value; }
    void SetComp(std::string_view value) { Comp = value; }
    // Takes ports 1..65534 only; RportPresent is not touched.
    void SetRport(std::int32_t port);
    // Takes the text when it is all digits and 1..65534; anything else is ignored.
    void SetRportText(std::string_view text);
    // Stores the text without one leading "(" and one trailing ")".
    void SetComment(std::string_view text);
    void AddParameter(std::string_view text) { Parameters.emplace_back(text); }
    void SetHeaderText(std::string_view text) { HeaderText = text; }

private:
    std::string Protocol;
    std::string Host;
    std::int32_t Port = 0;
    std::string Ttl;
    std::string Maddr;
    std::string Received;
    std::string Branch;
    std::string Comp;
    std::int32_t Rport = 0;
    std::uint8_t RportPresent = 0;
    std::string Comment;
    std::vector<std::string> Parameters;
    std::string HeaderText;
};

}  // namespace orvanta
