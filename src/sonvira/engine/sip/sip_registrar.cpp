// Speakers making themselves known: REGISTER with digest, MESSAGE with a "[PMUZ]"
// status report, and "[MRTP]" datagrams.
#include <algorithm>
#include <cctype>
#include <openssl/crypto.h>

#include "platform/system_log.h"
#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/sip/sip_agent.h"
#include "sonvira/engine/sip/sip_text.h"

namespace sonvira {
namespace {

// Turns speakers' datagrams into changes of the speaker table. OnRegister parses the headers into
// a RegisterView, checks the digest answer against the nonce and the speaker's stored hash, writes
// the reply into reply_ and only then enters or ends the registration. OnMessage answers first,
// then completes request_ from the URIs and the report text and hands it to the table, taking a
// new record if the speaker is unknown and its address is within its limit. OnMrtp only notes
// where a known speaker's RTP comes from. The handlers share source_, request_ and reply_, which
// describe the datagram being handled, so they must run one after another.
constexpr int kDefaultRegistrationS = 3600;
constexpr int kMaxRegistrationS = 86400;
// The system log's category of what strangers are refused (as the failed logins).
constexpr std::uint16_t kStrangerCategory = 300;

bool StartsWith(std::string_view text, std::string_view prefix) { return text_find(prefix, text) != 0; }

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts keep bytes above 127 from reaching tolower as negative numbers, which it does not accept.
bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A value of a digest or Via parameter: quotes dropped; it ends at the end, CR, LF, ','
// or a blank after a kept character; at most 255 characters. `used` gets the length read.
std::string ReadValue(std::string_view text, std::size_t& used) {
    std::string value;
    std::size_t i = 0;
    for (; i < text.size() && value.size() < 255; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n' || c == ',') break;
        if (c == ' ' && !value.empty()) break;
        if (c == '"' || c == ' ') continue;
        value += c;
    }
    // Counts the quotes and blanks passed over as well, so the caller can step on in the original
    // text. For "ab" in quotes followed by a comma, the value has 2 characters and `used` is 4,
    // the position of the comma.
    used = i;
    return value;
}

std::string ReadValue(std::string_view text) {
    std::size_t used = 0;
    return ReadValue(text, used);
}

// The URI after the first "sip:" of a text, up to a character below 33, ',', ';' or
// '>', at most 255 characters.
std::string SipUriAfter(std::string_view text) {
    const std::size_t at = text.find("sip:");
    if (at == std::string_view::npos) return {};
    std::string uri;
    for (std::size_t i = at + 4; i < text.size() && uri.size() < 255; ++i) {
        const char c = text[i];
        // Without the cast, bytes above 127 would be negative where char is signed, and a UTF-8
        // character would end the URI.
        if (static_cast<unsigned char>(c) < 33 || c == ',' || c == ';' || c == '>') break;
        uri += c;
    }
    return uri;
}

// A header with a name-address: its URI's user and host, and its parameters.
struct NameAddress {
    // The whole header line with its name, kept so that the reply can repeat it as it came.
    std::string Line;
    std::string User;
    std::string Host;
    std::string Tag;
    // Set even when the tag's value is empty; the reply adds a tag of our own only when this is
    // false.
    bool HasTag = false;
};

NameAddress ParseNameAddress(const platform::SipHeader& header) {
    NameAddress out;
    out.Line = std::string(header.Line);
    const std::string_view value = header.Value;
    std::string_view params = value;
    const std::string_view uri = sip_header_uri(value);
    if (!uri.empty()) {
        const std::size_t at = uri.find('@');
        // A URI without '@' has no user and is all host.
        out.User = at == std::string_view::npos ? std::string() : std::string(uri.substr(0, at));
        out.Host = std::string(at == std::string_view::npos ? uri : uri.substr(at + 1));
        // A bare URI ends where its parameters (which then belong to the header) begin.
        const std::size_t open = value.find("<sip:");
        const std::size_t close = open == std::string_view::npos ? std::string_view::npos : value.find('>', open);
        params = open == std::string_view::npos ? value.substr(4 + uri.size())
                 : close == std::string_view::npos ? std::string_view() : value.substr(close + 1);
    }
    std::size_t pos = 0;
    while ((pos = params.find(';', pos)) != std::string_view::npos) {
        // Stepping past the ';' is what moves the search on; without it, find would return the
        // same place for ever.
        ++pos;
        while (pos < params.size() && params[pos] == ' ') ++pos;
        if (params.substr(pos, 4) == "tag=") {
            out.HasTag = true;
            out.Tag = std::string(token_copy(params.substr(pos + 4)));
        }
    }
    return out;
}

// What the reply and the speaker record need from one REGISTER. The strings are copies, so they
// stay valid whatever becomes of the datagram or the scratch buffer while the reply is written.
struct RegisterView {
    bool HasVia = false;
    std::string FirstVia;
    // The first Via has parameters, so the reply rebuilds it from the pieces below instead of
    // repeating FirstVia.
    bool FirstViaCut = false;
    std::string SentBy;
    std::string Branch;
    std::string Rport;
    std::string Received;
    std::string LaterVias;
    std::optional<NameAddress> From;
    std::optional<NameAddress> To;
    std::optional<NameAddress> Contact;
    std::string CallId;
    std::string CSeq;
    // -1 means that the request named no lifetime. It has to differ from 0, which ends a
    // registration.
    int Expires = -1;
    bool HasCredentials = false;
    DigestCredentials Credentials;
};

// `headers`: the REGISTER after its start line, a header section read whole before.
RegisterView ParseRegister(std::string_view headers, std::string& scratch) {
    RegisterView view;
    sip_for_each_header(headers, scratch, [&](const platform::SipHeader& h) {
        using platform::SipHeaderId;
        if (h.Id == SipHeaderId::Via) {
            const std::string_view line = h.Line;
            if (view.HasVia) {
                // Joined in the order received, with a line end between them but none after the
                // last. The order matters because a response finds its way back along the Via
                // lines.
                if (!view.LaterVias.empty()) view.LaterVias += "\r\n";
                view.LaterVias += line;
                return;
            }
            view.HasVia = true;
            view.FirstVia = std::string(line);
            std::size_t semicolon = line.find(';');
            view.FirstViaCut = semicolon != std::string_view::npos;
            view.SentBy = std::string(line.substr(0, semicolon));
            while (semicolon != std::string_view::npos) {
                const std::size_t next = line.find(';', semicolon + 1);
                // The piece between two semicolons, without either: for ";a=1;b=2" the first is at
                // 0 and the next at 4, which gives the 3 characters "a=1". The last piece runs to
                // the end of the line.
                const std::string_view piece = line.substr(semicolon + 1, next == std::string_view::npos ? next : next - semicolon - 1);
                if (StartsWith(piece, "branch=")) view.Branch = ReadValue(piece.substr(7));
                if (StartsWith(piece, "rport=")) view.Rport = ReadValue(piece.substr(6));
                if (StartsWith(piece, "received=")) view.Received = ReadValue(piece.substr(9));
                semicolon = next;
            }
        } else if (h.Id == SipHeaderId::From) {
            view.From = ParseNameAddress(h);
        } else if (h.Id == SipHeaderId::To) {
            view.To = ParseNameAddress(h);
        } else if (h.Id == SipHeaderId::Contact) {
            view.Contact = ParseNameAddress(h);
        } else if (h.Id == SipHeaderId::CallId) {
            view.CallId = std::string(h.Line);
        } else if (h.Id == SipHeaderId::CSeq) {
            view.CSeq = std::string(h.Line);
        } else if (h.Id == SipHeaderId::Expires) {
            parse_int(view.Expires, h.Value);
        } else if (h.Id == SipHeaderId::Authorization || SameNameIgnoringCase(h.Name, "WWW-Authorization")) {
            // Some speakers send their credentials under the second name.
            view.HasCredentials = true;
            // Replaces what an earlier credentials header gave, so the last one in the request
            // counts.
            view.Credentials = digest_parse(h.Value);
        }
    });
    return view;
}

// The time taken does not depend on where the first difference lies, so the delay of a reply does
// not tell how much of a response was right. The sizes must agree first, as CRYPTO_memcmp reads
// the same number of bytes from both.
bool EqualInConstantTime(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// Splits a credentials header into its scheme and the parameters used here; unknown names are
// passed over, and of a repeated name the last value stays. In 'Digest username="7001",
// realm="pa"' the scheme ends at 6, the name runs from 7 to the '=' at 15, and the value stops at
// the comma at 22, from where the next round goes on.
DigestCredentials digest_parse(std::string_view text) {
    DigestCredentials credentials;
    std::size_t pos = 0;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    // A text with no blank is all scheme; the min turns npos into the text's end, so the loop
    // below does not start.
    const std::size_t schemeEnd = std::min(text.find(' ', pos), text.size());
    credentials.Scheme = std::string(text.substr(pos, schemeEnd - pos));
    pos = schemeEnd;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == ',' || text[pos] == '\t')) ++pos;
        const std::size_t equals = text.find('=', pos);
        if (equals == std::string_view::npos) break;
        const std::string_view name = text.substr(pos, equals - pos);
        std::size_t used = 0;
        std::string value = ReadValue(text.substr(equals + 1), used);
        // Lies past the '=' even when the value is empty, so each round moves forward and the loop
        // ends on malformed text too.
        pos = equals + 1 + used;
        if (SameNameIgnoringCase(name, "username")) credentials.Username = std::move(value);
        else if (SameNameIgnoringCase(name, "realm")) credentials.Realm = std::move(value);
        else if (SameNameIgnoringCase(name, "nonce")) credentials.Nonce = std::move(value);
        else if (SameNameIgnoringCase(name, "uri")) credentials.Uri = std::move(value);
        else if (SameNameIgnoringCase(name, "response")) credentials.Response = std::move(value);
        else if (SameNameIgnoringCase(name, "algorithm")) credentials.Algorithm = std::move(value);
        // A value cut at its limit: the rest up to the next parameter is passed over.
        while (pos < text.size() && text[pos] != ',' && text[pos] != '\r' && text[pos] != '\n') ++pos;
    }
    return credentials;
}

