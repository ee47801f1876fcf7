// The settings file, the speaker, group and list files, the traffic logs and the runner
// of outside programs. What is written is read back as plain file text.
#include <filesystem>
#include <fstream>
#include <regex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secret_box.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/sip/traffic_log.h"
#include "sonvira/engine/tables/cfg_files.h"
#include "sonvira/engine/tables/settings.h"
#include "sonvira_fixture.h"
#include "support/temp_dir.h"

namespace sonvira::test {
namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string ReadFile(const std::string& path) { return testsupport::ReadFileBytes(path); }

// The value of [section] key in a file, read as plain text.
std::string PlainValue(const std::string& text, const std::string& section, const std::string& key) {
    // For "[SIP]\nPort=6060\n" and Port: the heading is at 0, its line break at 5 and the next one
    // at 15, so the line is the 15 - 5 - 1 = 9 characters from 6 on, and what follows "Port=" is
    // returned.
    const std::size_t head = text.find("[" + section + "]");
    // The two bracketed markers keep a missing section and a missing key apart from a key with an
    // empty value, which returns an empty string.
    if (head == std::string::npos) return "<no section>";
    std::size_t pos = text.find('\n', head);
    while (pos != std::string::npos && pos + 1 < text.size()) {
        const std::size_t end = text.find('\n', pos + 1);
        std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The next heading ends the search; without this, a key of a later section would be
        // returned for the one asked for.
        if (!line.empty() && line[0] == '[') break;
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
        pos = end;
    }
    return "<no key>";
}

// Gives a test its own folder and points XDG_CONFIG_HOME into it, so that what is looked up
// through that variable stays out of the user's own configuration.
class FilesTest : public TablesTest {
protected:
    FilesTest() {
        // Copied because the setenv below may invalidate what getenv returned. Unset and empty
        // both end as "" and are both unset afterwards.
        previousConfig_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
        ::setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
        tables_->Header().Realm = "10.0.0.1";
    }
    ~FilesTest() override {
        if (previousConfig_.empty()) {
            ::unsetenv("XDG_CONFIG_HOME");
        } else {
            ::setenv("XDG_CONFIG_HOME", previousConfig_.c_str(), 1);
        }
    }
    std::string Path(const std::string& name) const { return temp_ / name; }

