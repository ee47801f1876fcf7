// The reader of received datagrams: header names in every spelling, continued headers,
// the body, and header sections that break a rule, read from buffers of exactly their
// size so that the sanitizer build sees any read past them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "orvanta/sip/sip_message_reader.h"
#include "support/sip_spellings.h"

namespace orvanta {
namespace {

// The text in a heap block of its own size (no terminator behind it).
class ExactBuffer {
public:
    explicit ExactBuffer(std::string_view text) : size_(text.size()), bytes_(new char[text.size()]) {
        std::copy(text.begin(), text.end(), bytes_.get());
    }
    std::string_view View() const { return {bytes_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

struct Seen {
    SipHeaderId Id;
    std::string Name;
    std::string Value;
    std::string Line;
};

// Reads `text` and copies out what the reader gave, read again only after the whole read,
// so that a view the reader moved under it would show.
SipReadResult ReadAll(SipMessageReader& reader, std::string_view text, std::vector<Seen>& seen,
                      std::string* body = nullptr) {
    std::vector<SipHeader> headers;
    reader.Begin(text);
    const SipReadResult read = reader.ReadHeaders([&headers](const SipHeader& h) { headers.push_back(h); });
    for (const SipHeader& h : headers) seen.push_back({h.Id, std::string(h.Name), std::string(h.Value), std::string(h.Line)});
    if (body != nullptr) *body = std::string(reader.Body());
    return read;
}

TEST(SipMessageReader, NamesInAnyCaseAndCompactFormsAndBlanksAroundTheColon) {
    struct Case {
        std::string_view name;
        SipHeaderId id;
    };
    const Case cases[] = {
        {"Call-ID", SipHeaderId::CallId}, {"call-id", SipHeaderId::CallId}, {"CALL-ID", SipHeaderId::CallId},
        {"i", SipHeaderId::CallId},       {"I", SipHeaderId::CallId},       {"v", SipHeaderId::Via},
        {"f", SipHeaderId::From},         {"t", SipHeaderId::To},           {"m", SipHeaderId::Contact},
        {"l", SipHeaderId::ContentLength}, {"c", SipHeaderId::ContentType}, {"e", SipHeaderId::ContentEncoding},
        {"s", SipHeaderId::Subject},      {"k", SipHeaderId::Supported},    {"r", SipHeaderId::ReferTo},
        {"b", SipHeaderId::ReferredBy},   {"x", SipHeaderId::SessionExpires}, {"cSeQ", SipHeaderId::CSeq},
        {"www-AUTHENTICATE", SipHeaderId::WwwAuthenticate}, {"Proxy-Authorization", SipHeaderId::ProxyAuthorization},
        {"Call-IDs", SipHeaderId::Other}, {"q", SipHeaderId::Other}, {"X-Call-ID", SipHeaderId::Other},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::SipHeaderIdOf(c.name), c.id) << c.name;

    SipMessageReader reader;
    std::vector<Seen> seen;
    std::string body;
    const ExactBuffer text("OPTIONS sip:a@h SIP/2.0\r\ncall-id \t:\tabc@h \r\ni:x\nTo:\r\n <sip:b@h>\r\n\t ;tag=1\r\n"
                           "Subject: one\r\n  two  \r\n\r\nbody\r\n");
    ASSERT_TRUE(ReadAll(reader, text.View(), seen, &body).Ok());
    EXPECT_EQ(reader.StartLine(), "OPTIONS sip:a@h SIP/2.0");
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].Id, SipHeaderId::CallId);
    EXPECT_EQ(seen[0].Name, "call-id");
    EXPECT_EQ(seen[0].Value, "abc@h");
    EXPECT_EQ(seen[0].Line, "call-id \t:\tabc@h ") << "the line as it came";
    EXPECT_EQ(seen[1].Value, "x") << "a lone LF ends a line";
    // Continued headers: each line end with the blanks around it becomes one blank.
    EXPECT_EQ(seen[2].Line, "To: <sip:b@h> ;tag=1");
    EXPECT_EQ(seen[2].Value, "<sip:b@h> ;tag=1");
    EXPECT_EQ(seen[3].Value, "one two");
    EXPECT_EQ(body, "body\r\n");

    // Lines ended by LF alone.
    seen.clear();
    const ExactBuffer bare("BYE sip:a@h SIP/2.0\nCall-ID: a\n\nbody");
    ASSERT_TRUE(ReadAll(reader, bare.View(), seen, &body).Ok());
    EXPECT_EQ(reader.StartLine(), "BYE sip:a@h SIP/2.0");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Value, "a");
    EXPECT_EQ(body, "body");