// Reads "key=value" items separated by ';' into the request. Keys that are absent leave the
// request's fields as they were, so the caller sets its defaults before the call. Unknown keys are
// skipped.
void sip_parse_status_body(RequestRecord& request, std::string_view text) {
    bool zid = false;
    bool voice = false;
    bool switchKey = false;
    // The value at `at`, up to ';', a character below 32 or `limit` characters.
    auto value = [&](std::size_t at, std::size_t limit, std::size_t& end) {
        std::size_t i = at;
        while (i < text.size() && i - at < limit && text[i] != ';' && static_cast<unsigned char>(text[i]) >= 32) ++i;
        // Tells where reading stopped. The search for the next ';' starts there, so what a limit
        // cut off is skipped and not read as a new key.
        end = i;
        return text.substr(at, i - at);
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::string_view rest = text.substr(pos);
        std::size_t end = pos;
        int number = 0;
        if (StartsWith(rest, "zID=")) {
            request.Zid.Assign(value(pos + 4, 31, end));
            zid = true;
        } else if (StartsWith(rest, "bFree=")) {
            parse_int(number, value(pos + 6, 2, end));
            // Any number but 0 means free, whereas bVoice below counts only for exactly 1: a 2
            // would make the speaker free but not a voice speaker.
            request.Free = number != 0;
        } else if (StartsWith(rest, "tExpires=")) {
            parse_int(number, value(pos + 9, 6, end));
            request.ExpirySeconds = number;
        } else if (StartsWith(rest, "zName=")) {
            request.Site = utf8_to_wide(value(pos + 6, 63, end));
            if (request.Site.size() > kWideNameLimit) request.Site.resize(kWideNameLimit);
        } else if (StartsWith(rest, "bVoice=")) {
            parse_int(number, value(pos + 7, 2, end));
            request.Voice = number == 1;
            voice = true;
        } else if (StartsWith(rest, "bSwitch=")) {
            // Five characters are enough for the longest word known here, "short".
            const std::string_view v = value(pos + 8, 5, end);
            // Set for an unknown word too: the switch fields then keep their values, but the
            // report still counts as one that mentions its switch, and the default at the end does
            // not apply.
            switchKey = true;
            if (StartsWith(v, "none")) {
                request.SwitchPresent = false;
            } else if (StartsWith(v, "short")) {
                request.SwitchPresent = true;
                request.SwitchOpen = false;
            } else if (StartsWith(v, "open")) {
                request.SwitchPresent = true;
                request.SwitchOpen = true;
            }
        }
        const std::size_t semicolon = text.find(';', end);
        if (semicolon == std::string_view::npos) break;
        pos = semicolon + 1;
    }
    // A report that names its speaker but says nothing of voice or switch is taken as a voice
    // speaker without a switch. Either key alone turns this off, and the other's field then keeps
    // the value it had before.
    if (zid && !voice && !switchKey) {
        request.Voice = true;
        request.SwitchPresent = false;
    }
}

