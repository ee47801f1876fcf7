// STUN without sockets: the codec's round trip, the server's answer to each kind of
// request, and datagrams of random or lying bytes (this binary runs under the sanitizers).
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>
#include <string>
#include <vector>

#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/stun/stun_message.h"
#include "sonvira/engine/stun/stun_server.h"

namespace sonvira::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A request built attribute by attribute; the length field is set by Bytes().
class Request {
public:
    // Writes the 20-byte header: type, a zero length that Build fills in later, and a transaction
    // id of bytes 0xA0 to 0xAF, which the tests look for in the answer.
    explicit Request(std::uint16_t type = kStunBindingRequest) {
        Put16(type);
        Put16(0);
        for (int i = 0; i < 16; ++i) bytes_.push_back(static_cast<std::uint8_t>(0xA0 + i));
    }
    // Appends type, length and value with no padding, so a test can send a value whose length is
    // not a multiple of four. Returns the request itself so calls can be chained.
    Request& Attribute(std::uint16_t type, const Bytes& value) {
        Put16(type);
        Put16(static_cast<std::uint16_t>(value.size()));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    Request& Address(std::uint16_t type, const char* ip, std::uint16_t port) {
        const std::uint32_t a = ntohl(ipv4_parse(ip));
        return Attribute(type, {0, 1, static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port),
                                static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16),
                                static_cast<std::uint8_t>(a >> 8), static_cast<std::uint8_t>(a)});
    }
    Request& Text(std::uint16_t type, const std::string& text) { return Attribute(type, Bytes(text.begin(), text.end())); }
    // Works on a copy, so the request can be extended and built again. The length counts only what
    // follows the header: a single address attribute gives 4 + 8 = 12.
    Bytes Build() const {
        Bytes out = bytes_;
        const std::size_t length = out.size() - kStunHeaderSize;
        out[2] = static_cast<std::uint8_t>(length >> 8);
        out[3] = static_cast<std::uint8_t>(length);
        return out;
    }

private:
    void Put16(std::uint16_t v) {
        bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(v));
    }
    Bytes bytes_;
};

// Answer is what the server decided, Decoded is what a client would read off the wire. When
// Answered is false only Log is meaningful.
struct Processed {
    bool Answered = false;
    StunServerAnswer Answer;
    StunMessage Decoded;  // the encoded answer read back
    std::size_t Size = 0;
    std::vector<std::string> Log;
};

// Kept in network byte order, so tests apply ntohl before comparing it with a decoded address,
// which reads 0xC0000207.
const Ipv4Address kSource{ipv4_parse("192.0.2.7"), 5000};

// Runs one datagram through the server and sends any answer through the encoder and parser, so
// tests check the wire form as well as the server's decision.
Processed Process(const Bytes& datagram) {
    Processed p;
    p.Answered = stun_server_process(datagram, kSource, p.Answer, [&](std::string_view line) { p.Log.emplace_back(line); });
    if (!p.Answered) return p;
    Bytes out(2048);
    p.Size = stun_encode_message(p.Answer.Message, out, p.Answer.Integrity);
    // Cut to the encoded size because the parser compares the header's length with the size of the
    // buffer it is given.
    out.resize(p.Size);
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(stun_parse_message(out, p.Decoded));
    return p;
}

// Matches whole lines exactly, so leading spaces in the expected text count.
bool Logged(const Processed& p, const std::string& line) {
    for (const std::string& l : p.Log) {
        if (l == line) return true;
    }
    return false;
}