    // Without the empty line the headers end with the text, and there is no body.
    seen.clear();
    const ExactBuffer open("SIP/2.0 200 OK\r\nCall-ID: a\r\n");
    ASSERT_TRUE(ReadAll(reader, open.View(), seen, &body).Ok());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(body, "");
}

TEST(SipMessageReader, AMalformedHeaderSectionGivesItsFaultAndLine) {
    for (const sipcases::MalformedSipHeaders& c : sipcases::MalformedSipHeaderSections()) {
        SCOPED_TRACE(c.Name);
        SipMessageReader reader;
        std::vector<Seen> seen;
        const ExactBuffer text("REGISTER sip:h SIP/2.0\r\n" + c.Headers);
        const SipReadResult read = ReadAll(reader, text.View(), seen);
        EXPECT_EQ(read.What, SipReadResult::Outcome::Malformed);
        EXPECT_EQ(read.Fault, c.Fault);
        EXPECT_GT(read.Line, 1u);
        EXPECT_NE(read.Text().find(std::string(platform::SipHeaderFaultText(c.Fault))), std::string::npos);
    }
    SipMessageReader reader;
    std::vector<Seen> seen;
    const SipReadResult read = ReadAll(reader, "BYE sip:h SIP/2.0\r\nVia: x\r\nFrom: y\r\nCall-ID z\r\n\r\n", seen);
    EXPECT_EQ(read.Text(), "Malformed SIP message: a header line without a colon (line 4).");
}

// Every cut of a datagram, from buffers of exactly that size: the reader never reads past
// the text, and a cut inside a header line is refused.
TEST(SipMessageReader, EveryCutOfADatagramIsReadWithinItsBounds) {
    const std::string whole = sipcases::Respell(
        "INVITE sip:101@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.9:5090;branch=z9hG4bK-a\r\n"
        "From: <sip:2001@127.0.0.9>;tag=t\r\nTo: <sip:101@127.0.0.1>\r\nCall-ID: c@h\r\nCSeq: 1 INVITE\r\n"
        "Content-Length: 4\r\n\r\nbody",
        sipcases::SipSpellings().at(6));
    ASSERT_EQ(std::string(sipcases::SipSpellings().at(6).Name), "every value on a continuation line");
    SipMessageReader reader;
    std::size_t refused = 0;
    for (std::size_t n = 0; n <= whole.size(); ++n) {
        const ExactBuffer cut(std::string_view(whole).substr(0, n));
        std::vector<Seen> seen;
        const SipReadResult read = ReadAll(reader, cut.View(), seen);
        if (!read.Ok()) {
            ++refused;
            EXPECT_EQ(read.Fault, platform::SipHeaderFault::Unterminated) << n;
        }
    }
    EXPECT_GT(refused, whole.size() / 2) << "cuts inside the headers";
}

// New calls are told from everything else by the start line and the To header alone,
// in any spelling, and never by a tag that is not the header's own.
TEST(SipMessageReader, AnInviteWithoutAToTagIsToldByItsStartLineAndToHeader) {
    const auto invite = [](const std::string& to, const std::string& start = "INVITE sip:01@127.0.0.1 SIP/2.0") {
        return start + "\r\nVia: SIP/2.0/UDP 127.0.0.9:5090;branch=z9hG4bK-a\r\nFrom: <sip:a@h>;tag=f\r\n" + to +
               "Call-ID: c@h\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    };
    const struct {
        const char* Why;
        std::string Text;
        bool New;
    } cases[] = {
        {"no tag", invite("To: <sip:01@127.0.0.1>\r\n"), true},
        {"a tag", invite("To: <sip:01@127.0.0.1>;tag=abc\r\n"), false},
        {"a tag in other spellings", invite("t :\t<sip:01@h> ; TAG = abc\r\n"), false},
        {"a tag on a continuation line", invite("To: <sip:01@h>\r\n ;tag=abc\r\n"), false},
        {"a tag of the URI, inside the brackets", invite("To: <sip:01@h;tag=abc>\r\n"), true},
        {"a tag in the quoted display name", invite("To: \"x>;tag=abc\" <sip:01@h>\r\n"), true},
        {"a tag after a bare URI is the header's", invite("To: sip:01@h;tag=abc\r\n"), false},
        {"an empty tag", invite("To: <sip:01@h>;tag=\r\n"), true},
        {"a parameter that only ends in tag", invite("To: <sip:01@h>;xtag=abc\r\n"), true},
        {"no To at all", invite(""), false},
        {"a broken header before To", invite("To <sip:01@h>\r\n"), false},
        {"another method", invite("To: <sip:01@h>\r\n", "BYE sip:01@127.0.0.1 SIP/2.0"), false},
        {"a method in lower case", invite("To: <sip:01@h>\r\n", "invite sip:01@127.0.0.1 SIP/2.0"), false},
        {"a response", invite("To: <sip:01@h>\r\n", "SIP/2.0 200 OK"), false},
        {"the start line alone", "INVITE sip:01@h SIP/2.0", false},
    };
    for (const auto& c : cases) {
        const ExactBuffer text(c.Text);
        EXPECT_EQ(IsInviteWithoutToTag(text.View()), c.New) << c.Why;
    }
    for (const sipcases::SipSpelling& spelling : sipcases::SipSpellings()) {
        const ExactBuffer fresh(sipcases::Respell(invite("To: <sip:01@127.0.0.1>\r\n"), spelling));
        const ExactBuffer known(sipcases::Respell(invite("To: <sip:01@127.0.0.1>;tag=abc\r\n"), spelling));
        EXPECT_TRUE(IsInviteWithoutToTag(fresh.View())) << spelling.Name;
        EXPECT_FALSE(IsInviteWithoutToTag(known.View())) << spelling.Name;
    }
}

}  // namespace
}  // namespace orvanta
