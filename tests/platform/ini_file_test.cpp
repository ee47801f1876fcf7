// The ini module: defaults, letter case, what a write puts into the file (read back as
// plain text), values that need quoting, entries that cannot be stored, and writers on
// several threads.
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace platform {
namespace {

using testsupport::ReadFileBytes;

// The temporary stream closes at the end of the statement, so the content is on file before the
// next read. Binary mode keeps line ends and the byte order mark as given.
void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The folder is new for each test and the ini file does not exist until a test writes it.
class IniFileTest : public ::testing::Test {
protected:
    std::string Path() const { return dir_ / "settings.ini"; }
    testsupport::TempDir dir_;
};

TEST_F(IniFileTest, EveryReadFallsBackToItsDefault) {
    platform::IniFile missing(Path());
    EXPECT_FALSE(missing.Exists());
    EXPECT_EQ(missing.ReadString("SYSTEM", "Language", "dflt"), "dflt");
    EXPECT_EQ(missing.ReadInteger("SYSTEM", "Language", 7), 7);
    EXPECT_TRUE(missing.ReadBool("SYSTEM", "Log", true));
    EXPECT_TRUE(missing.ReadSection("SYSTEM").empty());

    // Big is one more than the largest 32-bit integer and Small is exactly the lowest, so the pair
    // shows that overflow gives the default while the limit itself is still read.
    WriteWholeFile(Path(),
                   "[SYSTEM]\nText=abc\nNumber=12x\nBig=2147483648\nSmall=-2147483648\nBlank=\nTwo=2\nZero=0\n"
                   "Padded =  42  \n");
    const platform::IniFile ini(Path());
    struct IntCase {
        const char* Key;
        std::int32_t Expected;
    };
    const IntCase cases[] = {
        {"Missing", -1}, {"Text", -1}, {"Number", -1}, {"Big", -1}, {"Blank", -1},
        {"Small", INT32_MIN}, {"Two", 2}, {"Padded", 42},
    };
    // The default of -1 equals none of the valid numbers in the file, so a fallback cannot pass
    // for a value that was read. Number=12x gives -1 as well: a leading number is not enough.
    for (const IntCase& c : cases) EXPECT_EQ(ini.ReadInteger("SYSTEM", c.Key, -1), c.Expected) << c.Key;
    EXPECT_EQ(ini.ReadInteger("NoSection", "Two", 5), 5);
    EXPECT_EQ(ini.ReadString("SYSTEM", "Blank", "dflt"), "");  // present but empty is not missing
    EXPECT_TRUE(ini.ReadBool("SYSTEM", "Two", false));          // any whole number but 0 is true
    EXPECT_FALSE(ini.ReadBool("SYSTEM", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("SYSTEM", "Text", true));  // not a number: the default
    EXPECT_FALSE(ini.ReadBool("SYSTEM", "Text", false));
}

// A repeated key or section is legal input here, and the first match in file order wins for reads
// and writes alike.
TEST_F(IniFileTest, SectionsAndKeysAreFoundWithoutRegardToCaseAndTheFirstCounts) {
    WriteWholeFile(Path(), "[Login]\nuserid=first\nUSERID=second\n[LOGIN]\nUserId=third\nAutoLogin=1\n");
    platform::IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("LOGIN", "USERID", ""), "first");
    EXPECT_EQ(ini.ReadString("login", "UserID", ""), "first");
    // A write changes the first match and keeps the spelling the file uses.
    ASSERT_TRUE(ini.WriteString("LOGIN", "UserID", "changed"));
    // Only the value of the first line has changed. The second spelling of the key and the second
    // section stay, so a write does not merge duplicates.
    EXPECT_EQ(ReadFileBytes(Path()), "[Login]\nuserid=changed\nUSERID=second\n[LOGIN]\nUserId=third\nAutoLogin=1\n");
}

TEST_F(IniFileTest, WritesCreateFileSectionAndKeyAndStoreBooleansAsOneAndZero) {
    platform::IniFile ini(Path());
    ASSERT_TRUE(ini.WriteBool("SYSTEM", "Log", true));
    ASSERT_TRUE(ini.WriteInteger("SYSTEM", "Language", 2));
    ASSERT_TRUE(ini.WriteBool("LOGIN", "AutoLogin", false));
    ASSERT_TRUE(ini.WriteString("SYSTEM", "Note", "中文 text"));
    // Note was written after the LOGIN section existed, yet it stands under SYSTEM: a new key goes
    // to the end of its own section, before the blank line that separates the next one.
    EXPECT_EQ(ReadFileBytes(Path()), "[SYSTEM]\nLog=1\nLanguage=2\nNote=中文 text\n\n[LOGIN]\nAutoLogin=0\n");
    EXPECT_EQ(ini.ReadString("system", "note", ""), "中文 text");
}

TEST_F(IniFileTest, ValuesThatReadingWouldChangeAreQuotedAndComeBackUnchanged) {
    platform::IniFile ini(Path());
    // Each value would suffer from a plain write and a trimming read, or looks as if it might:
    // outer blanks, quotes of both kinds, a separator inside, nothing at all, and a lone quote.
    const std::string values[] = {"  leading", "trailing  ", "\"quoted\"", "'single'", "a=b;c]d", "", "\""};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        ASSERT_TRUE(ini.WriteString("V", "k" + std::to_string(i), values[i]));
    }
    for (std::size_t i = 0; i < std::size(values); ++i) {
        // The default x is none of the values, so a key that was lost shows up even for the empty
        // value.
        EXPECT_EQ(ini.ReadString("V", "k" + std::to_string(i), "x"), values[i]);
    }
    const std::string text = ReadFileBytes(Path());
    EXPECT_NE(text.find("k0=\"  leading\"\n"), std::string::npos);
    // Reading removes one outer pair of quotes, so a value that has its own pair gets a second one
    // around it.
    EXPECT_NE(text.find("k2=\"\"quoted\"\"\n"), std::string::npos);
    // No quotes are needed here, because only the first equals sign on the line separates key from
    // value.
    EXPECT_NE(text.find("k4=a=b;c]d\n"), std::string::npos);
    // A file written by another program: blanks around '=' and one pair of quotes go.
    WriteWholeFile(Path(), "[V]\n  key  =  \"C:\\Music\\a b.wav\"  \n");
    EXPECT_EQ(ini.ReadString("V", "key", ""), "C:\\Music\\a b.wav");
}

// A line break, a NUL, a key with an equals sign or a section name with a closing bracket would be
// read back as something else. The write returns false instead and must leave every byte alone.
TEST_F(IniFileTest, EntriesAnIniLineCannotHoldAreRefusedAndTheFileStaysAsItWas) {
    platform::IniFile ini(Path());
    ASSERT_TRUE(ini.WriteString("S", "k", "v"));
    const std::string before = ReadFileBytes(Path());
    EXPECT_FALSE(ini.WriteString("S", "k", "line\nbreak"));
    // The length of 4 is given so that the NUL belongs to the string; without it the text would
    // end at nul.
    EXPECT_FALSE(ini.WriteString("S", "k", std::string("nul\0", 4)));
    EXPECT_FALSE(ini.WriteString("S", "a=b", "v"));
    EXPECT_FALSE(ini.WriteString("S", " lead", "v"));
    EXPECT_FALSE(ini.WriteString("S", "[x", "v"));
    EXPECT_FALSE(ini.WriteString("S", ";x", "v"));
    EXPECT_FALSE(ini.WriteString("S", "", "v"));
    EXPECT_FALSE(ini.WriteString("a]b", "k", "v"));
    EXPECT_EQ(ReadFileBytes(Path()), before);
    // A folder that does not exist cannot take the file.
    platform::IniFile nowhere(dir_ / "missing/settings.ini");
    EXPECT_FALSE(nowhere.WriteString("S", "k", "v"));
}

TEST_F(IniFileTest, RewritingKeepsCommentsUnknownLinesLineEndsAndByteOrderMark) {
    WriteWholeFile(Path(), "\xEF\xBB\xBF; settings\r\n[A]\r\nx=1\r\nno equals sign\r\n\r\n[B]\r\ny=2\r\n");
    platform::IniFile ini(Path());
    EXPECT_EQ(ini.ReadString("A", "x", ""), "1");
    ASSERT_TRUE(ini.WriteString("A", "z", "3"));
    ASSERT_TRUE(ini.DeleteKey("B", "y"));
    // The new key follows the last line with text in its section, ahead of the blank line, and
    // takes the file's CRLF ending. Deleting the only key of B leaves its header in place.
    EXPECT_EQ(ReadFileBytes(Path()), "\xEF\xBB\xBF; settings\r\n[A]\r\nx=1\r\nno equals sign\r\nz=3\r\n\r\n[B]\r\n");
    ASSERT_TRUE(ini.EraseSection("a"));
    // Erasing takes the section's unknown lines and its closing blank line along, but not the
    // comment above its header.
    EXPECT_EQ(ReadFileBytes(Path()), "\xEF\xBB\xBF; settings\r\n[B]\r\n");
}

TEST_F(IniFileTest, SectionListsKeepFileOrder) {
    WriteWholeFile(Path(), "[MicrophoneVolume]\nUSB Mic=12\nLine In (Realtek)=8\n; note\nHeadset=20\n[Other]\nq=1\n");
    const platform::IniDocument doc = platform::IniFile(Path()).Read();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"USB Mic", "12"}, {"Line In (Realtek)", "8"}, {"Headset", "20"}};
    // The keys contain blanks and parentheses, and the order is that of the file, not the
    // alphabet. The comment line between the entries is not listed.
    EXPECT_EQ(doc.ReadSectionValues("microphonevolume"), expected);
    EXPECT_EQ(doc.ReadSection("MicrophoneVolume"), (std::vector<std::string>{"USB Mic", "Line In (Realtek)", "Headset"}));
    EXPECT_EQ(doc.ReadSections(), (std::vector<std::string>{"MicrophoneVolume", "Other"}));
}

