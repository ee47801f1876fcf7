/*
 * Checks SDPPacket in both directions: DecodeSdp, which turns a session description into fields
 * and a result code, and EncodeSdp, which turns fields into Body. The decode cases settle which
 * missing or malformed line gives which negative code, which input raises SdpConversionError
 * instead, and what the object holds after a failure. The encode cases run in a fixture with a
 * fixed clock, because the tick count goes into the o= line and whole bodies are compared byte for
 * byte. The last case joins the two by decoding what was encoded.
 */
#include <gtest/gtest.h>

#include <string>

#include "orvanta/media/sdp_packet.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

// Holds the v, o, s, c and t lines that a decode needs to return 0, so a test adds just the media
// and attribute lines it is about. It ends in CRLF, so whatever is appended starts on a fresh
// line.
const std::string kHead =
    "v=0\r\n"
    "o=- 123 456 IN IP4 192.168.1.20\r\n"
    "s=call\r\n"
    "c=IN IP4 192.168.1.20\r\n"
    "t=0 0\r\n";

std::int32_t Decode(SDPPacket& sdp, const std::string& body) { return sdp.DecodeSdp(body); }

// Payload types 0, 8 and 18 set PCMU, PCMA and G729 with no rtpmap line of their own, while 101 is
// dynamic and gets its meaning from its rtpmap line.
TEST(SdpDecode, TypicalOffer) {
    SDPPacket sdp;
    const std::string body = kHead +
                             "m=audio 5004 RTP/AVP 0 8 18 101\r\n"
                             "a=rtpmap:101 telephone-event/8000\r\n"
                             "a=fmtp:101 0-16\r\n"
                             "a=ptime:20\r\n"
                             "a=sendrecv\r\n";
    ASSERT_EQ(Decode(sdp, body), 0);
    EXPECT_EQ(sdp.Version, "0");
    EXPECT_EQ(sdp.OriginUserName, "-");
    EXPECT_EQ(sdp.OriginSessionId, "123");
    EXPECT_EQ(sdp.OriginSessionVersion, "456");
    EXPECT_EQ(sdp.OriginNetType, "IN");
    EXPECT_EQ(sdp.OriginAddrType, "IP4");
    EXPECT_EQ(sdp.OriginAddress, "192.168.1.20");
    EXPECT_EQ(sdp.SessionName, "call");
    EXPECT_EQ(sdp.ConnectionAddress, "192.168.1.20");
    EXPECT_EQ(sdp.StartTime, "0");
    EXPECT_EQ(sdp.StopTime, "0");
    EXPECT_EQ(sdp.MediaPort, 5004);
    EXPECT_EQ(sdp.PCMU, 1);
    EXPECT_EQ(sdp.PCMA, 1);
    EXPECT_EQ(sdp.G729, 1);
    // G723 is payload type 4, which the offer leaves out, so this catches a flag that is set
    // without being offered.
    EXPECT_EQ(sdp.G723, 0);
    EXPECT_EQ(sdp.TelephoneEvent, 1);
    EXPECT_EQ(sdp.TelephoneEventPayloadType, 101u);
    EXPECT_EQ(sdp.TelephoneEventFmtp, "0-16");
    EXPECT_EQ(sdp.Direction, 3);
}

