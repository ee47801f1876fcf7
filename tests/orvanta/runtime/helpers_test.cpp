/*
 * Pins the edge results of the text, SIP header, hex and file size helpers, which callers can't
 * guess from the signatures. Text that is missing, malformed or too short gives an empty string,
 * and a file that cannot be measured gives -1.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "orvanta/runtime/helpers.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

TEST(Helpers, TextFunctions) {
    // Empty text counts as all digits, so a caller that needs a number must check for emptiness
    // itself.
    EXPECT_TRUE(IsAllDigits(""));
    EXPECT_TRUE(IsAllDigits("0123456789"));
    EXPECT_FALSE(IsAllDigits("12a4"));
    // A byte above 0x7F is negative where char is signed and must not be taken for a digit.
    EXPECT_FALSE(IsAllDigits("\xd9"));

    EXPECT_EQ(RemoveAngleChars("<sip:a@b>;x=<y>"), "sip:a@b;x=y");

    // Removing the inner "ab" from "aabb" leaves "ab", which is removed in turn.
    EXPECT_EQ(RemoveAll("aabb", "ab"), "") << "a removal that forms a new occurrence removes it too";
    EXPECT_EQ(RemoveAll("abc", ""), "abc");
    EXPECT_EQ(RemoveAll("", "a"), "");

    // Asking for more characters than there are gives nothing, not the whole text; LeftStr below
    // does the same.
    EXPECT_EQ(RightStr("abc", 5), "");
    EXPECT_EQ(RightStr("abc", 3), "abc");
    EXPECT_EQ(RightStr("abc", 2), "bc");
    EXPECT_EQ(RightStr("abc", 0), "");
    EXPECT_EQ(RightStr("abc", -1), "");
    EXPECT_EQ(LeftStr("abc", 2), "ab");
    EXPECT_EQ(LeftStr("abc", 4), "");
}

TEST(Helpers, ReplaceAll) {
    // In the second row "aab" becomes "ab" and then "b".
    const struct {
        const char* text;
        const char* oldText;
        const char* newText;
        const char* expected;
    } cases[] = {
        {"1\r\n2\r\n3", "\r\n", ",", "1,2,3"},
        {"aab", "ab", "b", "b"},            // the search restarts, so formed occurrences go too
        {"abc", "b", "", "abc"},            // an empty new text changes nothing
        {"abc", "", "x", "abc"},
        {"a.b.c", ".", "..", "a..b..c"},    // new contains old: one pass, no endless loop
        {"xx", "x", "xy", "xyxy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAll(c.text, c.oldText, c.newText), c.expected) << c.text << " / " << c.oldText;
    }
}

TEST(Helpers, UriAndHeaderPieces) {
    // The tag ends at the next semicolon, so the parameter after it is left out.
    EXPECT_EQ(GetTagParam("<sip:1001@10.0.0.5>;tag=a1b2;x=y"), "a1b2");
    EXPECT_EQ(GetTagParam("<sip:1001@10.0.0.5>"), "");
    EXPECT_EQ(GetTagParam("<sip:1@h>;TAG=zz"), "") << "matching is case-sensitive";

    EXPECT_EQ(GetUriHost("sip:1001@10.0.0.5"), "10.0.0.5");
    EXPECT_EQ(GetUriHost("<sip:10.0.0.5:5060>"), "10.0.0.5");
    EXPECT_EQ(GetUriHost("  <sip:1001@10.0.0.5:5062>;tag=1"), "10.0.0.5");
    EXPECT_EQ(GetUriHost("<sip"), "") << "no closing bracket gives nothing";

    EXPECT_EQ(StripAngleBrackets("  <sip:1001@10.0.0.5>;tag=1 \r\n"), "sip:1001@10.0.0.5");
    EXPECT_EQ(StripAngleBrackets("\tsip:1001@h "), "sip:1001@h");
    EXPECT_EQ(StripAngleBrackets("<sip:open"), "");
}

TEST(Helpers, HexForms) {
    std::uint8_t ff[16];
    for (auto& b : ff) b = 0xFF;
    char out[33];
    // The marker in the last place proves that DigestToHex writes the terminator itself: 16 bytes
    // give 32 digits, and the buffer needs 33 places.
    out[32] = 'x';
    DigestToHex(ff, out);
    EXPECT_EQ(std::string(out), std::string(32, 'f'));
    EXPECT_EQ(out[32], '\0');

    // 0x00 and 0x0A show that each byte keeps its leading zero.
    const std::uint8_t bytes[] = {0x00, 0x0A, 0xB1, 0x7F};
    char hex[9] = "########";
    BinToHexLower(bytes, 4, hex);
    EXPECT_EQ(std::string(hex), "000ab17f");
}

TEST(Helpers, GetFileSizeOf) {
    testsupport::TempDir dir;
    EXPECT_EQ(GetFileSizeOf(""), -1);
    // A missing file gives -1, which keeps it apart from an existing empty file with size 0.
    EXPECT_EQ(GetFileSizeOf(dir / "missing"), -1);
    const std::string empty = dir / "empty";
    std::fclose(std::fopen(empty.c_str(), "w"));
    EXPECT_EQ(GetFileSizeOf(empty), 0);
    const std::string five = dir / "five";
    std::FILE* f = std::fopen(five.c_str(), "w");
    std::fputs("12345", f);
    std::fclose(f);
    EXPECT_EQ(GetFileSizeOf(five), 5);
}

}  // namespace
}  // namespace orvanta