TEST_F(IniFileTest, ASectionReplacedWholeKeepsKeysThatDifferOnlyInLetterCaseApart) {
    WriteWholeFile(Path(), "[List]\n; handled\na.xml=1\nold.xml=1\n\n[Other]\nk=v\n");
    IniFile ini(Path());
    ASSERT_TRUE(ini.Update([](IniDocument& document) {
        // Both keys must survive although lookups ignore case; writing them one after the other
        // would make the second change the first. The returned bool tells Update whether the edit
        // succeeded.
        return document.ReplaceSectionValues("LIST", {{"a.xml", "1"}, {"A.XML", "1"}});
    }));
    // old.xml is gone because it is not in the new list, while the comment and the blank line
    // before the next section remain.
    EXPECT_EQ(ReadFileBytes(Path()), "[List]\n; handled\na.xml=1\nA.XML=1\n\n[Other]\nk=v\n");
    EXPECT_EQ(ini.Read().ReadSectionValues("list").size(), 2u);
    IniDocument fresh;
    EXPECT_FALSE(fresh.ReplaceSectionValues("List", {{"a=b", "1"}})) << "a key an ini line cannot hold";
    EXPECT_TRUE(fresh.ReplaceSectionValues("List", {{"b.xml", "1"}}));
    EXPECT_EQ(fresh.Serialize(), "[List]\nb.xml=1\n");
}

TEST_F(IniFileTest, WritersOnSeveralThreadsLoseNoKey) {
    platform::IniFile ini(Path());
    constexpr int kThreads = 4;
    constexpr int kKeysEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&ini, t] {
            for (int k = 0; k < kKeysEach; ++k) {
                // Every write changes the same file, so two that overlapped without a lock could
                // each save a copy lacking the other's key. The names differ by thread and number,
                // t0_0.xml to t3_49.xml, which makes 200 keys.
                ini.WriteBool("EARTHQUAKE_LIST", "t" + std::to_string(t) + "_" + std::to_string(k) + ".xml", true);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(ini.ReadSection("EARTHQUAKE_LIST").size(), static_cast<std::size_t>(kThreads * kKeysEach));
}

}  // namespace
}  // namespace platform
