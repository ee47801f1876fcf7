/*
 * Converts between SDP text and a flat record of fields, in both directions. Decoding splits the
 * body into lines, looks up the session values by letter in a fixed order, then walks the
 * remaining a= and m= lines for direction, port and codecs. Encoding reads only the fields, not
 * the stored lines, and fills in defaults where it can. Two slot tables tie payload types to
 * record members and serve both directions, so a codec added there is decoded and encoded alike.
 * Decoding overwrites fields as it goes, so a failed decode leaves a partly filled record.
 */
#include "orvanta/media/sdp_packet.h"

#include <cctype>
#include <charconv>

#include "platform/clock.h"
#include "platform/socket_util.h"

namespace orvanta {
namespace {

// A signed 32-bit decimal number, the whole text; anything else raises.
std::int32_t ToInt(std::string_view text) {
    // std::from_chars takes a minus sign but no plus, so one plus is removed by hand: "+5" gives
    // 5, while "+", "+-5" and an empty text raise.
    std::string_view digits = text;
    bool valid = !digits.empty();
    if (valid && digits.front() == '+') {
        digits.remove_prefix(1);
        valid = !digits.empty() && digits.front() != '-';
    }
    std::int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (!valid || ec != std::errc{} || end != digits.data() + digits.size()) {
        throw SdpConversionError("'" + std::string(text) + "' is not a valid integer value");
    }
    return value;
}

// Splits off the text before the first space; false when there is no space.
bool TakeField(std::string& rest, std::string& field) {
    // Two spaces in a row yield an empty field and still count as success. Without a space, both
    // strings stay untouched, so the caller can use what is left as the last field.
    const auto space = rest.find(' ');
    if (space == std::string::npos) return false;
    field = rest.substr(0, space);
    rest.erase(0, space + 1);
    return true;
}

// The characters from the 10th (just after "a=rtpmap:") up to `end`.
std::string_view NumberBefore(std::string_view line, std::size_t end) {
    constexpr std::size_t start = 9;
    // An `end` at or before the number gives an empty text, which ToInt then rejects. For
    // "a=rtpmap:101 telephone-event/8000" the name is found at 12, so characters 9 to 11, "101",
    // are returned.
    if (end <= start || start >= line.size()) return {};
    return line.substr(start, end - start);
}

// CR, LF and CR LF each end one line. A terminator at the very end adds no empty line, but a blank
// line in the body is kept as an empty string.
std::vector<std::string> SplitLines(std::string_view body) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < body.size()) {
        const auto end = body.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(body.substr(start));
            break;
        }
        lines.emplace_back(body.substr(start, end - start));
        start = end + 1;
        if (body[end] == '\r' && start < body.size() && body[start] == '\n') ++start;
    }
    return lines;
}

// The cast keeps bytes from 0x80 up from counting as negative, and so as controls, where char is
// signed.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimControls(std::string_view text) {
    while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
    return text;
}

// Ties a codec whose payload type is negotiated per call to its two record members. The leading
// space in Name matters: its position in the line marks where the payload number ends.
struct DynamicSlot {
    const char* Name;      // as it appears in an rtpmap line
    const char* Encoding;  // what the encoder writes after the payload type
    std::uint8_t SDPPacket::*Flag;
    std::uint32_t SDPPacket::*PayloadType;
};

// The decoder takes the first name that matches a line; the encoder follows this order both for
// the m=audio tokens and for the rtpmap lines.
constexpr DynamicSlot kDynamicSlots[] = {
    {" G726-16", " G726-16/8000", &SDPPacket::G726_16, &SDPPacket::G726_16PayloadType},
    {" G726-24", " G726-24/8000", &SDPPacket::G726_24, &SDPPacket::G726_24PayloadType},
    {" G726-40", " G726-40/8000", &SDPPacket::G726_40, &SDPPacket::G726_40PayloadType},
    {" iLBC", " iLBC/8000", &SDPPacket::ILBC, &SDPPacket::ILBCPayloadType},
    {" red", " red/8000", &SDPPacket::RED, &SDPPacket::REDPayloadType},
    {" speex", " speex/8000", &SDPPacket::SPEEX, &SDPPacket::SPEEXPayloadType},
    {" NSE", " NSE/8000", &SDPPacket::NSE, &SDPPacket::NSEPayloadType},
    {" telephone-event", " telephone-event/8000/1", &SDPPacket::TelephoneEvent,
     &SDPPacket::TelephoneEventPayloadType},
};