// Returns the length of the reply in reply_, or 0 when none is to be sent. A request without a
// usable answer goes straight to the 401 with a fresh nonce, which is the normal first step of a
// registration.
std::size_t SipAgent::OnRegister(std::string_view datagram) {
    const RegisterView view =
        ParseRegister(datagram.substr(std::min<std::size_t>(request_.StartLineLength, datagram.size())), folded_);
    SpeakerRecord* speaker = nullptr;
    bool accepted = false;
    bool stale = false;
    const DigestCredentials& credentials = view.Credentials;
    if (view.HasCredentials && !credentials.Response.empty()) {
        const DigestNonces::Check check = nonces_.Verify(credentials.Nonce, source_.Ip);
        // A nonce not of ours, or one a wrong answer used up, is no question to answer:
        // nothing is checked against a password.
        if (check != DigestNonces::Check::Invalid && check != DigestNonces::Check::Spent) {
            speaker = tables_.DeviceFindByUriUser(credentials.Username);
            // A hash of the stored HA1 is enough for the failure guard to notice a changed
            // password, without keeping the HA1 itself there. Unknown accounts and speakers
            // without a password both give 0.
            const std::uint64_t password =
                speaker == nullptr || speaker->PassHa1.Empty() ? 0 : std::hash<std::string_view>{}(speaker->PassHa1.View());
            // An account that keeps failing here waits for its next check; the client's
            // retransmission (its nonce still unused) is checked when the time has come.
            if (!failures_.CheckAllowed(credentials.Username, password, source_.Ip)) return 0;
            // Stays false for an unknown account or one without a password. Both then count as
            // failures and get the same 401 as a wrong password, so the reply does not tell which
            // accounts exist.
            bool match = false;
            if (speaker != nullptr && !speaker->PassHa1.Empty()) {
                const std::string ha2 = md5_hex("REGISTER:" + credentials.Uri);
                // HA1 already holds user, realm and password, so the clear password is not needed
                // here.
                const std::string expected = md5_hex(speaker->PassHa1.Str() + ":" + credentials.Nonce + ":" + ha2);
                // Lowered so that a client writing its hex digits in capitals matches too.
                std::string response = credentials.Response;
                std::transform(response.begin(), response.end(), response.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                match = EqualInConstantTime(response, expected);
            }
            // A retransmission of the request that used the nonce is answered as that was;
            // any other right answer to a nonce used or old asks for a new one (stale).
            const std::string request =
                AddressText(source_) + " " + view.Branch + " " + view.CallId + " " + view.CSeq;
            // Address with port, branch, Call-ID and CSeq must all be those of the request that
            // used the nonce. A new request with the same credentials, say with the next CSeq, is
            // no repeat and ends as stale.
            const bool repeat = match && check == DigestNonces::Check::Replayed &&
                                nonces_.AnsweredBy(credentials.Nonce, request);
            // Must run for right and wrong answers alike, as it is what uses up the nonce. A
            // repeat is left out because its nonce has already been entered for this very request.
            if (!repeat) nonces_.Answered(credentials.Nonce, match, request);
            accepted = match && (check == DigestNonces::Check::Valid || repeat);
            stale = match && !accepted;
            // A right answer to an old or used nonce is neither a failure nor a success here: it
            // does not count against the account, and earlier failures are forgotten only once a
            // registration is accepted.
            if (!match) failures_.Failed(credentials.Username, password, source_);
            if (accepted) failures_.Succeeded(credentials.Username, source_.Ip);
        }
    }

    TextWriter out(reply_.data(), reply_.size());
    out.Format("SIP/2.0 %s\r\n", sip_status_text(accepted ? 200 : 401));
    if (view.HasVia && !view.FirstViaCut) {
        out.Append(view.FirstVia).Append("\r\n");
    } else if (view.HasVia) {
        // Only branch, rport and received are carried over from the first Via. If the request
        // already had a received value, its own pair is repeated; otherwise the port and address
        // the datagram came from are filled in, so that the client learns how it is seen from
        // here.
        out.Append(view.SentBy).Append(";branch=").Append(view.Branch).Append(";");
        if (!view.Received.empty()) {
            out.Append("rport=").Append(view.Rport).Append(";received=").Append(view.Received).Append(";\r\n");
        } else {
            out.Format("rport=%d;received=%s;\r\n", source_.Port, IpText(source_.Ip).c_str());
        }
    }
    if (!view.LaterVias.empty()) out.Append(view.LaterVias).Append("\r\n");
    if (view.From) out.Append(view.From->Line).Append("\r\n");
    if (view.To) {
        out.Append(view.To->Line);
        // A tag the client sent is kept, since it must find its own value again; otherwise the
        // server's tag completes the line.
        if (!view.To->HasTag) out.Append(";tag=").Append(tables_.Header().ServerToTag.View());
        out.Append("\r\n");
    }
    // A missing line is left out: an empty line would end the header.
    if (!view.CallId.empty()) out.Append(view.CallId).Append("\r\n");
    if (!view.CSeq.empty()) out.Append(view.CSeq).Append("\r\n");
    if (!accepted) {
        out.Append("WWW-Authenticate: Digest realm=\"").Append(tables_.Header().Realm.View());
        // Made for this address, since Verify is given the address again when the answer comes.
        out.Append("\",nonce=\"").Append(nonces_.Make(source_.Ip)).Append("\"");
        // Tells the client that its password was right and only the nonce was not, so it can
        // answer the new one without asking for a password.
        if (stale) out.Append(",stale=TRUE");
        out.Append("\r\n");
    }
    out.Format("Expires: %d\r\n", view.Expires);
    if (view.Expires != 0) {
        out.Append("Contact: <sip:").Append(OwnAddressToward(source_.Ip));
        out.Format(":%d>\r\n", tables_.Header().SipPort);
    }
    out.Format("Server: %s\r\n", tables_.Header().ServerName.c_str());
    out.Append("Content-Length: 0\r\n\r\n");
    // Checked before the speaker record is touched: a reply that does not fit is not sent, and a
    // registration the client never hears of must not be entered.
    if (out.Overflowed()) return 0;

    if (accepted) {
        // The registration binds the speaker to this address for its lifetime: status
        // reports and "[MRTP]" for it count only from here, and INVITEs go here.
        const LocalFileTime now = LocalFileTimeNow(tables_.Clock());
        // A lifetime of 0 signs the speaker off: the binding to the address is cleared and the
        // record expires now. The online line is written only if the speaker was alive, so a
        // repeated sign-off adds none.
        if (view.Expires == 0) {
            speaker->RegisteredUntil = 0;
            speaker->RegisteredAddress = Ipv4Address{};
            speaker->ExpiryTime = now;
            if (speaker->Alive) {
                speaker->Alive = false;
                tables_.DeviceOnlineLine(*speaker);
            }
        } else {
            // A missing lifetime gives 3600 s, 600 stays 600, and 200000 is cut to 86400.
            const int seconds = view.Expires < 0 ? kDefaultRegistrationS : std::min(view.Expires, kMaxRegistrationS);
            speaker->RegisteredAddress = source_;
            speaker->RegisteredUntil = now + seconds * kFileTimeSecond;
            speaker->SipAddress = source_;
            // Worked out for each source, so that the speaker is given the address by which this
            // host is known on its side.
            const std::string own = OwnAddressToward(source_.Ip) + ":" + std::to_string(tables_.Header().SipPort);
            speaker->LocalContact.Assign(own);
            speaker->ViaSentBy.Assign(own);
            const std::string host = view.Contact && !view.Contact->Host.empty() ? view.Contact->Host : AddressText(source_);
            speaker->Uri.Assign(speaker->User.Str() + "@" + host);
            speaker->SipReg = true;
            speaker->ProvisionalOrder = 0;
            speaker->Free = true;
            speaker->Voice = true;
            speaker->ExpirySeconds = seconds;
            speaker->ExpiryTime = speaker->RegisteredUntil;
            // Only the change to online writes a line; the regular renewals of a registration do
            // not.
            if (!speaker->Alive) {
                speaker->Alive = true;
                tables_.DeviceOnlineLine(*speaker);
            }
        }
        tables_.View().SpeakerRowChanged(speaker->Index);
    }
    return out.Size();
}

// The 200 goes out before the report is examined, so the sender gets it even when the report is
// then ignored. Everything after it works on request_, which becomes the speaker's record only at
// DeviceRegister.
void SipAgent::OnMessage(std::string_view datagram) {
    const std::size_t length = BuildResponse(datagram, 200);
    if (!StartsWith(request_.UserAgent, "TAVRO") && length > 0) SendNow(request_.Reply, {reply_.data(), length});
    if (request_.StatusText.empty()) return;

    // The request line is preferred to the To header, and below Contact to From. If neither has a
    // SIP URI, the field keeps what it held.
    std::string local = SipUriAfter(request_.RequestLine);
    if (local.empty()) local = SipUriAfter(request_.ToValue);
    if (!local.empty()) request_.LocalContact.Assign(local);
    std::string uri = SipUriAfter(request_.ContactValue);
    if (uri.empty()) uri = SipUriAfter(request_.FromValue);
    if (!uri.empty()) request_.Uri.Assign(uri);
    const std::string_view speakerUri = request_.Uri.View();
    const std::size_t at = speakerUri.find('@');
    request_.User.Assign(at == std::string_view::npos ? std::string_view() : speakerUri.substr(0, at));
    const std::string_view contact = request_.LocalContact.View();
    const std::size_t contactAt = contact.find('@');
    if (contactAt == std::string_view::npos) {
        request_.ViaSentBy.Assign(contact);
    } else if (contactAt + 1 < contact.size()) {
        request_.ViaSentBy.Assign(contact.substr(contactAt + 1));
    }

    // The lifetime of a report without tExpires. It has to be set before the parse, which
    // overwrites it when the key is there.
    request_.ExpirySeconds = 2;
    request_.SipReg = false;
    sip_parse_status_body(request_, request_.StatusText);
    // An identifier of fewer than 5 characters, a missing one included, names no speaker, and the
    // report ends here.
    if (request_.Zid.Size() < 5) return;
    SpeakerRecord* speaker = tables_.DeviceFindByZid(request_.Zid.View());
    // Keeps a report from one address from changing a speaker that belongs to another.
    if (speaker != nullptr && !tables_.DeviceTrustsSource(*speaker, source_)) return;
    if (speaker == nullptr) {
        // Asked only for unknown speakers, so reports of known ones use up nothing. The count is
        // taken before a place is looked for, so a report that then finds the table full has still
        // used one.
        if (!NewSpeakerAllowed()) return;
        speaker = NewSpeakerRecord();
    }
    if (speaker == nullptr) return;
    request_.ExpiryTime = LocalFileTimeNow(tables_.Clock()) + static_cast<LocalFileTime>(request_.ExpirySeconds) * kFileTimeSecond;
    tables_.DeviceRegister(request_, *speaker);
    // A speaker with a source whose call has already been attempted is invited again when it
    // reports. One that is not free is left alone, unless its source's player has call priority.
    if (speaker->MainSource != kNoSource && speaker->Call.StartAttempts != 0 &&
        (speaker->Free || tables_.List(speaker->MainSource).Player.CallPriority)) {
        tables_.PostToSender(kSendInvite, speaker->Index);
    }
    // Posted for every report that reached the table, after the INVITE if there is one.
    tables_.PostToSender(kSendAckMessage, speaker->Index);
}

// The first refusal of a period is written to both logs; later ones are refused silently, so a
// flood of reports does not become a flood of lines.
bool SipAgent::NewSpeakerAllowed() {
    const int perPeriod = tables_.Header().NewSpeakersPerAddress;
    const NewSpeakerLimit::Verdict verdict = newSpeakers_.Take(source_.Ip, perPeriod);
    if (verdict == NewSpeakerLimit::Verdict::FirstRefused) {
        char line[240];
        format_into(line, sizeof line,
                    "Too many new speakers reported from %s port %d: more than %d in %d s; their reports are ignored "
                    "for the rest of that time ([SIP] NewSpeakersPerAddress)",
                    IpText(source_.Ip).c_str(), source_.Port, perPeriod,
                    static_cast<int>(NewSpeakerLimit::kPeriodMs / 1000));
        platform::ReportSystemEvent(platform::EventLogType::Warning, kStrangerCategory, line);
        tables_.EventLogText(line);
    }
    return verdict == NewSpeakerLimit::Verdict::Allowed;
}

SpeakerRecord* SipAgent::NewSpeakerRecord() {
    const auto used = [&] {
        const auto speakers = tables_.Speakers();
        return std::count_if(speakers.begin(), speakers.end(), [](const SpeakerRecord& s) { return s.Used; });
    };
    // Has to be taken before the allocation, which may give up an old record: afterwards a
    // reclaimed place could not be told from a free one.
    const bool wasFull = used() == kSpeakerCount;
    SpeakerRecord* speaker = tables_.DeviceAllocReclaiming();
    using Place = TableFillReport::Place;
    const Place place = speaker == nullptr ? Place::None : wasFull ? Place::Reclaimed : Place::Free;
    // The record is taken into use by the report: the table is full now when this was
    // its last free place.
    const bool full = wasFull || used() + 1 == kSpeakerCount;
    const std::string line = filling_.NewSpeaker(source_.Ip, place, full, kSpeakerCount);
    if (!line.empty()) {
        platform::ReportSystemEvent(platform::EventLogType::Warning, kStrangerCategory, line);
        tables_.EventLogText(line);
    }
    return speaker;
}

// Uses only the zID item and creates no record: a datagram for an unknown speaker, or from an
// address the speaker does not belong to, changes nothing.
void SipAgent::OnMrtp(std::string_view text) {
    std::string zid;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t semicolon = text.find(';', pos);
        const std::string_view item = text.substr(pos, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - pos);
        // Cut at 31 characters as in the status report, so that a longer identifier still finds
        // the record made from it.
        if (StartsWith(item, "zID=")) zid = std::string(item.substr(4, 31));
        if (semicolon == std::string_view::npos) break;
        pos = semicolon + 1;
    }
    SpeakerRecord* speaker = tables_.DeviceFindByZid(zid);
    // The RTP comes from another port than the signalling: the address alone counts.
    if (speaker == nullptr || !tables_.DeviceTrustsSource(*speaker, source_, true)) return;
    speaker->RtpAddress = source_;
}

}  // namespace sonvira
