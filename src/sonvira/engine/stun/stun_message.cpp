/*
 * Converts STUN messages between bytes and a StunMessage. Parsing fills in the header, then passes
 * each attribute to ParseAttribute, which checks its size and stores it by type; the first failure
 * ends the parse. Encoding writes a header with a zero length, then the attributes that are
 * present in a fixed order, and patches the length in last, when the size is known. Some
 * rejections are explained through an optional log callback.
 */
#include "sonvira/engine/stun/stun_message.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace sonvira {
namespace {

constexpr std::string_view kIntegrityBytes = "hmac-not-implemented";

// Text beyond 159 characters is cut by snprintf, which keeps the line terminated. Without a
// callback nothing is formatted.
void Log(const StunLog& log, const char* format, auto... args) {
    if (!log) return;
    char line[160];
    std::snprintf(line, sizeof line, format, args...);
    log(line);
}

// Fills the field only after the size and family checks, so a rejected value leaves it untouched.
// Byte 0 is ignored, byte 1 is the family, bytes 2 and 3 the port and bytes 4 to 7 the address;
// port bytes 13 C4 give 5060.
bool stun_parse_address(std::span<const std::uint8_t> value, StunAddress& address, const StunLog& log) {
    if (value.size() != 8) {
        Log(log, "STUN: hdrLen wrong for Address");
        return false;
    }
    const std::uint8_t family = value[1];
    if (family != 1) {
        if (family == 2) {
            Log(log, "ipv6 not supported");
        } else {
            Log(log, "bad address family: %d", family);
        }
        return false;
    }
    address.Present = true;
    address.Family = family;
    address.Port = stun_read16(&value[2]);
    address.Ip = stun_read32(&value[4]);
    return true;
}

// Accepts 0 to 252 bytes in steps of four. An empty value still sets Present, which keeps it
// distinct from a missing attribute. Padding inside the value is not stripped.
bool stun_parse_string(std::span<const std::uint8_t> value, StunText& text, const StunLog& log) {
    if (value.size() >= 256) {
        Log(log, "STUN: String is too large");
        return false;
    }
    if (value.size() % 4 != 0) {
        Log(log, "STUN: Bad length string %d", static_cast<int>(value.size()));
        return false;
    }
    text.Present = true;
    text.Value.assign(reinterpret_cast<const char*>(value.data()), value.size());
    return true;
}

// Accepts 4 to 261 bytes; the log text is the same for a value that is too short. The first two
// bytes are skipped and the class is the low three bits of the third: 00 00 04 14 gives class 4
// and number 20, error 420. Anything after that is the reason, which may be empty.
bool stun_parse_error_code(std::span<const std::uint8_t> value, StunMessage& message, const StunLog& log) {
    if (value.size() >= 262 || value.size() < 4) {
        Log(log, "head on Error too large");
        return false;
    }
    message.HasErrorCode = true;
    message.ErrorClass = value[2] & 0x7;
    message.ErrorNumber = value[3];
    message.ErrorReason.assign(reinterpret_cast<const char*>(value.data()) + 4, value.size() - 4);
    return true;
}

// The two conditions together allow at most 16 bytes, that is eight types, and always an even
// number of them. It logs nothing itself; ParseAttribute does.
bool stun_parse_unknown_attributes(std::span<const std::uint8_t> value, StunMessage& message) {
    if (value.size() >= 18 || value.size() % 4 != 0) return false;
    message.HasUnknownAttributes = true;
    message.UnknownAttributes.clear();
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) message.UnknownAttributes.push_back(stun_read16(&value[i]));
    return true;
}

bool stun_parse_integrity(std::span<const std::uint8_t> value, StunMessage& message, const StunLog& log) {
    if (value.size() != 20) {
        Log(log, "STUN: MessageIntegrity must be 20 bytes");
        return false;
    }
    message.HasMessageIntegrity = true;
    std::copy(value.begin(), value.end(), message.MessageIntegrity.begin());
    return true;
}