    testsupport::TempDir temp_;
    std::string previousConfig_;
};

TEST_F(FilesTest, BoundedSettingsReadAndWriteBack) {
    const std::string file = Path("sonvira.ini");
    WriteFile(file,
              "[RTP]\nMaxDelay=500\nBiasDelay=3099\nPort=1000\n[SIP]\nPort=70000\n[WinUI]\nMinBtn=taskonly\n"
              "[VolumeCtrl]\nvRangeMinDB=-30\n[vMSVolume]\nvMSVolume=55\n");
    const platform::IniDocument doc = platform::IniFile(file).Read();
    ListSettings lists;
    WindowSettings window;
    settings_load_main(doc, lists, window);
    settings_load_ports(doc, tables_->Header());
    // A step is 200 ms, as the save below shows: 15 steps are written as 3000. The bias of 3099 ms
    // also comes to 15 steps, and its odd 99 ms are gone after the save.
    EXPECT_EQ(lists.MaxDelaySteps, 15) << "500 is below the minimum: 3000 ms";
    EXPECT_EQ(lists.BiasDelaySteps, 15);
    EXPECT_EQ(window.MinButton, 0) << "names compare case-sensitively";
    EXPECT_EQ(lists.RangeMinDb, -30);
    EXPECT_EQ(lists.SubVolume, 55);
    EXPECT_TRUE(lists.NormalizeEnable);
    // 70000 is more than a port number can hold, and the RTP port 1000 is refused too; both fields
    // get their defaults.
    EXPECT_EQ(tables_->Header().SipPort, 6060);
    EXPECT_EQ(tables_->Header().RtpPort, 20000);

    platform::IniFile ini(file);
    settings_save(ini, lists, window);
    settings_save_ports(ini, tables_->Header());
    const std::string text = ReadFile(file);
    EXPECT_EQ(PlainValue(text, "RTP", "BiasDelay"), "3000");
    EXPECT_EQ(PlainValue(text, "RTP", "MaxDelay"), "3000");
    EXPECT_EQ(PlainValue(text, "WinUI", "MinBtn"), "TrayOnly");
    EXPECT_EQ(PlainValue(text, "vMSVolume", "vMSVolume"), "55");
    EXPECT_EQ(PlainValue(text, "VolumeCtrl", "vMSVolume"), "<no key>");
    EXPECT_EQ(PlainValue(text, "SIP", "Port"), "6060");

    WriteFile(file, "[WinUI]\nMinBtn=TaskOnly\n");
    settings_load_main(platform::IniFile(file).Read(), lists, window);
    EXPECT_EQ(window.MinButton, 1);
}

TEST_F(FilesTest, FoldersLanguageWindowAndWriteBackRules) {
    const ProgramPaths paths = program_paths(temp_.path(), "sonvira");
    EXPECT_EQ(paths.SettingsFile, temp_.path() + "/sonvira.ini");
    EXPECT_EQ(paths.TempFolder, temp_.path() + "/music/temp/");
    program_folders_init(paths);
    for (const std::string* folder : {&paths.LanguageFolder, &paths.TempFolder, &paths.SipLogFolder, &paths.RtpLogFolder}) {
        EXPECT_TRUE(std::filesystem::is_directory(*folder)) << *folder;
    }
    // Index 2 names no language and falls back to 0, which the save then puts over the 2 in the
    // file.
    WriteFile(paths.SettingsFile, "[WinUI]\nLanguage=2\n");
    LanguageChoice language = language_load(paths);
    EXPECT_EQ(language.Index, 0);
    EXPECT_EQ(language.Name, "Englist");
    EXPECT_EQ(language.File, paths.LanguageFolder + "Englist.ini");
    language_save(paths, language);
    EXPECT_EQ(PlainValue(ReadFile(paths.SettingsFile), "WinUI", "Language"), "0");
    WriteFile(paths.SettingsFile, "[WinUI]\nLanguage=1\n");
    EXPECT_EQ(language_load(paths).Name, "Chinese");

    platform::IniFile ini(paths.SettingsFile);
    // Reading a missing key has a side effect: the default is written to the file, which the next
    // line confirms from the plain text.
    EXPECT_EQ(ini_get_string(ini, "HTTP", "Port", "8888", 30), "8888");
    EXPECT_EQ(PlainValue(ReadFile(paths.SettingsFile), "HTTP", "Port"), "8888");
    EXPECT_EQ(browser_setting_get(ini, "WebPage"), "");
    EXPECT_EQ(PlainValue(ReadFile(paths.SettingsFile), "Browser", "WebPage"), "");
    EXPECT_EQ(sox_path_load(ini.Read()), "/usr/bin/sox");
    // [SIP] NewSpeakersPerAddress: written back when missing; 8 unless 1..256.
    EXPECT_EQ(new_speakers_per_address_setting(ini), 8);
    EXPECT_EQ(PlainValue(ReadFile(paths.SettingsFile), "SIP", "NewSpeakersPerAddress"), "8");
    for (const auto& [text, value] : {std::pair{"64", 64}, std::pair{"256", 256}, std::pair{"0", 8}, std::pair{"257", 8}}) {
        ini.WriteString("SIP", "NewSpeakersPerAddress", text);
        EXPECT_EQ(new_speakers_per_address_setting(ini), value) << text;
    }

    platform::IniFile window(paths.WindowFile);
    WriteFile(paths.WindowFile, "[Window]\nXpos=10\nYpos=20\nWidth=100\nHeight=400\n");
    // A stored window of 100 by 400 is refused: the load returns nothing and writes the geometry
    // it was given over the stored one, so Width goes from 100 to 800 and Xpos from 10 to 30.
    EXPECT_FALSE(window_pos_load(window, WindowGeometry{30, 40, 800, 600}).has_value());
    const std::string geometry = ReadFile(paths.WindowFile);
    EXPECT_EQ(PlainValue(geometry, "Window", "Width"), "800");
    EXPECT_EQ(PlainValue(geometry, "Window", "Xpos"), "30");
    window_pos_save(window, WindowGeometry{0, 40, 900, 700});
    EXPECT_EQ(PlainValue(ReadFile(paths.WindowFile), "Window", "Width"), "800") << "a minimised window saves nothing";
    // The height of 600 comes from the geometry that the refused load wrote, not from the 700 of
    // the ignored save or the default passed here.
    const auto loaded = window_pos_load(window, WindowGeometry{});
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->Height, 600);
}