// A codec with a fixed payload type, recognised from the m=audio list alone, without an rtpmap
// line.
struct StaticSlot {
    int PayloadType;
    std::uint8_t SDPPacket::*Flag;
};

// In the order the encoder writes the m=audio tokens.
constexpr StaticSlot kStaticSlots[] = {
    {4, &SDPPacket::G723}, {18, &SDPPacket::G729}, {0, &SDPPacket::PCMU}, {3, &SDPPacket::GSM},
    {8, &SDPPacket::PCMA}, {9, &SDPPacket::G722},  {13, &SDPPacket::CN},  {14, &SDPPacket::MPA},
    {15, &SDPPacket::G728},
};

// Stands in for a missing session id or version. The cast limits it to 32 bits, so it has at most
// ten digits and starts again from 0 after 4294967295.
std::string TickText() {
    return std::to_string(static_cast<std::uint32_t>(platform::DefaultClock().TickCountMs()));
}

}  // namespace

// Lines is moved out and back around the assignment, so a new field with a default initializer is
// reset here without further code.
void SDPPacket::ResetFields() {
    auto lines = std::move(Lines);
    *this = SDPPacket{};
    Lines = std::move(lines);
}

void SDPPacket::Clear() { ResetFields(); }

// Returns the value of the first line with this letter, in either case, wherever it stands in the
// body. A missing line and one with nothing after the "=" both give an empty string, so callers
// treat them the same.
std::string SDPPacket::ValueOf(char letter) const {
    const char lower = static_cast<char>(letter | 0x20);
    for (const auto& line : Lines) {
        const auto eq = line.find('=');
        if (eq != 1) continue;
        if (static_cast<char>(line[0] | 0x20) == lower && std::isalpha(static_cast<unsigned char>(line[0]))) {
            return line.substr(2);
        }
    }
    return {};
}