TEST(StunCodec, EveryAttributeSurvivesARoundTrip) {
    StunMessage m;
    m.Type = kStunBindingResponse;
    for (std::size_t i = 0; i < 16; ++i) m.TransactionId[i] = static_cast<std::uint8_t>(i * 7);
    // Addresses in a message are in host byte order: 0xC0000207 is 192.0.2.7.
    m.MappedAddress = {true, 1, 5000, 0xC0000207};
    m.ResponseAddress = {true, 1, 6000, 0xC6336409};
    m.HasChangeRequest = true;
    m.ChangeRequest = kStunChangePort;
    m.SourceAddress = {true, 1, 1, 2};
    m.ChangedAddress = {true, 1, 3, 4};
    // The strings here have lengths divisible by four; a three-byte username is logged as a bad
    // length in the server test below.
    m.Username = {true, "user"};
    m.Password = {true, "pass1234"};
    m.HasErrorCode = true;
    m.ErrorClass = 4;
    m.ErrorNumber = 33;
    m.ErrorReason = "why?";
    m.HasUnknownAttributes = true;
    m.UnknownAttributes = {0x0030, 0x0031};
    m.ReflectedFrom = {true, 1, 0, 0x0A000001};
    m.XorMappedAddress = {true, 1, 0x1234, 0x01020304};
    m.XorOnly = true;
    m.ServerName = {true, "srv1"};
    m.SecondaryAddress = {true, 1, 9, 10};
    Bytes out(2048);
    const std::size_t n = stun_encode_message(m, out, true);
    ASSERT_GT(n, kStunHeaderSize);
    out.resize(n);
    StunMessage back;
    ASSERT_TRUE(stun_parse_message(out, back));
    EXPECT_EQ(back.Length, n - kStunHeaderSize);
    EXPECT_EQ(back.TransactionId, m.TransactionId);
    EXPECT_EQ(back.MappedAddress.Ip, m.MappedAddress.Ip);
    EXPECT_EQ(back.MappedAddress.Port, 5000);
    EXPECT_EQ(back.ResponseAddress.Port, 6000);
    EXPECT_EQ(back.ChangeRequest, kStunChangePort);
    EXPECT_EQ(back.Username.Value, "user");
    EXPECT_EQ(back.Password.Value, "pass1234");
    EXPECT_EQ(back.ErrorClass, 4);
    EXPECT_EQ(back.ErrorNumber, 33);
    EXPECT_EQ(back.ErrorReason, "why?");
    EXPECT_EQ(back.UnknownAttributes, m.UnknownAttributes);
    EXPECT_EQ(back.ReflectedFrom.Ip, 0x0A000001u);
    EXPECT_EQ(back.XorMappedAddress.Port, 0x1234);
    EXPECT_TRUE(back.XorOnly);
    EXPECT_EQ(back.ServerName.Value, "srv1");
    EXPECT_EQ(back.SecondaryAddress.Port, 9);
    ASSERT_TRUE(back.HasMessageIntegrity);
    // The encoder is expected to put this fixed 20-character text in the integrity field, not a
    // computed digest.
    EXPECT_EQ(std::string(back.MessageIntegrity.begin(), back.MessageIntegrity.end()), "hmac-not-implemented");
    EXPECT_EQ(stun_hex20(back.MessageIntegrity), "686d61632d6e6f742d696d706c656d656e746564");
    // Too small an output buffer encodes nothing.
    Bytes small(40);
    EXPECT_EQ(stun_encode_message(m, small, true), 0u);
}

