// SIP text functions: decoders of start lines, SIP URIs, Contact, CSeq and the two
// challenge headers into plain records, encoders of a URI and a Contact line, and the
// three classifiers of a raw first line that the datagram router uses.
//
// Names of headers, URI parameters and methods are compared exactly (case-sensitive);
// only the challenge scheme words ignore case. No decoder empties its record first:
// fields the text does not name keep their values and OtherParams is appended to, so
// callers clear a record before each new message. A number that is not a valid integer
// throws ConvertError; fields assigned before it keep their new values. Every other
// malformed line leaves the record as it was. Stateless: any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// Method codes of start lines and CSeq headers.
namespace SipMethodCode {
inline constexpr std::uint8_t Other = 0;
inline constexpr std::uint8_t Invite = 1;
inline constexpr std::uint8_t Info = 2;
inline constexpr std::uint8_t Message = 3;
inline constexpr std::uint8_t Notify = 4;
inline constexpr std::uint8_t Ack = 5;
inline constexpr std::uint8_t Options = 6;
inline constexpr std::uint8_t Prack = 7;
inline constexpr std::uint8_t Publish = 8;
inline constexpr std::uint8_t Bye = 9;
inline constexpr std::uint8_t Cancel = 10;
inline constexpr std::uint8_t Refer = 11;
inline constexpr std::uint8_t Register = 12;
inline constexpr std::uint8_t Subscribe = 13;
inline constexpr std::uint8_t Update = 14;
}  // namespace SipMethodCode

struct Sip_URL {
    std::string User;  // before the first '@' (a ":password" stays inside)
    std::int32_t Port = 0;  // 0 = no port
    std::string Host;
    std::string Transport;
    std::string UserParam;
    std::string Method;
    std::string Ttl;
    std::string Maddr;
    std::string OtherParams;  // name or name=value, ';'-joined, in arrival order
};

struct Sip_Start_URL {
    std::uint8_t Kind = 0;  // 0 not decoded, 1 request, 2 response
    std::uint8_t MethodCode = SipMethodCode::Other;
    std::string Version;
    Sip_URL RequestUri;
    std::int32_t StatusCode = 0;
};

struct Sip_Contact_URL {
    std::string DisplayName;  // quotes left in place
    Sip_URL Url;
    std::string Q;
    std::string Action;
    std::string Expires;
    std::string OtherParams;
};

struct Sip_CSeq {
    std::int32_t Number = 0;
    std::uint8_t Method = SipMethodCode::Other;
};

// Fields of a Proxy-Authenticate or WWW-Authenticate challenge. The seven named values
// lose their surrounding double quotes; OtherParams keeps its quotes.
struct Sip_Challenge {
    std::string Scheme;  // "Digest" or "Basic"
    std::string Realm;
    std::string Domain;
    std::string Nonce;
    std::string Opaque;
    std::string Stale;
    std::string Algorithm;
    std::string Qop;
    std::string OtherParams;
};

struct Sip_Proxy_Authenticate : Sip_Challenge {};
struct Sip_WWW_Authenticate : Sip_Challenge {};

void DecodeSipUrl(std::string_view text, Sip_URL& url);
std::string EncodeSipUrl(const Sip_URL& url);
void DecodeSipStartLine(std::string_view line, Sip_Start_URL& startLine);
void DecodeSipH_Contact(std::string_view line, Sip_Contact_URL& contact);
// The whole "Contact: " line, ending in CR LF.
std::string EncodeSipH_Contact(const Sip_Contact_URL& contact);
// A value without a blank writes "DecodeSipH_CSeq a Bad format" to the debugger output.
void DecodeSipH_CSeq(std::string_view line, Sip_CSeq& cseq);
void DecodeSipH_ProxyAuthenticate(std::string_view line, Sip_Proxy_Authenticate& challenge);
void DecodeSipH_WWWAuthenticate(std::string_view line, Sip_WWW_Authenticate& challenge);

// The same decoders for a header's value alone (its name, in any spelling, already read):
// the Contact value keeps to RFC 3261 for a URI without angle brackets, whose parameters
// all belong to the header; the other two decode exactly as the line functions do. The
// value must not be a field of the record it fills.
void DecodeSipContactValue(std::string_view value, Sip_Contact_URL& contact);
void DecodeSipCSeqValue(std::string_view value, Sip_CSeq& cseq);
void DecodeSipChallengeValue(std::string_view value, Sip_Challenge& challenge);

void ClearSipUrl(Sip_URL& url);
void ClearSipStartLine(Sip_Start_URL& startLine);
void ClearSipContact(Sip_Contact_URL& contact);
void ClearSipCSeq(Sip_CSeq& cseq);
void ClearSipProxyAuthenticate(Sip_Proxy_Authenticate& challenge);
void ClearSipWWWAuthenticate(Sip_WWW_Authenticate& challenge);

// The text without its blanks and tabs.
std::string RemoveSipBlanks(std::string_view text);
// True when every character is '0'..'9'; true for the empty text.
bool IsDigitString(std::string_view text);

// True when the text is longer than 8 characters and ends with " SIP/2.0" (a trailing
// CR LF is not removed here).
bool IsSipRequestLine(std::string_view text);
// The first token of a request line (one trailing CR LF dropped first), else "".
std::string GetSipRequestMethod(std::string_view text);
// The status code of a "SIP/2.0 <code> <reason>" line, else -1.
std::int32_t GetSipStatusCode(std::string_view text);

// The code of a method name as a start line gives it (0 when unknown).
std::uint8_t SipMethodCodeOf(std::string_view method);

// A datagram cut into lines at every CR, LF or CR LF.
std::vector<std::string> SplitSipLines(std::string_view text);
// The same lines as views into `text`, into `lines` (cleared first; its room is kept).
void SplitSipLineViews(std::string_view text, std::vector<std::string_view>& lines);

}  // namespace orvanta