std::int32_t SDPPacket::DecodeSdp(std::string_view body) {
    if (body.empty() || body.size() > MaxBodyLength) return -10;
    {
        // The last encoded Body and CurrentPayload survive a decode; the other fields start from
        // their defaults, so nothing of an earlier description mixes with this one.
        auto keptBody = std::move(Body);
        auto payload = CurrentPayload;
        ResetFields();
        Body = std::move(keptBody);
        CurrentPayload = payload;
    }
    Lines = SplitLines(body);

    Version = ValueOf('v');
    if (Version.empty()) return -20;

    std::string rest = ValueOf('o');
    if (rest.empty()) return -30;
    std::string* originFields[] = {&OriginUserName, &OriginSessionId, &OriginSessionVersion, &OriginNetType,
                                   &OriginAddrType};
    // The first five values each end at a space, and the code tells which one failed: "o=- 1 1 IN"
    // has no space left after the third, so i is 3 and the result is -34.
    for (int i = 0; i < 5; ++i) {
        if (!TakeField(rest, *originFields[i])) return -31 - i;
    }
    if (rest.empty()) return -36;
    OriginAddress = rest;

    SessionName = ValueOf('s');
    if (SessionName.empty()) return -40;

    rest = ValueOf('c');
    if (rest.empty()) return -50;
    if (!TakeField(rest, ConnectionNetType)) return -51;
    if (!TakeField(rest, ConnectionAddrType)) return -52;
    // The address must convert as well as be present; both failures share one code, and
    // ConnectionAddress is set only after the check.
    if (rest.empty() || !platform::InetAddr(rest)) return -53;
    ConnectionAddress = rest;

    rest = ValueOf('t');
    if (rest.empty()) return -60;
    if (!TakeField(rest, StartTime)) return -61;
    if (rest.empty()) return -62;
    StopTime = rest;

    if (auto v = ValueOf('i'); !v.empty()) SessionInfo = v;
    if (auto v = ValueOf('u'); !v.empty()) Uri = v;
    if (auto v = ValueOf('e'); !v.empty()) Email = v;
    if (auto v = ValueOf('p'); !v.empty()) Phone = v;

    // The session values are already copied into fields, so only the lines the next loop reads
    // stay in Lines, in their received order.
    std::erase_if(Lines, [](const std::string& line) {
        return !(line.starts_with("a=") || line.starts_with("m="));
    });

    for (const auto& line : Lines) {
        if (line == "a=sendonly") {
            Direction = 1;
            continue;
        }
        if (line == "a=recvonly") {
            Direction = 2;
            continue;
        }
        if (line == "a=sendrecv") {
            Direction = 3;
            continue;
        }
        // Handled before the codec table because its payload type is needed to recognise the fmtp
        // line that follows.
        if (const auto at = line.find(" telephone-event"); at != std::string::npos) {
            TelephoneEvent = 1;
            TelephoneEventPayloadType = static_cast<std::uint32_t>(ToInt(NumberBefore(line, at)));
            continue;
        }
        // Works only once the rtpmap line has set the payload type. With 101 known, "a=fmtp:101
        // 0-15" stores "0-15"; an fmtp line that comes earlier is passed over and the encoder
        // falls back to its default.
        if (TelephoneEventPayloadType != 0 &&
            line.find("a=fmtp:" + std::to_string(TelephoneEventPayloadType)) != std::string::npos) {
            const auto space = line.find(' ');
            TelephoneEventFmtp = space == std::string::npos ? std::string() : line.substr(space + 1);
            continue;
        }
        if (line.starts_with("a=rtpmap:")) {
            bool matched = false;
            for (const auto& slot : kDynamicSlots) {
                if (slot.Flag == &SDPPacket::TelephoneEvent) continue;
                const auto at = line.find(slot.Name);
                if (at == std::string::npos) continue;
                this->*slot.Flag = 1;
                this->*slot.PayloadType = static_cast<std::uint32_t>(ToInt(NumberBefore(line, at)));
                matched = true;
                break;
            }
            if (matched) continue;
        }
        if (line.starts_with("m=audio ")) {
            const auto profile = line.find(" RTP/AVP ");
            if (profile == std::string::npos) continue;
            const std::string_view view(line);
            const std::size_t portStart = 8;
            // The port lies between "m=audio " (8 characters) and the profile. In "m=audio 4000
            // RTP/AVP 0 8 101" the profile is found at 12, giving "4000"; without a port the text
            // is empty and ToInt raises.
            const std::string_view portText =
                profile > portStart ? view.substr(portStart, profile - portStart) : std::string_view{};
            MediaPort = static_cast<std::uint16_t>(ToInt(portText));
            // Nine is the length of " RTP/AVP ". Trimming matters because a leading space would
            // make an empty item and a trailing control character would spoil the last number.
            std::string_view list = TrimControls(view.substr(profile + 9));
            while (!list.empty()) {
                const auto space = list.find(' ');
                const std::string_view item = list.substr(0, space);
                // Left at the last number of the list when the loop ends. Numbers without a static
                // slot set no flag here; their codecs come from the rtpmap lines.
                CurrentPayload = ToInt(item);
                for (const auto& slot : kStaticSlots) {
                    if (slot.PayloadType == CurrentPayload) this->*slot.Flag = 1;
                }
                if (space == std::string_view::npos) break;
                list.remove_prefix(space + 1);
            }
        }
    }
    return 0;
}