// A false result makes stun_parse_message reject the whole message. When an attribute occurs
// twice, the later value replaces the earlier one.
bool ParseAttribute(std::uint16_t type, std::span<const std::uint8_t> value, StunMessage& message,
                    const StunLog& log) {
    // A null logFormat means that success is not logged. The parser has already logged its own
    // reason when `failure` is added.
    auto address = [&](StunAddress& field, const char* failure, const char* logFormat) {
        if (!stun_parse_address(value, field, log)) {
            Log(log, "%s", failure);
            return false;
        }
        if (logFormat != nullptr) Log(log, logFormat, field.Ip, field.Port);
        return true;
    };
    auto text = [&](StunText& field, const char* failure) {
        if (stun_parse_string(value, field, log)) return true;
        Log(log, "%s", failure);
        return false;
    };
    switch (type) {
        case kStunMappedAddress:
            return address(message.MappedAddress, "problem parsing MappedAddress", "MappedAddress = %08x:%d");
        case kStunResponseAddress:
            return address(message.ResponseAddress, " problem parsing ResponseAddress", " ResponseAddress = %08x:%d");
        case kStunChangeRequest:
            if (value.size() != 4) {
                Log(log, "STUN: hdr length = %d, expecting %d", static_cast<int>(value.size()), 4);
                Log(log, "   Incorrect size for ChangeRequest");
                return false;
            }
            message.HasChangeRequest = true;
            message.ChangeRequest = stun_read32(value.data());
            return true;
        case kStunSourceAddress: return address(message.SourceAddress, "problem parsing SourceAddress", nullptr);
        case kStunChangedAddress: return address(message.ChangedAddress, "problem parsing ChangedAddress", nullptr);
        case kStunUsername: return text(message.Username, "problem parsing Username");
        case kStunPassword: return text(message.Password, "problem parsing Password");
        case kStunMessageIntegrity:
            if (stun_parse_integrity(value, message, log)) return true;
            Log(log, "problem parsing MessageIntegrity");
            return false;
        case kStunErrorCode:
            if (stun_parse_error_code(value, message, log)) return true;
            Log(log, "problem parsing ErrorCode");
            return false;
        case kStunUnknownAttributes:
            if (stun_parse_unknown_attributes(value, message)) return true;
            Log(log, "problem parsing UnknownAttribute");
            return false;
        case kStunReflectedFrom: return address(message.ReflectedFrom, "problem parsing ReflectedFrom", nullptr);
        // Presence alone counts; the value, whatever its length, is ignored.
        case kStunXorOnly: message.XorOnly = true; return true;
        case kStunXorMappedAddress:
            // Kept as received, with the XOR still applied; stun_encode_message likewise writes
            // this field without applying one.
            return address(message.XorMappedAddress, "problem parsing XorMappedAddress", nullptr);
        case kStunServerName: return text(message.ServerName, "problem parsing ServerName");
        case kStunSecondaryAddress: return address(message.SecondaryAddress, "problem parsing SecondaryAddress", nullptr);
        default:
            // Optional attributes (above 0x7FFF) are skipped; an unknown mandatory one fails.
            return type > 0x7FFF;
    }
}

// Bounded writer: a write past the end sets the sticky flag and writes nothing.
class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) : out_(out) {}
    // The other append methods all end up here, so this one bound check covers them. Once full,
    // the position no longer moves and later writes are dropped too, which lets the encoder test
    // the flag once at the end.
    void U8(std::uint8_t v) {
        if (at_ >= out_.size()) {
            overflow_ = true;
            return;
        }
        out_[at_++] = v;
    }
    // High byte first, as STUN requires: 0x1234 is written as 12 34. With one byte of room left,
    // the high byte is stored and the low one sets the flag.
    void U16(std::uint16_t v) {
        U8(static_cast<std::uint8_t>(v >> 8));
        U8(static_cast<std::uint8_t>(v));
    }
    void U32(std::uint32_t v) {
        U16(static_cast<std::uint16_t>(v >> 16));
        U16(static_cast<std::uint16_t>(v));
    }
    void Bytes(std::string_view bytes) {
        for (char c : bytes) U8(static_cast<std::uint8_t>(c));
    }
    // Takes 12 bytes: a four-byte attribute header and an eight-byte value. The family is written
    // as 1 whatever a.Family holds.
    void Address(std::uint16_t type, const StunAddress& a) {
        if (!a.Present) return;
        U16(type);
        U16(8);
        U8(0);
        U8(1);
        U16(a.Port);
        U32(a.Ip);
    }
    // The text goes out unpadded with its exact length; stun_parse_string reads it back only if
    // that length is a multiple of four below 256.
    void Text(std::uint16_t type, const StunText& t) {
        if (!t.Present) return;
        U16(type);
        U16(static_cast<std::uint16_t>(t.Value.size()));
        Bytes(t.Value);
    }
    // Overwrites bytes 2 and 3 in place without moving the write position, so Size still gives the
    // full message length.
    void PatchLength(std::uint16_t length) {
        if (out_.size() >= 4) {
            out_[2] = static_cast<std::uint8_t>(length >> 8);
            out_[3] = static_cast<std::uint8_t>(length);
        }
    }
    std::size_t Size() const { return at_; }
    bool Overflow() const { return overflow_; }

private:
    std::span<std::uint8_t> out_;
    std::size_t at_ = 0;
    bool overflow_ = false;
};

}  // namespace