TEST(StunServerAnswers, TableOfRequests) {
    // A plain request: answered to its source, naming its source, from port1.
    Processed p = Process(Request().Build());
    ASSERT_TRUE(p.Answered);
    EXPECT_EQ(p.Decoded.Type, kStunBindingResponse);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p.Decoded.TransactionId[static_cast<std::size_t>(i)], 0xA0 + i);
    EXPECT_EQ(p.Answer.Destination, kSource);
    EXPECT_EQ(p.Decoded.MappedAddress.Ip, ntohl(kSource.Ip));
    EXPECT_EQ(p.Decoded.MappedAddress.Port, 5000);
    EXPECT_FALSE(p.Answer.FromAlternatePort);
    // 20 bytes of header, 4 of attribute header and 8 of address value: the mapped address is the
    // only attribute.
    EXPECT_EQ(p.Size, 32u);

    // Addresses inside the request never steer the answer.
    p = Process(Request().Address(0x0002, "198.51.100.9", 6000).Address(0x0001, "203.0.113.1", 7).Build());
    ASSERT_TRUE(p.Answered);
    EXPECT_EQ(p.Answer.Destination, kSource);
    EXPECT_EQ(p.Decoded.MappedAddress.Ip, ntohl(kSource.Ip));
    EXPECT_TRUE(Logged(p, " ResponseAddress = c6336409:6000"));
    EXPECT_TRUE(Logged(p, "MappedAddress = cb007101:7"));

    struct Change {
        std::uint32_t flags;
        bool alternate;
    };
    // Only a request to change the port alone moves the answer to the alternate port; once a
    // change of IP is asked for, with or without the port, it does not.
    for (const Change& c : {Change{kStunChangePort, true}, Change{kStunChangeIp, false},
                            Change{kStunChangeIp | kStunChangePort, false}, Change{0, false}}) {
        p = Process(Request().Attribute(0x0003, {0, 0, 0, static_cast<std::uint8_t>(c.flags)}).Build());
        ASSERT_TRUE(p.Answered);
        EXPECT_EQ(p.Answer.FromAlternatePort, c.alternate) << c.flags;
    }

    p = Process(Request().Attribute(0x0021, {}).Build());
    ASSERT_TRUE(p.Answered);
    EXPECT_FALSE(p.Decoded.MappedAddress.Present);

    // Type 0x0020 makes the whole request fail to parse, while 0x8028 below is tolerated: STUN
    // lets a receiver ignore unknown types from 0x8000 up.
    p = Process(Request().Attribute(0x0020, {0, 1, 0, 0, 0, 0, 0, 0}).Build());
    EXPECT_FALSE(p.Answered);
    EXPECT_TRUE(Logged(p, "STUN: Request did not parse"));
    p = Process(Request().Attribute(0x8028, {1, 2, 3, 4}).Build());
    EXPECT_TRUE(p.Answered);

    Bytes lying = Request().Build();
    // The header now claims 4 bytes of attributes though none follow; the log gives the claimed
    // length, then the full datagram size of 20.
    lying[3] = 4;
    p = Process(lying);
    EXPECT_FALSE(p.Answered);
    EXPECT_TRUE(Logged(p, "Message header length doesn't match message size: 4 - 20"));
    p = Process(Bytes(12, 0));
    EXPECT_FALSE(p.Answered);
    EXPECT_TRUE(Logged(p, "STUN: Bad message"));
    // The second byte of an address value is its family; 2 means IPv6, which the parser reports
    // and rejects.
    p = Process(Request().Attribute(0x0001, {0, 2, 0, 1, 0, 0, 0, 0}).Build());
    EXPECT_TRUE(Logged(p, "ipv6 not supported") && Logged(p, "problem parsing MappedAddress"));
    p = Process(Request().Attribute(0x0006, {'a', 'b', 'c'}).Build());
    EXPECT_TRUE(Logged(p, "STUN: Bad length string 3"));
    EXPECT_FALSE(Process(Request(kStunBindingResponse).Build()).Answered);

    const Bytes integrity(20, 0x55);
    // Integrity without a username is answered with error 432, carried as class 4 and number 32.
    p = Process(Request().Attribute(0x0008, integrity).Build());
    ASSERT_TRUE(p.Answered);
    EXPECT_EQ(p.Decoded.Type, kStunBindingErrorResponse);
    EXPECT_EQ(p.Decoded.ErrorClass * 100 + p.Decoded.ErrorNumber, 432);
    EXPECT_EQ(p.Decoded.ErrorReason, "");
    EXPECT_EQ(p.Decoded.TransactionId[0], 0xA0);
    p = Process(Request().Text(0x0006, "test").Attribute(0x0008, integrity).Build());
    EXPECT_EQ(p.Decoded.ErrorClass, 4);
    EXPECT_EQ(p.Decoded.ErrorNumber, 3);
    EXPECT_TRUE(Logged(p, "STUN: MessageIntegrity is bad. Sending"));
    // Despite the wording of the log line, this username gets an ordinary binding response that
    // carries the name back along with an integrity field.
    p = Process(Request().Text(0x0006, "anna").Attribute(0x0008, integrity).Build());
    EXPECT_EQ(p.Decoded.Type, kStunBindingResponse);
    EXPECT_EQ(p.Decoded.Username.Value, "anna");
    EXPECT_TRUE(p.Decoded.HasMessageIntegrity);
    EXPECT_TRUE(Logged(p, "STUN: Invalid username: anna Send 430."));

    // Shared secret requests are refused with error 433, and no username or password is handed
    // out.
    p = Process(Request(kStunSharedSecretRequest).Build());
    EXPECT_EQ(p.Decoded.Type, kStunSharedSecretErrorResponse);
    EXPECT_EQ(p.Decoded.ErrorClass * 100 + p.Decoded.ErrorNumber, 433);
    EXPECT_FALSE(p.Decoded.Username.Present || p.Decoded.Password.Present);
    EXPECT_EQ(p.Answer.Destination, kSource);

    // The first eight characters of this 72-byte username are read as a hex address, so c0a80001
    // comes back as the reflected address 192.168.0.1.
    p = Process(Request().Text(0x0006, "c0a80001" + std::string(64, 'x')).Build());
    EXPECT_TRUE(p.Decoded.ReflectedFrom.Present);
    EXPECT_EQ(p.Decoded.ReflectedFrom.Ip, 0xc0a80001u);
}

