// Texts from outside: addresses, numbers, URL and Base64 decoding, UTF-8, the SIP text
// functions, status reports and digest credentials, language files. The sanitizer
// build runs these too.
#include <arpa/inet.h>
#include <fstream>
#include <regex>

#include "sonvira/engine/base/language.h"
#include "sonvira/engine/sip/sip_agent.h"
#include "sonvira/engine/sip/sip_text.h"
#include "sonvira_fixture.h"
#include "support/temp_dir.h"

namespace sonvira::test {
namespace {

// Checks stand-alone text helpers with well-formed, cut-off and malformed input. Most tests pass
// literal texts to a function and compare the result; the language test also writes a file in a
// temporary folder and reads it back. Input that a function refuses tends to show as 0, an empty
// text, an empty optional or the fallback, and overlong values are cut to a fixed length. Callers
// depend on those values and lengths, so a change to one of them shows up here.
TEST(UtilityTest, Ipv4Parsing) {
    const struct {
        const char* Text;
        const char* Expected;  // nullptr: refused
    } cases[] = {
        {"192.168.100.200", "192.168.100.200"}, {"10.0.0.1:5060", "10.0.0.1"}, {"1.2.3.4 rest", "1.2.3.4"},
        {"1..3.4", "1.0.3.4"},  {"1.2.3", nullptr}, {"1.2.3.4.5", nullptr}, {"1.2.3.256", nullptr},
        {"1.2.3.x", nullptr},   {"", nullptr},      {"001.002.003.004:1", "1.2.3.4"},
    };
    for (const auto& c : cases) {
        const std::uint32_t ip = ipv4_parse(c.Text);
        if (c.Expected == nullptr) {
            EXPECT_EQ(ip, 0u) << c.Text;
        } else {
            EXPECT_EQ(IpText(ip), c.Expected) << c.Text;
        }
    }
    // The result is in network byte order, as socket addresses need it.
    EXPECT_EQ(ipv4_parse("1.2.3.4:5"), htonl(0x01020304));
}

TEST(UtilityTest, ScanningHelpers) {
    // text_find returns the position behind the match, 0 + 4 = 4 here, which leaves 0 free to mean
    // not found.
    EXPECT_EQ(text_find("sip:", "sip:x"), 4u);
    EXPECT_EQ(text_find("sip:", "SIP:x"), 0u);
    EXPECT_EQ(text_find("", "sip:x"), 0u);
    EXPECT_EQ(text_equal_len("ab", "ab"), 2u);
    EXPECT_EQ(text_equal_len("", ""), 0u);
    EXPECT_EQ(hex_to_u32("  00fFz"), 0xffu);
    EXPECT_EQ(hex_to_u32("123456789"), 0x12345678u);
    int value = 7;
    // The return value counts the characters read: two blanks and the three of -42 make 5. On
    // overflow all 20 digits are still read, but the value stops at the largest int.
    EXPECT_EQ(parse_int(value, "  -42;"), 5u);
    EXPECT_EQ(value, -42);
    value = 7;
    EXPECT_EQ(parse_int(value, "x"), 0u);
    EXPECT_EQ(value, 7) << "no digit: the value is kept";
    EXPECT_EQ(parse_int(value, "99999999999999999999"), 20u);
    EXPECT_EQ(value, 2147483647);
    EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    WideString cut;
    EXPECT_EQ(wide_copy_limited(&cut, WideString(70, u'x')), 63);
    EXPECT_EQ(cut.size(), 63u);
    // The address decides first, so port 9 against port 1 does not matter here; ports count
    // between equal addresses.
    EXPECT_LT(sockaddr_compare(Address("10.0.0.1", 9), Address("10.0.0.2", 1)), 0);
    EXPECT_LT(sockaddr_compare(Address("10.0.0.2", 1), Address("10.0.0.2", 9)), 0);
}

TEST(UtilityTest, LocalAddressTowardAPeerAndHostLookUps) {
    const std::vector<platform::Ipv4Interface> interfaces = {
        {ipv4_parse("192.168.1.20"), ipv4_parse("255.255.255.0")},
        {ipv4_parse("10.1.2.3"), ipv4_parse("255.0.0.0")},
    };
    std::string text;
    EXPECT_EQ(local_ipv4_for_peer(text, ipv4_parse("10.9.9.9"), &interfaces), ipv4_parse("10.1.2.3"));
    EXPECT_EQ(text, "10.1.2.3");
    local_ipv4_for_peer(text, std::nullopt, &interfaces);
    EXPECT_EQ(text, "192.168.1.20");
    EXPECT_EQ(local_ipv4_for_peer(text, ipv4_parse("172.16.0.1"), &interfaces), 0u);
    EXPECT_EQ(text, "0.0.0.0");

    for (const auto& [host, port] : std::vector<std::pair<std::string, int>>{
             {"127.0.0.1", 3478}, {"127.0.0.1:0", 3478}, {"127.0.0.1:65535", 3478}, {"127.0.0.1:5060", 5060}}) {
        // Port 0 and port 65535 count as not given, like a missing one, and the default 3478
        // applies.
        const auto address = resolve_host(host);
        ASSERT_TRUE(address.has_value()) << host;
        EXPECT_EQ(address->Port, port) << host;
        EXPECT_EQ(IpText(address->Ip), "127.0.0.1");
    }
    EXPECT_FALSE(resolve_host(":5060").has_value());
}

TEST(UtilityTest, VolumeToGain) {
    const struct {
        int Volume, Numerator, Denominator;
    } cases[] = {{1, 1002, 16834}, {25, 3991, 16834}, {50, 1, 1}, {75, 16834, 3991},
                 {100, 16834, 946}, {130, 16834, 946}, {0, 0, 1},     {-5, 0, 1}};
    for (const auto& c : cases) {
        GainRecord gain;
        // The volume moves the gain evenly in decibels between the limits, with 50 as 0 dB here:
        // 75 is +12.5 dB, a factor of about 4.22, which is 16834 / 3991. Above 100 the gain for
        // 100 stays, and 0 or less is silence.
        volume_to_gain(c.Volume, -25, 25, gain);
        EXPECT_EQ(gain.Numerator, c.Numerator) << c.Volume;
        EXPECT_EQ(gain.Denominator, c.Denominator) << c.Volume;
    }
    GainRecord a;
    GainRecord b;
    // With equal limits there is no span for the volume to move in, so 10 and 90 give the same
    // gain.
    volume_to_gain(10, 6, 6, a);
    volume_to_gain(90, 6, 6, b);
    EXPECT_EQ(a.Numerator, b.Numerator);
    EXPECT_EQ(a.Denominator, b.Denominator);
}

TEST(TextTest, UrlDecoding) {
    EXPECT_EQ(url_decode("a%41b", 63), "aAb");
    EXPECT_EQ(url_decode("x%4", 63), "x%4");
    EXPECT_EQ(url_decode("a+b", 63), "a+b");
    EXPECT_EQ(url_decode("it's \"x\"", 63), "its x");
    EXPECT_EQ(url_decode("one&two", 63), "one");
    EXPECT_EQ(url_decode("abc\x01zz", 63), "abc");
    EXPECT_EQ(url_decode("abcdefgh", 3), "abcd") << "stops once more than max bytes were written";
    // A long path is decoded whole when the caller allows its length.
    const std::string path = "/music/" + std::string(600, 'a') + "%20b.wav";
    EXPECT_EQ(url_decode(path, path.size()), "/music/" + std::string(600, 'a') + " b.wav");
}

TEST(TextTest, Base64Decoding) {
    EXPECT_EQ(base64_decode("QUJD"), "ABC");
    EXPECT_EQ(base64_decode("QUI="), "AB");
    EXPECT_EQ(base64_decode("QQ=="), "A");
    // Refused input gives the same empty text as empty input, so callers cannot tell the two
    // apart.
    EXPECT_EQ(base64_decode("Q=QQ"), "");
    EXPECT_EQ(base64_decode("QU!D"), "");
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_EQ(base64_decode("QUJDQQ"), "ABCA") << "a last group of two characters counts as padded";
    EXPECT_EQ(base64_decode("QUJDQUI"), "ABCAB");
    EXPECT_EQ(base64_decode("QUJDQ"), "ABC") << "a single last character gives nothing";
    EXPECT_EQ(base64_decode("dXNlcjpwYXNz"), "user:pass");
}

TEST(TextTest, Utf8AndUtf16) {
    const std::string text = "caf\xc3\xa9 \xe9\x9f\xb3\xe6\xa8\x82 \xf0\x9f\x8e\xb5";
    const WideString wide = utf8_to_wide(text);
    // Four units for the first word, two blanks, two characters and a surrogate pair for the
    // symbol make 10.
    EXPECT_EQ(wide.size(), 10u) << "the note symbol takes two units";
    EXPECT_EQ(wide_to_utf8(wide), text);
    // The literal is split because a hex escape takes all hex digits that follow, and b is one.
    EXPECT_EQ(utf8_to_wide("a\xff" "b"), u"a\xfffd" "b");
    // A cut or over-long sequence becomes one replacement character, not one per byte.
    EXPECT_EQ(utf8_to_wide("\xe9\x9f"), u"\xfffd");
    EXPECT_EQ(utf8_to_wide("\xc0\xaf"), u"\xfffd") << "an over-long form";
    EXPECT_EQ(wide_to_utf8(WideString(1, u'\xd800')), "\xef\xbf\xbd");
    // The last three numbers are joined without padding or separator: 3, 0 and 7 give 307.
    EXPECT_EQ(version_text(1, 3, 0, 7), "1.307");
    EXPECT_EQ(version_text(2, 10, 1, 12), "2.10112");
}

// A language file's text with its values: "%1".."%9" in any order, nothing else is read.
TEST(TextTest, FilledTexts) {
    EXPECT_EQ(fill_text(u"STUN \x4f3a\x670d\x5668 (%2, %1)", {"3478", "3479"}), "STUN \xe4\xbc\xba\xe6\x9c\x8d\xe5\x99\xa8 (3479, 3478)");
    EXPECT_EQ(fill_text(u"%1 %s %3 100%", {"a.wav"}), "a.wav %s %3 100%") << "a number without a value stays";
}

TEST(TextTest, Utf8IniValues) {
    platform::IniDocument file = platform::IniDocument::Parse(
        "[s]\nname=\xe9\x9f\xb3\xe6\xa8\x82\nblank=\" x\"\nempty=\nlong=" + std::string(80, 'y') + "\n");
    WideString out;
    EXPECT_EQ(ini_read_utf8_fixed(out, "s", "name", u"d", file), 2);
    EXPECT_EQ(out, u"\x97f3\x6a02");
    ini_read_utf8_fixed(out, "s", "blank", u"d", file);
    EXPECT_EQ(out, u"d") << "a value that begins with a blank is not set";
    ini_read_utf8_fixed(out, "s", "empty", u"d", file);
    EXPECT_EQ(out, u"d");
    EXPECT_EQ(ini_read_utf8_fixed(out, "s", "long", u"d", file), 63);
    // The arguments come in another order than for ini_read_utf8_fixed, fallback first. The limit
    // counts bytes: 8 x 2 - 1 = 15.
    EXPECT_EQ(ini_read_utf8(u"d", out, "s", "long", 2, file), 15) << "8 x capacity - 1 bytes";
    EXPECT_TRUE(ini_write_utf8("s", "w", u"\x97f3", file));
    EXPECT_NE(file.Serialize().find("w=\xe9\x9f\xb3"), std::string::npos);
}

TEST(SipTextTest, IdentifiersAndCopies) {
    // The index leads as four hex digits, 0x2a as 002a, and random digits follow. Call-IDs begin
    // the same way, which is what ties them to a speaker.
    EXPECT_TRUE(std::regex_match(random_hex4(0x2a), std::regex("002a[0-9a-f]{6}")));
    EXPECT_TRUE(std::regex_match(random_tag(255), std::regex("00ff-[0-9a-f]{16}")));
    EXPECT_TRUE(std::regex_match(make_call_id(3), std::regex("0003-[0-9a-f]{24}")));
    EXPECT_NE(make_call_id(3), make_call_id(3));
    EXPECT_EQ(uri_copy("spk@10.0.0.1:5060>;tag=1"), "spk@10.0.0.1:5060");
    EXPECT_EQ(token_copy("abc;def"), "abc");
    EXPECT_EQ(parameter_copy("Via: SIP/2.0/UDP h;branch=  z9hG4bK1;rport", "branch="), "z9hG4bK1");
    EXPECT_EQ(parameter_copy("To: <sip:a@b>", "tag="), "");
    // The headers after the start line: the first header too, in any spelling.
    EXPECT_EQ(find_call_id("Call-ID:   abc@h\r\nCall-ID: second\r\n\r\n"), "abc@h");
    EXPECT_EQ(find_call_id("Via: SIP/2.0/UDP h\r\ncall-id \t:abc@h \r\n"), "abc@h");
    EXPECT_EQ(find_call_id("i:abc@h\r\n"), "abc@h");
    // The empty line ends the headers, so the body is not searched.
    EXPECT_FALSE(find_call_id("To: <sip:b@h>\r\n\r\nCall-ID: in the body\r\n").has_value());
    EXPECT_FALSE(find_call_id("Call-ID: abc").has_value()) << "the text ends inside the header";
    EXPECT_FALSE(find_call_id("x\r\nCall-ID: abc\r\n").has_value()) << "a header line without a colon";
    EXPECT_EQ(find_call_id("Call-ID: " + std::string(200, 'c') + "\r\n").value_or("").size(), 127u);
    EXPECT_EQ(sip_header_uri("\"A\" <sip:spk@10.0.0.1:5060>;tag=1"), "spk@10.0.0.1:5060");
    EXPECT_EQ(sip_header_uri("sip:spk@10.0.0.1;expires=60"), "spk@10.0.0.1");
    EXPECT_EQ(sip_header_uri("*"), "");
    EXPECT_STREQ(sip_status_text(486), "486 Busy Here");
    // 404 gets the text of 400, so the result need not carry the code that was asked for.
    EXPECT_STREQ(sip_status_text(404), "400 Bad Request");

    char buffer[16];
    TextWriter out(buffer, sizeof buffer);
    out.Append("0123456789").Format("%s", "abcdefghij");
    EXPECT_TRUE(out.Overflowed());
    // Ten digits and the first five letters make 15 characters; the closing zero takes the last of
    // the 16 bytes.
    EXPECT_EQ(out.View(), "0123456789abcde");
}

TEST(SipTextTest, StatusReports) {
    RequestRecord r;
    sip_parse_status_body(r, "zID=ABCDE;bFree=1;tExpires=1234567;zName=\xe5\xa4\xa7\xe5\xbb\xb3;bVoice=1;bSwitch=open;");
    EXPECT_EQ(r.Zid, "ABCDE");
    EXPECT_TRUE(r.Free);
    // Just the first six digits count: 1234567 gives 123456.
    EXPECT_EQ(r.ExpirySeconds, 123456);
    EXPECT_EQ(r.Site, u"\x5927\x5ef3");
    EXPECT_TRUE(r.Voice);
    EXPECT_TRUE(r.SwitchPresent);
    EXPECT_TRUE(r.SwitchOpen);

    RequestRecord only;
    sip_parse_status_body(only, "zID=ABCDE");
    EXPECT_TRUE(only.Voice) << "a report without voice and switch keys";
    EXPECT_FALSE(only.SwitchPresent);

    RequestRecord odd;
    // Set to true beforehand, so that the check can show the unknown word leaving it alone.
    odd.SwitchPresent = true;
    sip_parse_status_body(odd, "junk;zID=" + std::string(40, 'Z') + "xx;bSwitch=maybe;bVoice=2");
    EXPECT_EQ(odd.Zid.Size(), 31u);
    EXPECT_TRUE(odd.SwitchPresent) << "an unknown switch word changes nothing";
    EXPECT_FALSE(odd.Voice);
}

TEST(SipTextTest, DigestCredentials) {
    const DigestCredentials c = digest_parse(
        "Digest username=\"spk1\",realm=\"10.0.0.1\", nonce=\"abc+/\",uri=\"sip:10.0.0.1:6060\","
        "response=\"0123456789ABCDEF0123456789abcdef\",algorithm=MD5");
    EXPECT_EQ(c.Scheme, "Digest");
    EXPECT_EQ(c.Username, "spk1");
    EXPECT_EQ(c.Realm, "10.0.0.1");
    EXPECT_EQ(c.Nonce, "abc+/");
    EXPECT_EQ(c.Uri, "sip:10.0.0.1:6060");
    EXPECT_EQ(c.Response, "0123456789ABCDEF0123456789abcdef");
    EXPECT_EQ(c.Algorithm, "MD5");
    // The user name is cut to 255 characters, but parsing goes on behind the whole value, so the
    // realm is still found.
    const DigestCredentials cut = digest_parse("Digest username=" + std::string(400, 'u') + ",realm=r");
    EXPECT_EQ(cut.Username.size(), 255u);
    EXPECT_EQ(cut.Realm, "r");
    EXPECT_TRUE(digest_parse("Digest").Username.empty());
    EXPECT_TRUE(digest_parse("").Scheme.empty());
}

TEST(LanguageTest, TextsFallBackAndFillTheFile) {
    testsupport::TempDir temp;
    const std::string file = temp / "Chinese.ini";
    std::ofstream(file) << "[MsgBox]\nConfirm=\xe7\xa2\xba\xe8\xaa\x8d\nNo=\" x\"\nVolumeMax100=\xe7\xa2\xba\n";
    LangSection section(file, "MsgBox");
    EXPECT_EQ(section.GetText("Confirm", u"Confirm"), u"\x78ba\x8a8d");
    EXPECT_EQ(section.GetText("VolumeMax100 ", u"Volume Max (100)"), u"\x78ba") << "blanks around a key are no part of it";
    EXPECT_EQ(section.GetText("No", u"No"), u"No") << "a value beginning with a blank is not set";
    // A missing key is answered with the fallback, which also goes into the file, as the last
    // checks show. The unusable value of No is replaced there in the same way.
    EXPECT_EQ(section.GetText("Yes", u"Yes"), u"Yes");
    std::vector<LangTextEntry> rows = {{221, "ConfirmExit", WideString(80, u'z')}};
    EXPECT_EQ(lang_apply_dialog(section, rows), 1);
    // The row's text is cut to 63 characters while the file receives all 80: the look-up below
    // passes an empty fallback and still reads them back.
    EXPECT_EQ(rows[0].Text.size(), 63u);
    EXPECT_EQ(section.GetText("ConfirmExit", u"").size(), 80u) << "a single text comes whole";
    const std::string written = testsupport::ReadFileBytes(file);
    EXPECT_NE(written.find("Yes=Yes"), std::string::npos);
    EXPECT_NE(written.find("No=No"), std::string::npos);
    EXPECT_NE(written.find("Confirm=\xe7\xa2\xba\xe8\xaa\x8d"), std::string::npos);
}

}  // namespace
}  // namespace sonvira::test