TEST_F(FilesTest, TheProcessRunnerUsesAnArgumentVectorAndATimeLimit) {
    EXPECT_TRUE(run_process_wait({"/bin/sh", "-c", "exit 0"}, view_));
    EXPECT_FALSE(run_process_wait({"/bin/sh", "-c", "exit 1"}, view_));
    EXPECT_NE(view_.Console().find("nexit_code=1\r\n"), std::string::npos);
    EXPECT_FALSE(run_process_wait({}, view_));
    EXPECT_NE(view_.Console().find("None command string, Error!\r\n"), std::string::npos);
    EXPECT_FALSE(run_process_wait({temp_.path() + "/no such program"}, view_));
    EXPECT_NE(view_.Console().find("Create Process Error!\r\n"), std::string::npos);
    // Words are never given to a shell: the ';' and the blanks stay inside one argument.
    const std::string marker = temp_ / "a b;touch c";
    EXPECT_TRUE(run_process_wait({"/usr/bin/touch", marker}, view_));
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_FALSE(std::filesystem::exists(temp_ / "c"));
    const auto start = std::chrono::steady_clock::now();
    // The child would sleep 30 s against a limit of 300 ms. Ending within 5 s proves that the wait
    // was cut short and still leaves room for a loaded machine.
    EXPECT_FALSE(run_process_wait({"/bin/sleep", "30"}, view_, 300));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(view_.Console().find("Process time limit reached, Error!"), std::string::npos);
}