TEST(StunHostNames, PortsAndAddresses) {
    struct Case {
        const char* text;
        bool ok;
        std::uint32_t ip;
        std::uint16_t port;
    };
    // A missing or non-numeric port falls back to 3478, whereas 80, 65535 and an empty host are
    // refused outright.
    const Case cases[] = {
        {"192.0.2.1", true, 0xC0000201, 3478},     {"192.0.2.1:5000", true, 0xC0000201, 5000},
        {"192.0.2.1:80", false, 0, 0},             {"192.0.2.1:65535", false, 0, 0},
        {"192.0.2.1:port", true, 0xC0000201, 3478}, {"localhost:4000", true, 0x7F000001, 4000},
        {":4000", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::uint32_t ip = 0;
        std::uint16_t port = 0;
        ASSERT_EQ(stun_parse_host_name(c.text, ip, port), c.ok) << c.text;
        // On refusal the outputs are not checked, so the zeros in those rows are only fillers.
        if (!c.ok) continue;
        EXPECT_EQ(ip, c.ip) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(StunServerAnswers, HostileDatagramsStayInBoundsAndAnswersGrowByAFewBytesAtMost) {
    // The fixed seed makes each run produce the same datagrams, so a failing index can be
    // reproduced.
    std::mt19937 random(99);
    const std::vector<std::uint16_t> types = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008,
                                              0x0009, 0x000A, 0x000B, 0x0021, 0x8020, 0x8022, 0x8050, 0x8028};
    int answered = 0;
    for (int i = 0; i < 20000; ++i) {
        Request request(i % 5 == 0 ? kStunSharedSecretRequest : kStunBindingRequest);
        const int attributes = static_cast<int>(random() % 4);
        for (int a = 0; a < attributes; ++a) {
            Bytes value(random() % 100);
            // Makes the value 1 far more common than chance, so more random address values carry
            // the IPv4 family byte and get past that check.
            for (auto& b : value) b = static_cast<std::uint8_t>(random() % 4 == 0 ? 1 : random());
            request.Attribute(types[random() % types.size()], value);
        }
        // Offset 22 is the high byte of the first attribute's length: 20 bytes of header plus 2 of
        // type.
        Bytes datagram = request.Build();
        // Lie about a length now and then, or cut the datagram short.
        if (i % 7 == 0 && datagram.size() > 22) datagram[22] = static_cast<std::uint8_t>(random());
        // The new size runs from 0 up to the full size, so cuts can land inside the header as well
        // as between or within attributes.
        if (i % 11 == 0) datagram.resize(random() % (datagram.size() + 1));
        StunServerAnswer answer;
        if (!stun_server_process(datagram, kSource, answer, {})) continue;
        ++answered;
        Bytes out(2048);
        const std::size_t n = stun_encode_message(answer.Message, out, answer.Integrity);
        ASSERT_GT(n, 0u);
        EXPECT_EQ(answer.Destination, kSource);
        // At most a mapped address and a reflected address more than the request carried.
        EXPECT_LE(n, datagram.size() + 24) << i;
    }
    // Refused datagrams skip the checks above, so this makes sure that enough answers were really
    // examined.
    EXPECT_GT(answered, 1000);
    // Pure noise of 0 to 79 bytes, with no results checked: the pass relies on the sanitizers to
    // catch a bad read. The parser is also called directly, so it sees every datagram whatever the
    // server does with it.
    for (int i = 0; i < 5000; ++i) {
        Bytes datagram(random() % 80);
        for (auto& b : datagram) b = static_cast<std::uint8_t>(random());
        StunServerAnswer answer;
        StunMessage message;
        stun_parse_message(datagram, message);
        stun_server_process(datagram, kSource, answer, {});
    }
}

}  // namespace
}  // namespace sonvira::test