bool stun_parse_message(std::span<const std::uint8_t> bytes, StunMessage& message, const StunLog& log) {
    // Clears what an earlier parse left. After a failure the message may hold the header and the
    // attributes read before the bad one, so it is usable only when the result is true.
    message = StunMessage{};
    if (bytes.size() < kStunHeaderSize) return false;
    message.Type = stun_read16(&bytes[0]);
    message.Length = stun_read16(&bytes[2]);
    // These 16 bytes include the magic cookie in front of the 12-byte id that the STUN client
    // compares.
    std::copy(bytes.begin() + 4, bytes.begin() + 20, message.TransactionId.begin());
    // The sizes must match exactly: a header length of 12 needs 32 bytes, and trailing bytes are
    // refused.
    if (static_cast<std::size_t>(message.Length) + kStunHeaderSize != bytes.size()) {
        Log(log, "Message header length doesn't match message size: %d - %d", message.Length, static_cast<int>(bytes.size()));
        return false;
    }
    std::size_t at = kStunHeaderSize;
    while (at < bytes.size()) {
        const std::size_t remaining = bytes.size() - at;
        // One to three stray bytes cannot hold an attribute header, and reading one would pass the
        // end.
        if (remaining < 4) return false;
        const std::uint16_t type = stun_read16(&bytes[at]);
        const std::uint16_t length = stun_read16(&bytes[at + 2]);
        // Makes the subspan below valid: with 12 bytes remaining, a length of 8 fits exactly and 9
        // is refused.
        if (static_cast<std::size_t>(length) + 4 > remaining) {
            Log(log, "claims attribute is larger than size of message (attribute type=%d)", type);
            return false;
        }
        if (!ParseAttribute(type, bytes.subspan(at + 4, length), message, log)) return false;
        at += 4 + static_cast<std::size_t>(length);
    }
    return true;
}

// Returns the bytes written, or 0 when the buffer is too small or the attributes exceed 65535
// bytes; after a 0, `out` may hold part of a message.
std::size_t stun_encode_message(const StunMessage& message, std::span<std::uint8_t> out, bool integrity) {
    Writer w(out);
    w.U16(message.Type);
    // Holds the place of the length until PatchLength fills it in.
    w.U16(0);
    for (std::uint8_t b : message.TransactionId) w.U8(b);
    w.Address(kStunMappedAddress, message.MappedAddress);
    w.Address(kStunResponseAddress, message.ResponseAddress);
    if (message.HasChangeRequest) {
        w.U16(kStunChangeRequest);
        w.U16(4);
        w.U32(message.ChangeRequest);
    }
    w.Address(kStunSourceAddress, message.SourceAddress);
    w.Address(kStunChangedAddress, message.ChangedAddress);
    w.Text(kStunUsername, message.Username);
    w.Text(kStunPassword, message.Password);
    if (message.HasErrorCode) {
        w.U16(kStunErrorCode);
        // Counts the two zero bytes, the class and the number besides the reason: a reason of four
        // characters gives 8.
        w.U16(static_cast<std::uint16_t>(4 + message.ErrorReason.size()));
        w.U16(0);
        w.U8(message.ErrorClass);
        w.U8(message.ErrorNumber);
        w.Bytes(message.ErrorReason);
    }
    if (message.HasUnknownAttributes) {
        w.U16(kStunUnknownAttributes);
        // Two bytes per type. The parser here accepts only multiples of four up to 16, so three
        // types, 6 bytes, would not read back.
        w.U16(static_cast<std::uint16_t>(2 * message.UnknownAttributes.size()));
        for (std::uint16_t type : message.UnknownAttributes) w.U16(type);
    }
    w.Address(kStunReflectedFrom, message.ReflectedFrom);
    w.Address(kStunXorMappedAddress, message.XorMappedAddress);
    if (message.XorOnly) {
        w.U16(kStunXorOnly);
        w.U16(0);
    }
    w.Text(kStunServerName, message.ServerName);
    w.Address(kStunSecondaryAddress, message.SecondaryAddress);
    if (integrity) {
        w.U16(kStunMessageIntegrity);
        w.U16(20);
        w.Bytes(kIntegrityBytes);
    }
    // The overflow test must come first: without overflow the 20 header bytes are certainly
    // written, so the subtraction cannot wrap. A message with one address has size 32 and length
    // 12.
    if (w.Overflow() || w.Size() - kStunHeaderSize > 0xFFFF) return 0;
    w.PatchLength(static_cast<std::uint16_t>(w.Size() - kStunHeaderSize));
    return w.Size();
}

std::string stun_hex20(const std::array<std::uint8_t, 20>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(40);
    for (std::uint8_t b : bytes) {
        // High half first, so 0x5A becomes "5a" and the result is always 40 lower-case digits.
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

}  // namespace sonvira