TEST_F(FilesTest, SoxTellsWhetherItCanReadAFile) {
    if (::access("/usr/bin/sox", X_OK) != 0) GTEST_SKIP() << "sox is not installed";
    const std::string wave = temp_ / "tone.wav";
    // Makes 0.1 s of a 440 Hz tone at 8000 samples a second, 800 samples, from no input file (-n),
    // so the test needs no recording of its own.
    ASSERT_TRUE(run_process_wait({"/usr/bin/sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wave, "synth", "0.1", "sine", "440"},
                                 view_));
    EXPECT_TRUE(sox_probe("/usr/bin/sox", wave, view_));
    WriteFile(temp_ / "not-audio.wav", "plain text");
    EXPECT_FALSE(sox_probe("/usr/bin/sox", temp_ / "not-audio.wav", view_));
}

TEST_F(FilesTest, SpeakerFileWithPasswordsStoredProtected) {
    const std::string file = Path("cfg_device.ini");
    std::string text = "[info]\ntotal=300\n";
    text += "[d0000]\nused=1\nenable=1\nsipreg=1\nuser=spk1\npass=clear-pw\nsite=\xe5\xa4\xa7\xe5\xbb\xb3\nsid=ABCDE\n"
            "sipaddr=10.0.0.5\nuuid_open=00112233-4455-6677-8899-aabbccddeeff\nuuid_short=bogus\n";
    text += "[d0001]\nused=1\nenable=0\nvoice=0\nuser=spk2\nsid=FGHIJ\nsipaddr=10.0.0.6:0\n";
    text += "[d0002]\nused=1\nenable=1\nuser=spk3\npass=$aes256gcm$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n";
    text += "[d0255]\nused=1\nuser=last\n[d0256]\nused=1\nuser=beyond\n";
    WriteFile(file, text);
    device_cfg_load(*tables_, file);

    EXPECT_TRUE(Speaker(0).Used);
    // The site is UTF-8 in the file and UTF-16 in the record: the bytes e5 a4 a7 become 5927 and
    // e5 bb b3 become 5ef3.
    EXPECT_EQ(Speaker(0).Site, u"\x5927\x5ef3");
    EXPECT_EQ(AddressText(Speaker(0).SipAddress), "10.0.0.5:5060");
    EXPECT_EQ(AddressText(Speaker(1).SipAddress), "10.0.0.6:5060") << "port 0 reads as 5060";
    EXPECT_FALSE(Speaker(1).Voice);
    EXPECT_EQ(UuidText(Speaker(0).OpenList), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_TRUE(Speaker(0).ShortList.IsNull());
    // Speakers 0 and 2 say enable=1, speaker 1 says 0, and 255 has no such key, which counts as
    // disabled.
    EXPECT_EQ(tables_->Header().EnabledCount, 2);
    EXPECT_EQ(Speaker(255).User, "last");
    // The password lives on only as HA1 and in its protected form.
    EXPECT_EQ(Speaker(0).PassHa1, md5_hex("spk1:10.0.0.1:clear-pw"));
    // The load itself has rewritten the file: the clear password was replaced by its protected
    // form, which still opens to the same text.
    const std::string stored = PlainValue(ReadFile(file), "d0000", "pass");
    EXPECT_TRUE(platform::IsProtectedText(stored)) << stored;
    EXPECT_EQ(ReadFile(file).find("clear-pw"), std::string::npos);
    EXPECT_EQ(platform::UnprotectText("sonvira", stored).Text, "clear-pw");
    EXPECT_EQ(PlainValue(ReadFile(file), "d0001", "sipaddr"), "10.0.0.6:0") << "only the pass keys are rewritten";
    // A protected value that cannot be read locks the speaker rather than opening it.
    EXPECT_TRUE(Speaker(2).HasPassword());
    EXPECT_TRUE(Speaker(2).PassHa1.Empty());
    EXPECT_FALSE(view_.Events().empty());

    // The order names the records to write, one section after the other: speaker 1 becomes d0000
    // and speaker 0 becomes d0001. 999 ends the writing, so speaker 2 after it is left out too.
    const int order[] = {1, 0, 999, 2};
    const std::string saved = Path("saved.ini");
    device_cfg_save(*tables_, saved, order);
    const std::string out = ReadFile(saved);
    // total is the length of the order, 4, though two sections were written.
    EXPECT_EQ(PlainValue(out, "info", "total"), "4");
    EXPECT_EQ(PlainValue(out, "d0000", "user"), "spk2");
    EXPECT_EQ(PlainValue(out, "d0001", "pass"), stored);
    EXPECT_EQ(PlainValue(out, "d0001", "site"), "\xe5\xa4\xa7\xe5\xbb\xb3");
    EXPECT_EQ(PlainValue(out, "d0002", "used"), "<no section>") << "writing stops at an index of 256 or more";
    // Pins the order of the keys and the defaults of those the loaded file did not set, such as
    // voice=1 and vSpkVol=32.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[d0001\\]\nused=1\nenable=1\nsipreg=1\nvoice=1\nbSpkVol=0\nvSpkVol=32\n"
                                                   "switch=0\nsw_onoff=0\nuser=spk1\npass=\\S+\nsite=\\S+\nsid=ABCDE\n"
                                                   "sipaddr=10.0.0.5:5060\nuuid_open=00112233")));
}

TEST_F(FilesTest, GroupFileMembershipByZid) {
    Speaker(0).Used = true;
    Speaker(0).Zid = "ABCDE";
    Speaker(0).User = "spk1";
    Speaker(0).Site = u"Hall";
    Speaker(3).Used = true;
    Speaker(3).Zid = "ABCDE";
    const std::string file = Path("cfg_group.ini");
    // The lines hold Zid, user and site. One without commas and one whose Zid no speaker has are
    // passed over; the Zid alone is enough to match.
    WriteFile(file,
              "[group_0003]\ngroup_name=Yard\ntotal_user=3\nsid_0000=ABCDE,spk1,Hall\nsid_0001=short\n"
              "sid_0002=NOBODY,x,y\n[group_0031]\ntotal_user=1\nsid_0000=ABCDE,,,\n");
    group_cfg_load(*tables_, file);
    EXPECT_EQ(tables_->Group(3).Name, u"Yard");
    // Bit 3 and bit 31 give 0x80000008. The literal is unsigned because a signed 1 has no room for
    // bit 31.
    EXPECT_EQ(Speaker(0).GroupMask, (1u << 3) | (1u << 31));
    EXPECT_EQ(Speaker(3).GroupMask, 0u) << "only the lower index";
    EXPECT_FALSE(group_cfg_save(*tables_, file, 32));
    EXPECT_TRUE(group_cfg_save(*tables_, file, 31));
    const std::string text = ReadFile(file);
    EXPECT_EQ(PlainValue(text, "group_0031", "total_user"), "1");
    // User and site come from the speaker's record; the line that was loaded had both empty.
    EXPECT_EQ(PlainValue(text, "group_0031", "sid_0000"), "ABCDE,spk1,Hall");
}

