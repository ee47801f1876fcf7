// Shared by the registration tests: a clock the test moves, an MD5
// of the test's own (so digests are checked by an independent computation of RFC 2617's
// formula), readers of SIP texts, the REGISTERs and digest answers of a device, a
// recording send callback and a capture of the error report's lines.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <mutex>
#include <openssl/evp.h>
#include <regex>
#include <string>
#include <vector>

#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/session_values.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/zone_time.h"
#include "platform/clock.h"
#include "platform/system_log.h"
#include "support/error_capture.h"

namespace orvanta::test {

inline std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

// response = MD5(MD5(user:realm:password):nonce:[nc:cnonce:qop:]MD5(method:uri))
inline std::string ExpectedResponse(const std::string& user, const std::string& realm, const std::string& password,
                                    const std::string& nonce, const std::string& uri, const std::string& method,
                                    const std::string& nc = "", const std::string& cnonce = "",
                                    const std::string& qop = "") {
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    if (qop.empty()) return Md5Hex(ha1 + ":" + nonce + ":" + ha2);
    return Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":" + qop + ":" + ha2);
}

// The lines of a SIP text (CR LF separated), without their line ends.
inline std::vector<std::string> TextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The value of the first header line that begins with `name` + ":" (trimmed), or "".
inline std::string Header(const std::string& text, const std::string& name) {
    for (const std::string& line : TextLines(text)) {
        if (line.empty()) break;
        if (line.rfind(name + ":", 0) == 0) {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            return value;
        }
    }
    return {};
}

inline std::size_t CountLinesStartingWith(const std::string& text, const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& line : TextLines(text)) {
        if (line.rfind(prefix, 0) == 0) ++count;
    }
    return count;
}

// A parameter of a digest header value: name="value" or name=value.
inline std::string DigestParam(const std::string& headerValue, const std::string& name) {
    const std::regex quoted("(?:^|[ ,])" + name + "=\"([^\"]*)\"");
    const std::regex bare("(?:^|[ ,])" + name + "=([^,\" ]*)");
    std::smatch match;
    if (std::regex_search(headerValue, match, quoted)) return match[1];
    if (std::regex_search(headerValue, match, bare)) return match[1];
    return {};
}

// A REGISTER text with its "{cseq}" and "{auth}" filled in.
inline std::string Fill(std::string text, int cseq, const std::string& authorizationLine) {
    text.replace(text.find("{cseq}"), 6, std::to_string(cseq));
    text.replace(text.find("{auth}"), 6, authorizationLine);
    return text;
}

struct Credentials {
    std::string User = "20001";
    std::string Password = "lobby-pw";
    std::string Realm;  // empty: the challenge's
    std::string Uri;    // empty: the request URI
    std::string Algorithm = "MD5";
    bool UpperCaseResponse = false;
};

// The Authorization line a device that follows RFC 2617 sends for a 401.
inline std::string AuthorizationFor(const std::string& challenge, const std::string& request, const Credentials& c) {
    const std::string www = Header(challenge, "WWW-Authenticate");
    const std::string realm = c.Realm.empty() ? DigestParam(www, "realm") : c.Realm;
    const std::string nonce = DigestParam(www, "nonce");
    std::string uri = c.Uri;
    if (uri.empty()) {
        const std::string first = request.substr(0, request.find("\r\n"));
        uri = first.substr(9, first.size() - 9 - 8);  // between "REGISTER " and " SIP/2.0"
    }
    std::string response = ExpectedResponse(c.User, realm, c.Password, nonce, uri, "REGISTER");
    if (c.UpperCaseResponse) {
        for (char& ch : response) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return "Authorization: Digest username=\"" + c.User + "\", realm=\"" + realm + "\", nonce=\"" + nonce +
           "\", uri=\"" + uri + "\", response=\"" + response + "\", algorithm=" + c.Algorithm + "\r\n";
}

// Queues one datagram for a session as the console's routing does.
inline void PostRegister(CallRegisterSession& session, const std::string& text, const std::string& ip, int port) {
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(RecvSipRequestEvent);
    event->SetRemoteIp(ip);
    event->SetRemotePort(port);
    event->SetKey(Header(text, "Call-ID"));
    event->SetMessage(text);
    session.SetUaState(SipUaState::REGISTING);
    session.DispatchNewMem(std::move(event));
}

struct SentDatagram {
    std::string Ip;
    std::string Text;
    std::int32_t Port = 0;
};

// A send callback that keeps what it was given.
class SendRecorder {
public:
    SipSendEvent Callback() {
        return [this](const std::string& ip, const std::string& text, std::int32_t port) {
            std::lock_guard lock(mutex_);
            sent_.push_back({ip, text, port});
        };
    }
    std::vector<SentDatagram> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(sent_, {});
    }
    std::size_t Count() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<SentDatagram> sent_;
};

// A clock the test moves, installed as the program's clock from 2024/05/06 10:00:00
// local time on, and the shared millisecond clock over it.
struct ManualTime {
    ManualTime() : use(clock), zone(clock) {
        clock.SetLocal(platform::LocalDateTime{.year = 2024, .month = 5, .day = 6, .hour = 10});
    }
    void AdvanceMs(std::int64_t ms) { clock.AdvanceMs(ms); }

    platform::ManualClock clock;
    platform::ScopedClockOverride use;
    ZoneTimeData zone;
};

}  // namespace orvanta::test