// Apart from -10, the tens name the line at fault (v 20, o 30, s 40, c 50, t 60) and the units the
// field where it broke off. The first fault in that order decides: the body "v=0, o=-" also lacks
// s, c and t, yet gives -31.
TEST(SdpDecode, ResultCodes) {
    struct Case {
        const char* what;
        std::string body;
        std::int32_t result;
    };
    const std::string m = "m=audio 5004 RTP/AVP 8\r\n";
    // A trailing space matters: "IN IP4" at the end of the o line gives -35 because no separator
    // follows field 5, and "IN IP4 " gives -36 because the address after it is empty. The
    // broadcast address shares -53 with malformed ones; inet_addr returns the same all-ones value
    // for it as for an error.
    const Case cases[] = {
        {"empty", "", -10},
        {"no v", "o=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\n", -20},
        {"upper-case V counts", "V=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\n", 0},
        {"no o", "v=0\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\n", -30},
        {"o ends at field 1", "v=0\r\no=-\r\n", -31},
        {"o ends at field 3", "v=0\r\no=- 1 2\r\n", -33},
        {"o without space after field 5", "v=0\r\no=- 123 456 IN IP4\r\n", -35},
        {"o with nothing after field 5", "v=0\r\no=- 123 456 IN IP4 \r\n", -36},
        {"no s", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\nc=IN IP4 1.2.3.4\r\nt=0 0\r\n", -40},
        {"no c", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nt=0 0\r\n", -50},
        {"c ends at field 1", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN\r\n", -51},
        {"c ends at field 2", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4\r\n", -52},
        {"c octet over 255", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 10.0.0.300\r\n", -53},
        {"c broadcast address", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 255.255.255.255\r\n", -53},
        {"c empty address", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 \r\n", -53},
        {"no t", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\n" + m, -60},
        {"t without space", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0\r\n", -61},
        {"t with nothing after the space", "v=0\r\no=- 1 2 IN IP4 1.2.3.4\r\ns=-\r\nc=IN IP4 1.2.3.4\r\nt=0 \r\n",
         -62},
        {"bare LF lines", "v=0\no=- 1 2 IN IP4 1.2.3.4\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\n" + m, 0},
        {"bare CR lines", "v=0\ro=- 1 2 IN IP4 1.2.3.4\rs=-\rc=IN IP4 0.0.0.0\rt=0 0\r" + m, 0},
    };
    // A new packet for each row keeps fields of one body from leaking into the next, and the label
    // names the row that failed.
    for (const auto& c : cases) {
        SDPPacket sdp;
        EXPECT_EQ(Decode(sdp, c.body), c.result) << c.what;
    }
}

TEST(SdpDecode, LengthLimit) {
    std::string body = kHead + "m=audio 5004 RTP/AVP 8\r\n";
    // Pads the body to exactly the limit. The head and media line take 100 bytes and "a=x:" plus
    // CRLF another 6, so 2048 - 100 - 6 = 1942 filler characters are added.
    body += "a=x:" + std::string(SDPPacket::MaxBodyLength - body.size() - 6, 'y') + "\r\n";
    ASSERT_EQ(body.size(), 2048u) << "a whole datagram";
    SDPPacket sdp;
    sdp.SessionName = "kept";
    EXPECT_EQ(sdp.DecodeSdp(body), 0);
    EXPECT_EQ(sdp.MediaPort, 5004);

    // Set again because the successful decode above replaced it with the s= value of the head.
    sdp.SessionName = "kept";
    // One byte more, 2049 in all, is refused with the code an empty body gets. The length is
    // checked before any reset, so the port of the previous decode stays too, unlike after a
    // failure further on.
    EXPECT_EQ(sdp.DecodeSdp(body + "z"), -10);
    EXPECT_EQ(sdp.SessionName, "kept");  // left as it was
    EXPECT_EQ(sdp.MediaPort, 5004);
}

TEST(SdpDecode, ConnectionAddressForms) {
    SDPPacket sdp;
    // These lines come after c= here, so the decode must find s= and t= without relying on the
    // usual line order.
    const std::string rest = "s=-\r\nt=0 0\r\n";
    EXPECT_EQ(sdp.DecodeSdp("v=0\r\no=- 1 2 IN IP4 a\r\nc=IN IP4 0.0.0.0\r\n" + rest), 0);
    EXPECT_EQ(sdp.ConnectionAddress, "0.0.0.0");
    // inet_addr's short form is taken as it stands.
    EXPECT_EQ(sdp.DecodeSdp("v=0\r\no=- 1 2 IN IP4 a\r\nc=IN IP4 10.1\r\n" + rest), 0);
    // The text is kept as received and not rewritten to the full form 10.0.0.1.
    EXPECT_EQ(sdp.ConnectionAddress, "10.1");
}

// A decode that fails halfway is not rolled back: the o and c values read before the missing t=
// line remain in the object. A caller must look at the result before using the fields.
TEST(SdpDecode, LaterFailureKeepsEarlierFields) {
    SDPPacket sdp;
    // This value is not in the body, so finding 0 afterwards shows that the port is reset once
    // decoding starts, even when the decode then fails.
    sdp.MediaPort = 9999;
    EXPECT_EQ(sdp.DecodeSdp("v=0\r\no=- 1 2 IN IP4 9.9.9.9\r\ns=x\r\nc=IN IP4 1.2.3.4\r\n"), -60);
    EXPECT_EQ(sdp.OriginAddress, "9.9.9.9");
    EXPECT_EQ(sdp.ConnectionAddress, "1.2.3.4");
    EXPECT_EQ(sdp.MediaPort, 0);
}

TEST(SdpDecode, AttributeRules) {
    {
        SDPPacket sdp;
        // A=sendonly is not an "a=" line and is removed; the fmtp before its rtpmap is skipped.
        ASSERT_EQ(sdp.DecodeSdp(kHead +
                                "A=sendonly\r\n"
                                "a=fmtp:101 0-16\r\n"
                                "m=audio 7000 RTP/AVP 8 101\r\n"
                                "a=rtpmap:101 telephone-event/8000\r\n"),
                  0);
        // 0 means that no direction line was taken.
        EXPECT_EQ(sdp.Direction, 0);
        // The order of the two lines matters: when the fmtp line is read, 101 is not yet known as
        // the telephone-event type, so its value is lost, although the rtpmap that follows still
        // sets the payload type.
        EXPECT_EQ(sdp.TelephoneEventFmtp, "");
        EXPECT_EQ(sdp.TelephoneEventPayloadType, 101u);
    }
    {
        SDPPacket sdp;
        ASSERT_EQ(sdp.DecodeSdp(kHead +
                                "m=audio 7000 RTP/AVP 4 3 9 13 14 15 96 97 98 99 100 102 103\r\n"
                                "a=rtpmap:96 G726-16/8000\r\n"
                                "a=rtpmap:97 G726-24/8000\r\n"
                                "a=rtpmap:98 G726-40/8000\r\n"
                                "a=rtpmap:99 iLBC/8000\r\n"
                                "a=rtpmap:100 red/8000\r\n"
                                "a=rtpmap:102 speex/8000\r\n"
                                "a=rtpmap:103 NSE/8000\r\n"
                                "a=sendonly\r\n"
                                "a=recvonly\r\n"),
                  0);
        // The static types 4, 3, 9, 13, 14 and 15 each set one flag to 1 without an rtpmap, which
        // adds up to 6.
        EXPECT_EQ(sdp.G723 + sdp.GSM + sdp.G722 + sdp.CN + sdp.MPA + sdp.G728, 6);
        EXPECT_EQ(sdp.PCMU + sdp.PCMA + sdp.G729, 0);
        EXPECT_EQ(sdp.G726_16PayloadType, 96u);
        EXPECT_EQ(sdp.G726_24PayloadType, 97u);
        EXPECT_EQ(sdp.G726_40PayloadType, 98u);
        EXPECT_EQ(sdp.ILBCPayloadType, 99u);
        EXPECT_EQ(sdp.REDPayloadType, 100u);
        EXPECT_EQ(sdp.SPEEXPayloadType, 102u);
        EXPECT_EQ(sdp.NSEPayloadType, 103u);
        EXPECT_EQ(sdp.G726_16 + sdp.G726_24 + sdp.G726_40 + sdp.ILBC + sdp.RED + sdp.SPEEX + sdp.NSE, 7);
        EXPECT_EQ(sdp.Direction, 2);  // the later line wins
    }
}

// A media line that is not usable audio is no error: the result is 0 and the port stays 0. Code
// that needs audio must therefore test MediaPort as well as the result.
TEST(SdpDecode, MediaLinesThatCarryNoAudioDecodeEmpty) {
    for (const char* media : {"m=audio 5004 RTP/SAVP 8 101\r\n", "m=audio 5004 RTP/AVP\r\n", "m=video 5006 RTP/AVP 31\r\n"}) {
        SDPPacket sdp;
        EXPECT_EQ(sdp.DecodeSdp(kHead + media), 0) << media;
        EXPECT_EQ(sdp.MediaPort, 0) << media;
        EXPECT_EQ(sdp.PCMA + sdp.PCMU, 0) << media;
    }
    SDPPacket sdp;
    EXPECT_EQ(sdp.DecodeSdp(kHead + "m=audio 70000 RTP/AVP 8\r\n"), 0);
    // The port wraps to 16 bits instead of being refused: 70000 - 65536 = 4464.
    EXPECT_EQ(sdp.MediaPort, 70000 % 65536);
}

// Numeric fields that fail to convert throw rather than return a code, so callers have to handle
// both. The double space yields an empty payload type between 0 and 8, and 99999999999 does not
// fit in 32 bits.
TEST(SdpDecode, NumbersThatDoNotConvertRaise) {
    for (const char* media : {"m=audio 5004 RTP/AVP 0  8\r\n", "m=audio x RTP/AVP 8\r\n",
                              "m=audio 5004 RTP/AVP 8\r\na=rtpmap:abc telephone-event/8000\r\n",
                              "m=audio 5004 RTP/AVP 8\r\na=rtpmap: iLBC/8000\r\n",
                              "m=audio 5004 RTP/AVP 99999999999\r\n"}) {
        SDPPacket sdp;
        EXPECT_THROW(sdp.DecodeSdp(kHead + media), SdpConversionError) << media;
        EXPECT_EQ(sdp.ConnectionAddress, "192.168.1.20");  // what was decoded so far stays
    }
}

class SdpEncode : public ::testing::Test {
protected:
    platform::ManualClock clock{0, 77000000};  // tick count 77
    // Declared after clock, from which it is built: members are destroyed in reverse order, so the
    // override ends while the clock still exists.
    platform::ScopedClockOverride useClock{clock};
};

// Shows the defaults for fields left empty: the session name becomes "-", the time line "0 0" and
// the telephone-event range 0-15. The tick count 77 serves as both session id and version.
TEST_F(SdpEncode, OfferToAStation) {
    SDPPacket sdp;
    sdp.Clear();
    sdp.MediaPort = 13050;
    sdp.OriginAddress = "192.168.1.10";
    sdp.ConnectionAddress = "192.168.1.10";
    sdp.PCMA = 1;
    sdp.TelephoneEvent = 1;
    sdp.TelephoneEventPayloadType = 101;
    ASSERT_EQ(sdp.EncodeSdp(), 0);
    EXPECT_EQ(sdp.Body,
              "v=0\r\n"
              "o=- 77 77 IN IP4 192.168.1.10\r\n"
              "s=-\r\n"
              "c=IN IP4 192.168.1.10\r\n"
              "t=0 0\r\n"
              "m=audio 13050 RTP/AVP 8 101\r\n"
              "a=rtpmap:8 PCMA/8000\r\n"
              "a=rtpmap:101 telephone-event/8000/1\r\n"
              "a=fmtp:101 0-15\r\n");
}

TEST_F(SdpEncode, AnswersToTheCaller) {
    SDPPacket sdp;
    sdp.MediaPort = 13000;
    sdp.OriginAddress = "10.0.0.5";
    sdp.ConnectionAddress = "10.0.0.5";
    sdp.PCMU = 1;
    sdp.TelephoneEvent = 1;
    sdp.TelephoneEventPayloadType = 96;
    ASSERT_EQ(sdp.EncodeSdp(), 0);
    EXPECT_NE(sdp.Body.find("m=audio 13000 RTP/AVP 0 96\r\n"), std::string::npos);
    // PCMU is named by its static number in the m= line alone, whereas PCMA also gets an rtpmap
    // line.
    EXPECT_EQ(sdp.Body.find("a=rtpmap:0"), std::string::npos);
    EXPECT_NE(sdp.Body.find("a=rtpmap:96 telephone-event/8000/1\r\na=fmtp:96 0-15\r\n"), std::string::npos);

    // The answer to a re-INVITE that holds the call.
    sdp.ConnectionAddress = "0.0.0.0";
    sdp.Direction = 2;
    // A range that is set takes the place of the default 0-15.
    sdp.TelephoneEventFmtp = "0-16";
    ASSERT_EQ(sdp.EncodeSdp(), 0);
    EXPECT_NE(sdp.Body.find("c=IN IP4 0.0.0.0\r\n"), std::string::npos);
    EXPECT_NE(sdp.Body.find("a=fmtp:96 0-16\r\n"), std::string::npos);
    EXPECT_TRUE(sdp.Body.ends_with("a=recvonly\r\n"));
    sdp.Direction = 3;
    ASSERT_EQ(sdp.EncodeSdp(), 0);
    EXPECT_TRUE(sdp.Body.ends_with("a=sendrecv\r\n"));
    // A value with no direction line of its own is not an error; the line is left out, so the body
    // ends with the fmtp line.
    sdp.Direction = 4;
    ASSERT_EQ(sdp.EncodeSdp(), 0);
    EXPECT_TRUE(sdp.Body.ends_with("a=fmtp:96 0-16\r\n"));
}

// The payload types come out in the encoder's fixed order, 4 18 0 3 8 13 97, whatever order the
// flags were set in. For RED and telephone-event, payload type 0 counts as not set, since 0 in the
// m= line would mean PCMU.
TEST_F(SdpEncode, TokenOrderAndAttributeLines) {
    SDPPacket sdp;
    sdp.MediaPort = 4000;
    sdp.OriginAddress = "1.1.1.1";
    sdp.ConnectionAddress = "1.1.1.1";
    sdp.PCMU = sdp.PCMA = sdp.G729 = sdp.G723 = sdp.GSM = sdp.CN = 1;
    sdp.ILBC = 1;
    sdp.ILBCPayloadType = 97;
    sdp.RED = 1;  // payload type 0: takes no part
    sdp.TelephoneEvent = 1;
    sdp.TelephoneEventPayloadType = 0;  // neither token nor lines
    sdp.SessionInfo = "info";
    sdp.Phone = "+1 555";
    ASSERT_EQ(sdp.EncodeSdp(), 0);
    EXPECT_EQ(sdp.Body,
              "v=0\r\n"
              "o=- 77 77 IN IP4 1.1.1.1\r\n"
              "s=-\r\n"
              "i=info\r\n"
              "p=+1 555\r\n"
              "c=IN IP4 1.1.1.1\r\n"
              "t=0 0\r\n"
              "m=audio 4000 RTP/AVP 4 18 0 3 8 13 97\r\n"
              "a=rtpmap:8 PCMA/8000\r\n"
              "a=fmtp:4 annexa=no\r\n"
              "a=fmtp:18 annexb=no\r\n"
              "a=rtpmap:97 iLBC/8000\r\n");
}

TEST_F(SdpEncode, MissingFieldsGiveCodesAndNoBody) {
    SDPPacket sdp;
    sdp.MediaPort = 4000;
    sdp.OriginAddress = "1.1.1.1";
    sdp.ConnectionAddress = "1.1.1.1";
    ASSERT_EQ(sdp.EncodeSdp(), 0);
    // With no codec flag set the encode still succeeds and writes a media line without payload
    // types. Choosing at least one codec is up to the caller.
    EXPECT_TRUE(sdp.Body.ends_with("m=audio 4000 RTP/AVP\r\n"));

    // The copies are taken after a successful encode, so their Body is already filled. Finding it
    // empty afterwards proves that a failed encode clears the old text and cannot leave a stale
    // body to be sent.
    SDPPacket noOrigin = sdp;
    noOrigin.OriginAddress.clear();
    EXPECT_EQ(noOrigin.EncodeSdp(), -10);
    EXPECT_TRUE(noOrigin.Body.empty());
    SDPPacket noConnection = sdp;
    noConnection.ConnectionAddress.clear();
    EXPECT_EQ(noConnection.EncodeSdp(), -20);
    EXPECT_TRUE(noConnection.Body.empty());
    SDPPacket noPort = sdp;
    noPort.MediaPort = 0;
    EXPECT_EQ(noPort.EncodeSdp(), -30);
    EXPECT_TRUE(noPort.Body.empty());
}

TEST_F(SdpEncode, WhatIsEncodedDecodesBack) {
    SDPPacket out;
    out.MediaPort = 13052;
    out.OriginAddress = "192.168.7.1";
    out.ConnectionAddress = "192.168.7.1";
    out.PCMA = 1;
    out.G729 = 1;
    out.TelephoneEvent = 1;
    out.TelephoneEventPayloadType = 101;
    out.Direction = 1;
    ASSERT_EQ(out.EncodeSdp(), 0);
    SDPPacket in;
    ASSERT_EQ(in.DecodeSdp(out.Body), 0);
    EXPECT_EQ(in.MediaPort, 13052);
    EXPECT_EQ(in.ConnectionAddress, "192.168.7.1");
    EXPECT_EQ(in.PCMA, 1);
    EXPECT_EQ(in.G729, 1);
    EXPECT_EQ(in.PCMU, 0);
    EXPECT_EQ(in.TelephoneEvent, 1);
    EXPECT_EQ(in.TelephoneEventPayloadType, 101u);
    // The range was never set on the sending side; it comes back as the default the encoder wrote.
    // A round trip can therefore fill a field that was empty.
    EXPECT_EQ(in.TelephoneEventFmtp, "0-15");
    EXPECT_EQ(in.Direction, 1);
}

}  // namespace
}  // namespace orvanta