TEST_F(FilesTest, ListFilesReadBoundedAndWriteInRowOrder) {
    const std::string playlists = Path("cfg_playlist.ini");
    WriteFile(playlists,
              "[info]\ntotal_list=2\n"
              "[list_0000]\nuuid=00112233-4455-6677-8899-aabbccddeeff\nenable=1\ncall_priority=1\ntab_page=3\n"
              "playmode=4\nlast_play=2\nlist_name=Morning\ngain=75\nPlaySource=1\nstart_date=01,2024/03/01\n"
              "end_time=10,17:30:05\nweekly=0111110\ngroup=00000000000000000000000000000001\nRptWaitMode=period\n"
              "RepeatEnable=1\ntotal_song=6\nsong_0000=1,/music/a.wav\nsong_0002=0,/music/b.wav\nsong_0003=1,\n"
              "song_0004=nocomma\nsong_0005=12,/music/c.wav\n"
              "[list_0001]\nuuid=bad\nRptWaitMode=Period\n");
    playlist_cfg_load(*tables_, playlists);
    // Playlist records begin at 16, after the 16 quick lists, so list_0000 lands in 16 and
    // list_0001 in 17.
    ListRecord& first = List(16);
    ASSERT_TRUE(first.Loaded);
    EXPECT_EQ(first.Name, u"Morning");
    EXPECT_TRUE(first.Enable);
    EXPECT_TRUE(first.Player.CallPriority);
    EXPECT_TRUE(first.Player.LiveInput);
    EXPECT_EQ(first.TabPage, 3);
    EXPECT_EQ(first.Player.Gain.Volume, 75);
    EXPECT_EQ(first.CurrentSong, 2);
    // The two digits before the comma are flags, Second and then Active: 01 is active without
    // Second, while the 10 of end_time sets Second.
    EXPECT_TRUE(first.StartDate.Active);
    EXPECT_FALSE(first.StartDate.Second);
    EXPECT_EQ(first.StartDate.Month, 3);
    EXPECT_TRUE(first.EndTime.Second);
    EXPECT_EQ(first.EndTime.Seconds, 5);
    EXPECT_TRUE(first.Weekly[1]);
    EXPECT_FALSE(first.Weekly[0]);
    // The string has one digit a group with group 0 on the left, so the 1 in last place is bit 31.
    EXPECT_EQ(first.GroupMask, 1u << 31);
    EXPECT_EQ(first.Repeat.WaitMode, 1) << "only \"Period\" exactly is Period";
    EXPECT_TRUE(first.Repeat.Enable);
    // total_song says 6, but song_0001 is missing, song_0003 has no path and song_0004 no comma.
    // The other three close up into places 0 to 2. In the 12 before the last path, 1 is the enable
    // flag and 2 the error.
    EXPECT_EQ(first.TotalSongs, 3);
    EXPECT_EQ(first.Songs[0].Path, u"/music/a.wav");
    EXPECT_FALSE(first.Songs[1].Enable);
    EXPECT_EQ(first.Songs[2].Path, u"/music/c.wav");
    EXPECT_EQ(first.Songs[2].Error, 2);
    EXPECT_FALSE(List(17).Id.IsNull()) << "an unreadable UUID gets a new one";
    EXPECT_EQ(List(17).Repeat.WaitMode, 0);
    EXPECT_EQ(tables_->Rows().PlaylistRows(3), (std::vector<int>{16}));

    std::string quick = "[info]\ntotal_list=20\n";
    for (int n = 0; n < 20; ++n) quick += "[qlist_" + std::string(n < 10 ? "000" : "00") + std::to_string(n) + "]\nenable=1\n";
    WriteFile(Path("cfg_quicklist.ini"), quick);
    quicklist_cfg_load(*tables_, Path("cfg_quicklist.ini"));
    // 20 sections are offered but 16 taken; a 17th would land on record 16, the first playlist.
    EXPECT_EQ(tables_->Rows().QuickRows().size(), 16u);
    EXPECT_FALSE(List(0).Enable) << "quick lists start disabled";

    // Leaves songs in places 0, 4 and 9 with gaps between them. The save has to close the gaps but
    // keep the order, so the file gets a, d and c as song_0000 to song_0002.
    first.Songs[1].Used = false;
    first.Songs[9] = first.Songs[2];
    first.Songs[9].Index = 9;
    first.Songs[2].Used = false;
    first.Songs[4].Used = true;
    first.Songs[4].Enable = true;
    first.Songs[4].Path = u"/music/d.wav";
    // Playlist 17 is written as list_0000 and 16 as list_0001. 300 is no record and, unlike in the
    // speaker file, is not counted in the total.
    const int order[] = {17, 16, 300};
    const std::string saved = Path("saved.ini");
    playlist_cfg_save(*tables_, saved, order);
    const std::string text = ReadFile(saved);
    EXPECT_EQ(PlainValue(text, "info", "total_list"), "2");
    EXPECT_EQ(PlainValue(text, "list_0001", "list_name"), "Morning");
    EXPECT_EQ(PlainValue(text, "list_0001", "song_0000"), "1,/music/a.wav");
    EXPECT_EQ(PlainValue(text, "list_0001", "song_0001"), "1,/music/d.wav");
    // The error 2 this song was read with is not saved: 12 went in and 1 comes out.
    EXPECT_EQ(PlainValue(text, "list_0001", "song_0002"), "1,/music/c.wav");
    EXPECT_EQ(PlainValue(text, "list_0001", "total_song"), "3");
    EXPECT_EQ(PlainValue(text, "list_0001", "RptWaitMode"), "Interval");
    EXPECT_EQ(PlainValue(text, "list_0001", "start_date"), "01,2024/03/01");
    EXPECT_EQ(PlainValue(text, "list_0001", "group"), "00000000000000000000000000000001");
    EXPECT_EQ(PlainValue(text, "list_0001", "cueSound"), "<no key>");

    // What was written reads back the same.
    MusicTables& again = *tables_;
    again.ListTableInit();
    playlist_cfg_load(again, saved);
    // Morning was record 16 before; it was saved second and so returns as 17.
    EXPECT_EQ(List(17).Name, u"Morning");
    EXPECT_EQ(List(17).Songs[1].Path, u"/music/d.wav");
}