// Each missing mandatory value empties Body again before returning, so a half-built description
// cannot be sent by mistake.
std::int32_t SDPPacket::EncodeSdp() {
    Body.clear();
    const char* crlf = "\r\n";

    Body += "v=" + (Version.empty() ? std::string("0") : Version) + crlf;

    Body += "o=" + (OriginUserName.empty() ? std::string("-") : OriginUserName) + " ";
    Body += (OriginSessionId.empty() ? TickText() : OriginSessionId) + " ";
    Body += (OriginSessionVersion.empty() ? TickText() : OriginSessionVersion) + " ";
    Body += (OriginNetType.empty() ? std::string("IN") : OriginNetType) + " ";
    Body += (OriginAddrType.empty() ? std::string("IP4") : OriginAddrType) + " ";
    if (OriginAddress.empty()) {
        Body.clear();
        return -10;
    }
    Body += OriginAddress + crlf;

    Body += "s=" + (SessionName.empty() ? std::string("-") : SessionName) + crlf;
    if (!SessionInfo.empty()) Body += "i=" + SessionInfo + crlf;
    if (!Uri.empty()) Body += "u=" + Uri + crlf;
    if (!Email.empty()) Body += "e=" + Email + crlf;
    if (!Phone.empty()) Body += "p=" + Phone + crlf;

    Body += "c=" + (ConnectionNetType.empty() ? std::string("IN") : ConnectionNetType) + " ";
    Body += (ConnectionAddrType.empty() ? std::string("IP4") : ConnectionAddrType) + " ";
    if (ConnectionAddress.empty()) {
        Body.clear();
        return -20;
    }
    Body += ConnectionAddress + crlf;

    Body += "t=" + (StartTime.empty() ? std::string("0") : StartTime) + " ";
    Body += (StopTime.empty() ? std::string("0") : StopTime) + crlf;

    if (MediaPort == 0) {
        Body.clear();
        return -30;
    }
    Body += "m=audio " + std::to_string(MediaPort) + " RTP/AVP ";
    for (const auto& slot : kStaticSlots) {
        if (this->*slot.Flag != 0) Body += std::to_string(slot.PayloadType) + " ";
    }
    // The condition is the same as in the rtpmap loop below, so each dynamic number listed here
    // also gets its rtpmap line. With port 4000, PCMU, PCMA and telephone events on 101, the
    // result is "m=audio 4000 RTP/AVP 0 8 101" once the last space is dropped.
    for (const auto& slot : kDynamicSlots) {
        if (this->*slot.Flag != 0 && this->*slot.PayloadType != 0) Body += std::to_string(this->*slot.PayloadType) + " ";
    }
    while (!Body.empty() && Body.back() == ' ') Body.pop_back();
    Body += crlf;

    if (PCMA != 0) Body += std::string("a=rtpmap:8 PCMA/8000") + crlf;
    // These two parameters are fixed text: they do not depend on what a decoded description said
    // about the annexes.
    if (G723 != 0) Body += std::string("a=fmtp:4 annexa=no") + crlf;
    if (G729 != 0) Body += std::string("a=fmtp:18 annexb=no") + crlf;

    for (const auto& slot : kDynamicSlots) {
        if (this->*slot.Flag == 0 || this->*slot.PayloadType == 0) continue;
        const std::string pt = std::to_string(this->*slot.PayloadType);
        Body += "a=rtpmap:" + pt + slot.Encoding + crlf;
        if (slot.Flag == &SDPPacket::TelephoneEvent) {
            Body += "a=fmtp:" + pt + (TelephoneEventFmtp.empty() ? std::string(" 0-15") : " " + TelephoneEventFmtp) + crlf;
        }
    }

    // With Direction 0 no attribute is written, which SDP readers take as sendrecv.
    switch (Direction) {
        case 1:
            Body += std::string("a=sendonly") + crlf;
            break;
        case 2:
            Body += std::string("a=recvonly") + crlf;
            break;
        case 3:
            Body += std::string("a=sendrecv") + crlf;
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace orvanta
