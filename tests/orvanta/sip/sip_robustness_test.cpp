// Every decoder of received text fed random bytes and mangled real lines, a bounded
// number of times with a fixed seed. Each input sits in a heap block of exactly its own
// size, so under AddressSanitizer a read one byte past it fails the test. The decoders may
// throw only their own errors.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "orvanta/sip/sip.h"

namespace orvanta {
namespace {

// Feeds each decoder of SIP text with random text, mangled real lines, an empty text and the real
// lines unchanged. A table pairs each decoder with its sample lines and a callable; InputMaker
// draws the inputs from a seeded generator, and Feed copies each one to the heap, runs the
// callable and checks the error that comes out. What a decoder makes of the input is not checked,
// only that it returns or throws one of the two accepted error types. A fatal failure ends the
// whole test.
constexpr int kRandomInputs = 1500;
constexpr int kMangledInputs = 1500;

// The inputs depend on the seed and on the order of draws, so one added or removed draw changes
// every input after it. The standard leaves the distribution's algorithm open, so another standard
// library may give other inputs for the same seed.
class InputMaker {
public:
    explicit InputMaker(std::uint32_t seed) : random_(seed) {}

    // Joins 0 to 40 parts, each with equal chance a SIP fragment, a character from '0' to 'z', or
    // any byte at all, NUL included.
    std::string RandomText() {
        static constexpr std::string_view kPieces[] = {
            "<", ">", "\"", ":", ";", ",", "=", "@", " ", "\t", "\r\n", "\r", "\n", "(", ")", "[", "]", "*",
            "sip:", "SIP/2.0", " SIP/2.0", "SIP/2.0 ", "tag=", "rport", "received=", "branch=", "Digest ",
            "From:", "To:", "Contact:", "m:", "CSeq:", "Via:", "expires=", "-", "+", "0", "65535", "99999999999",
        };
        std::string text;
        const int count = Uniform(0, 40);
        for (int i = 0; i < count; ++i) {
            switch (Uniform(0, 2)) {
                // Uniform includes both ends, hence the - 1 for the last index.
                case 0: text += kPieces[Uniform(0, std::size(kPieces) - 1)]; break;
                case 1: text += static_cast<char>(Uniform('0', 'z')); break;
                default: text += static_cast<char>(Uniform(0, 255)); break;
            }
        }
        return text;
    }

    // Works on its own copy, so the sample line stays intact for later rounds. One to four edits
    // are applied in turn, each to the result of the one before.
    std::string Mangle(std::string text) {
        const int edits = Uniform(1, 4);
        for (int i = 0; i < edits; ++i) {
            // An earlier edit may have emptied the text; size() - 1 would then wrap round to a
            // huge upper bound.
            const std::size_t at = text.empty() ? 0 : static_cast<std::size_t>(Uniform(0, text.size() - 1));
            switch (Uniform(0, 4)) {
                // The literal has eleven characters, so index 11 picks its terminating NUL and a
                // NUL byte can be inserted too.
                case 0: text.insert(at, 1, "<>\";:,= @\r\n"[Uniform(0, 11)]); break;
                case 1: if (!text.empty()) text.erase(at, static_cast<std::size_t>(Uniform(1, 6))); break;
                case 2: if (!text.empty()) text[at] = static_cast<char>(Uniform(0, 255)); break;
                // The position lies inside the text, so this cuts off at least the last character,
                // and everything when it is 0.
                case 3: text.resize(at); break;
                // Repeats up to eight characters in place. substr stops at the end of the text and
                // returns a copy, so the insertion does not read from the string it is changing.
                default: text.insert(at, text.substr(at, static_cast<std::size_t>(Uniform(0, 8)))); break;
            }
        }
        return text;
    }