TEST_F(FilesTest, TrafficLogsSwitchesHoursLimitsAndMasking) {
    const ProgramPaths paths = program_paths(temp_.path(), "sonvira");
    program_folders_init(paths);
    TrafficLogs logs(paths, clock_);
    logs.LoadSwitches();
    const std::string settings = ReadFile(paths.SettingsFile);
    for (const char* key : {"event", "sip", "rtp", "wavfile"}) EXPECT_EQ(PlainValue(settings, "LogFile", key), "0") << key;
    const Ipv4Address peer = Address("10.0.0.5", 5070);
    logs.SipSent(peer, "nothing while off");
    EXPECT_TRUE(std::filesystem::is_empty(paths.SipLogFolder));

    platform::IniFile(paths.SettingsFile).WriteString("LogFile", "sip", "1");
    // A changed switch is picked up by rotation, not at once: up to four calls may pass before the
    // sip one is read again.
    for (int i = 0; i < 4 && !logs.SipOn(); ++i) logs.RotateSwitch();
    ASSERT_TRUE(logs.SipOn()) << "within four rotations";
    // One second before the hour, so that the 1000 ms added below carry the second message into
    // the 15:00 file. The 42 ms print as 0042.
    clock_.SetLocal(LocalTime(2024, 3, 6, 14, 59, 59, 42));
    logs.SipSent(peer, "REGISTER sip:x SIP/2.0\r\nAuthorization: Digest username=\"a\",response=\"0123abcd\"\r\n");
    clock_.AdvanceMs(1000);
    logs.SipReceived(peer, "SIP/2.0 200 OK\r\n");
    const std::string first = ReadFile(paths.SipLogFolder + "sip_2024_0306_1400.txt");
    const std::string second = ReadFile(paths.SipLogFolder + "sip_2024_0306_1500.txt");
    EXPECT_EQ(first.rfind("\r\n--- >> 10.0.0.5:5070 --- 14:59:59.0042\r\nREGISTER", 0), 0u) << first;
    EXPECT_NE(first.find("response=\"********\""), std::string::npos);
    EXPECT_EQ(first.find("0123abcd"), std::string::npos);
    EXPECT_EQ(second.rfind("\r\n--- << 10.0.0.5:5070 --- 15:00:00.0042\r\nSIP/2.0 200 OK", 0), 0u) << second;

    // A full hour's file takes no more; files older than KeepDays go when a new hour begins.
    platform::IniFile(paths.SettingsFile).WriteString("LogFile", "MaxFileMB", "1");
    platform::IniFile(paths.SettingsFile).WriteString("LogFile", "KeepDays", "2");
    logs.LoadSwitches();
    platform::IniFile(paths.SettingsFile).WriteString("LogFile", "sip", "1");
    logs.LoadSwitches();
    const std::string big(300 * 1024, 'x');
    // Five messages of 300 KB are 1500 KB against a limit of 1 MB: three fit, and a fourth would
    // make 1200 KB. The bound of 1100 KB leaves room for the heading lines and the limit notice.
    for (int i = 0; i < 5; ++i) logs.SipSent(peer, big);
    EXPECT_LT(std::filesystem::file_size(paths.SipLogFolder + "sip_2024_0306_1500.txt"), 1100u * 1024);
    EXPECT_NE(ReadFile(paths.SipLogFolder + "sip_2024_0306_1500.txt").find("log file limit reached"), std::string::npos);
    const std::string old = paths.SipLogFolder + "sip_2024_0301_0900.txt";
    WriteFile(old, "old");
    // Sets the file's times three days back by the test clock, past the two days of KeepDays.
    const timespec times[2] = {{clock_.WallNs() / 1000000000 - 3 * 86400, 0}, {clock_.WallNs() / 1000000000 - 3 * 86400, 0}};
    ::utimensat(AT_FDCWD, old.c_str(), times, 0);
    clock_.AdvanceMs(3600 * 1000);
    logs.SipSent(peer, "next hour");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(paths.SipLogFolder + "sip_2024_0306_1400.txt"));
}

TEST_F(FilesTest, RtpSummaryEveryFifthCallForChangedSpeakers) {
    const ProgramPaths paths = program_paths(temp_.path(), "sonvira");
    program_folders_init(paths);
    WriteFile(paths.SettingsFile, "[LogFile]\nrtp=1\n");
    TrafficLogs logs(paths, clock_);
    logs.LoadSwitches();
    // The speakers are filled in the order 5, 2, 9, but the log lists them by index; 9 is not
    // enabled and must be missing from it.
    for (const int n : {5, 2, 9}) {
        Speaker(n).Used = true;
        Speaker(n).Enable = n != 9;
        Speaker(n).Zid = ("SPK0" + std::to_string(n)).c_str();
        Speaker(n).RtpSent = 100 + static_cast<std::uint32_t>(n);
        Speaker(n).RtpReceived = 7;
    }
    for (int i = 0; i < 4; ++i) logs.TrafficCountersShow(*tables_);
    EXPECT_TRUE(std::filesystem::is_empty(paths.RtpLogFolder));
    logs.TrafficCountersShow(*tables_);
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(paths.RtpLogFolder)) text += ReadFile(entry.path());
    // regex_match has to cover the whole text, so a line for speaker 9 would fail it. Speaker 2
    // shows 100 + 2 = 102 and speaker 5 shows 105.
    EXPECT_TRUE(std::regex_match(text, std::regex("\r\n---  10:00:00.0000 --- \r\n\\[SPK02\\]rx=7,tx=102.\r\n"
                                                  "\\[SPK05\\]rx=7,tx=105.\r\n\r\n")))
        << text;
    // These five calls reach the next writing point, but the counters are those of the last
    // record, so not even a heading is added.
    for (int i = 0; i < 5; ++i) logs.TrafficCountersShow(*tables_);
    std::string after;
    for (const auto& entry : std::filesystem::directory_iterator(paths.RtpLogFolder)) after += ReadFile(entry.path());
    EXPECT_EQ(after, text) << "nothing changed: no record";
}

}  // namespace
}  // namespace sonvira::test