    // Both ends are included and low must not exceed high. The callers' ranges are small enough
    // for the cast to int.
    int Uniform(std::size_t low, std::size_t high) {
        return static_cast<int>(std::uniform_int_distribution<std::size_t>(low, high)(random_));
    }

private:
    std::mt19937 random_;
};

// Runs the decode over an exactly sized copy of the text; only the decoders' own errors
// may leave it.
void Feed(const std::function<void(std::string_view)>& decode, const std::string& text) {
    std::unique_ptr<char[]> block(new char[text.size() == 0 ? 1 : text.size()]);
    std::memcpy(block.get(), text.data(), text.size());
    // The view is the only carrier of the length: no terminator follows the last byte, so a
    // decoder that looks for one leaves the block.
    const std::string_view view(block.get(), text.size());
    try {
        decode(view);
    } catch (const ConvertError& e) {
        // what() is a C string: a NUL byte of the quoted text ends it early.
        const std::string_view message = e.what();
        // The error quotes the rejected text and then gives the reason. If the input holds a NUL,
        // the quote may be cut short, so only the opening quote mark is required.
        const bool whole = text.find('\0') != std::string::npos || message.ends_with("' is not a valid integer value");
        ASSERT_TRUE(message.starts_with("'") && whole) << message;
    } catch (const SipError& e) {
        ASSERT_NE(std::string_view(e.what()), "");
    }
}

// realLines needs at least one entry, because the mangling loop takes an index modulo its size.
struct DecoderCase {
    const char* name;
    std::vector<std::string> realLines;
    std::function<void(std::string_view)> decode;
};

std::vector<DecoderCase> Decoders() {
    return {
        {"DecodeSipUrl",
         {"sip:alice@10.0.0.1:5060;transport=udp;lr;maddr=m"},
         [](std::string_view t) {
             Sip_URL url;
             DecodeSipUrl(t, url);
             // Reached only if the first decode did not throw. The encoder thus gets fields from
             // odd but accepted input, and its output must again decode or fail with an accepted
             // error.
             DecodeSipUrl(EncodeSipUrl(url), url);
         }},
        {"DecodeSipStartLine",
         {"INVITE sip:100@10.0.0.5:3092 SIP/2.0\r\n", "SIP/2.0 180 Ringing"},
         [](std::string_view t) {
             Sip_Start_URL start;
             DecodeSipStartLine(t, start);
         }},
        {"DecodeSipH_Contact",
         {"Contact: \"Bob\" <sip:bob@10.0.0.9:5062;transport=udp>;expires=3600;q=0.5", "m: sip:a@h;expires=1"},
         [](std::string_view t) {
             Sip_Contact_URL contact;
             DecodeSipH_Contact(t, contact);
             DecodeSipH_Contact(EncodeSipH_Contact(contact), contact);
         }},
        {"DecodeSipH_CSeq",
         {"CSeq: 101 INVITE\r\n"},
         [](std::string_view t) {
             Sip_CSeq cseq;
             DecodeSipH_CSeq(t, cseq);
         }},
        {"DecodeSipH_ProxyAuthenticate",
         {"Proxy-Authenticate: Digest realm=\"10.0.0.1\",nonce=\"abc\",qop=\"auth,auth-int\",algorithm=MD5"},
         [](std::string_view t) {
             Sip_Proxy_Authenticate challenge;
             DecodeSipH_ProxyAuthenticate(t, challenge);
         }},
        {"DecodeSipH_WWWAuthenticate",
         {"WWW-Authenticate: Digest realm=\"pbx\", nonce=\"n\", opaque=\"o\", stale=FALSE"},
         [](std::string_view t) {
             Sip_WWW_Authenticate challenge;
             DecodeSipH_WWWAuthenticate(t, challenge);
         }},
        {"FirstLineClassifiers",
         {"OPTIONS sip:h SIP/2.0\r\n", "SIP/2.0 404 Not Found"},
         [](std::string_view t) {
             (void)IsSipRequestLine(t);
             (void)GetSipRequestMethod(t);
             (void)GetSipStatusCode(t);
         }},
        {"UniformResourceLocators",
         {"<sip:alice@10.0.0.1:5060;transport=UDP;tag=x;rport=5;branch=b;lr>"},
         [](std::string_view t) {
             UniformResourceLocators uri;
             uri.DecodeUrl(t);
         }},
        {"SipFromHeader",
         {"From: \"Alice Smith\" <sip:alice@10.0.0.1:5060;transport=udp>;tag=abc123;x=1", "f: Bob sip:b@h;tag=1"},
         [](std::string_view t) {
             SipFromHeader from;
             from.Decode(t);
             (void)from.GetHeaderValue();
         }},
        {"SipToHeader",
         {"To: \"Desk\" <sip:100@10.0.0.5>;tag=x;p=1", "t: <sip:100@h>"},
         [](std::string_view t) {
             SipToHeader to;
             to.Decode(t);
             // Sets a tag whether or not the input had one, so the encoder runs on a mix of
             // decoded and assigned fields.
             to.SetTag("local");
             (void)to.GetHeaderValue();
             SipToHeader again;
             again.Decode(to.Encode());
         }},
        {"SipViaValue",
         {"SIP/2.0/UDP 10.0.0.7:5060;rport;branch=z9hG4bK1;received=1.2.3.4 (c)"},
         [](std::string_view t) {
             SipViaValue via;
             via.Decode(t);
             // Changes both values before the header is rebuilt, so the second decode reads text
             // holding them beside whatever the input left.
             via.SetReceived("10.0.0.1");
             via.SetRport(6000);
             SipViaValue again;
             again.Decode(via.BulidValue());
         }},
        {"SipRemotePartyIdValue",
         {"Remote-Party-ID: \"John\" <sip:2001@10.0.0.1>;party=calling;screen=yes", "Remote-Party-ID: *"},
         [](std::string_view t) {
             SipRemotePartyIdValue rpid;
             rpid.Decode(t);
         }},
        {"SipAuthorizationHeader",
         {"Authorization: Digest username=\"100\",realm=\"r\",nonce=\"n\",uri=\"sip:h\",response=\"x\",qop=auth"},
         [](std::string_view t) {
             SipAuthorizationHeader header;
             header.Decode(t);
         }},
        {"SipProxyAuthorizationHeader",
         {"Proxy-Authorization: Digest username=\"100\",response=\"x\",algorithm=MD5"},
         [](std::string_view t) {
             SipProxyAuthorizationHeader header;
             header.Decode(t);
         }},
        {"SipExpiresHeader",
         {"Expires: 3600\r\n"},
         [](std::string_view t) {
             SipExpiresHeader expires;
             expires.Decode(t);
             (void)expires.GetValueText();
         }},
        {"SipUaDialogState routes",
         {"<sip:p1;lr>\r\n<sip:p2>\n"},
         [](std::string_view t) {
             SipUaDialogState dialog;
             dialog.AddRoute(t);
             dialog.AddRecordRoute(t);
             // Goes one step past each end: with two entries it asks for -1, 0, 1 and 2.
             for (std::int32_t i = -1; i <= dialog.GetRouteCount(); ++i) (void)dialog.GetRoute(i);
             (void)dialog.GetRecordRouteText();
         }},
    };
}

TEST(SipDecoderRobustness, RandomAndMangledInputs) {
    // Each decoder gets the next seed, so a row inserted in the middle of the table changes the
    // inputs of all rows after it, while one added at the end changes none.
    std::uint32_t seed = 20240601;
    for (const auto& decoder : Decoders()) {
        SCOPED_TRACE(decoder.name);
        InputMaker maker(seed++);
        for (int i = 0; i < kRandomInputs; ++i) {
            Feed(decoder.decode, maker.RandomText());
            // A fatal assertion inside Feed returns only from Feed, so the loop has to ask for it
            // and stop here.
            if (testing::Test::HasFatalFailure()) return;
        }
        for (int i = 0; i < kMangledInputs; ++i) {
            // The sample lines take turns: with two of them, each is mangled 750 times.
            const std::string& line = decoder.realLines[static_cast<std::size_t>(i) % decoder.realLines.size()];
            Feed(decoder.decode, maker.Mangle(line));
            if (testing::Test::HasFatalFailure()) return;
        }
        Feed(decoder.decode, "");
        for (const auto& line : decoder.realLines) Feed(decoder.decode, line);
    }
}

}  // namespace
}  // namespace orvanta
