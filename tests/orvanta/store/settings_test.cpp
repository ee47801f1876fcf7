// "history.ini" as one settings record: every default, what the writers put into the
// file (read back as plain text), the microphone table, the earthquake alarm list and the
// restore of an import.
#include "orvanta/store/history_settings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "orvanta/store/import_restore.h"
#include "orvanta/store/microphone_settings.h"
#include "platform/files.h"
#include "store_fixture.h"

namespace orvanta::test {
namespace {

// Checks the settings layer over "history.ini" from both sides: text written by hand is loaded
// into a HistorySettings record, and what the writers produce is compared as raw text. IniPath,
// IniText and Load work on the same file in the test's folder, and Load reads it again at each
// call, so a change shows up at once. The record then feeds the shared SNTP settings and the
// microphone table, which the tests query separately. The last tests use real folders and files,
// for the alarm list and for the import that replaces the database and the settings together.
class SettingsTest : public ProgramFolderTest {
protected:
    std::string IniPath() const { return folder_ + "history.ini"; }
    std::string IniText() const { return ReadFileBytes(IniPath()); }
    // languageIndex selects the language of the default slot names, 0 giving "ShortBroadcasting12"
    // and 1 giving "快播3". It does not set the Language field, which comes from the file.
    HistorySettings Load(std::int32_t languageIndex = 0) const {
        return LoadHistorySettings(HistoryFile(folder_), folder_, languageIndex);
    }
};

// A missing file is not the same as an empty one: the earthquake path stays empty and its days
// stay off here, whereas an existing file without those keys gives the path "/CWB/EQ/ALARM" and
// all seven days on.
TEST_F(SettingsTest, WithoutTheFileTheStartUpKeepsItsInitialValues) {
    const HistorySettings s = Load(1);
    EXPECT_FALSE(s.FileExists);
    EXPECT_EQ(s.Language, 0);
    EXPECT_FALSE(s.Log);
    EXPECT_EQ(s.LoginUserId, "");
    EXPECT_FALSE(s.AutoLogin);
    EXPECT_TRUE(s.MicrophoneVolumes.empty());
    EXPECT_EQ(s.QuickSlotNames[2], "快播3");
    EXPECT_EQ(s.QuickSlots[2].TargetType, 0);  // an empty slot, as the buttons treat it
    EXPECT_EQ(s.Earthquake.Path, "");
    EXPECT_FALSE(s.Earthquake.Active);
    EXPECT_FALSE(s.Earthquake.Day1);
    EXPECT_EQ(s.Earthquake.OnTime, "");
    EXPECT_EQ(s.Sntp.Server1, "pool.ntp.org");
    EXPECT_EQ(s.Sntp.Server2, "");
    EXPECT_TRUE(s.Sntp.Active);
    EXPECT_EQ(s.Sntp.Sync, 24);
    // Loading only reads: the defaults are not written back as a new file.
    EXPECT_FALSE(platform::FileExists(IniPath()));
}

TEST_F(SettingsTest, MissingKeysOfAnExistingFileReadAsTheirDefaults) {
    WriteWholeFile(IniPath(), "[SYSTEM]\n[EARTHQUAKE]\nSync=oops\n");
    const HistorySettings s = Load(0);
    EXPECT_TRUE(s.FileExists);
    EXPECT_EQ(s.Language, 0);
    EXPECT_FALSE(s.Log);
    EXPECT_EQ(s.LoginCertificate, "");
    EXPECT_EQ(s.DefaultMicrophoneSource, "");
    EXPECT_EQ(s.QuickSlotNames[11], "ShortBroadcasting12");
    // With the file present, a slot without a TARGETTYPE key reads as -1, not as the 0 it has when
    // there is no file.
    EXPECT_EQ(s.QuickSlots[0].TargetType, -1);
    EXPECT_EQ(s.QuickSlots[0].Target, "");
    EXPECT_EQ(s.DirectBroadcast.PromptMusic, "");
    EXPECT_TRUE(s.DirectBroadcastDevice.DefaultVolume);
    EXPECT_EQ(s.DirectBroadcastDevice.Volume, 35);
    EXPECT_TRUE(s.DirectBroadcast.PromptBeepTone);
    for (bool shown : s.ToolbarButtons) EXPECT_TRUE(shown);
    const EARTHQUAKE_WARNING& e = s.Earthquake;
    EXPECT_EQ(e.Path, "/CWB/EQ/ALARM");
    // The default sound file lies under the program folder handed to Load, so it moves with the
    // installation.
    EXPECT_EQ(e.AlarmFile, folder_ + "Music/Earthquake warning.wav");
    EXPECT_FALSE(e.Active);
    EXPECT_EQ(e.GroupID, "");
    EXPECT_TRUE(e.Day1 && e.Day2 && e.Day3 && e.Day4 && e.Day5 && e.Day6 && e.Day7);
    EXPECT_EQ(e.OnTime, "00:00:00");
    EXPECT_EQ(e.OffTime, "23:59:59");
    EXPECT_EQ(s.Sntp.Server1, "pool.ntp.org");
    EXPECT_TRUE(s.Sntp.Active);
    EXPECT_EQ(s.Sntp.Sync, 24);
}

TEST_F(SettingsTest, StoredValuesAreReadAndGroupPositionsBecomeGroupIds) {
    // Section and key names are found whatever their case: "[system]" and "language" serve as
    // "[SYSTEM]" and "Language". Their spelling counts, though, so DefaultMircophoneSource and
    // DircetBroadcastDevice have to stay exactly as they are here.
    WriteWholeFile(IniPath(),
                   "[system]\nlanguage=2\nLog=1\n[LOGIN]\nUSERID=op\nCertificate=b3BwdzE=\nAutoLogin=1\n"
                   "[DEVICE]\nDefaultMircophoneSource=USB Mic\n[ShortBroadcasting4]\nNAME=Hall\nTARGETTYPE=1\n"
                   "TARGET=01,03\n[DircetBroadcastDevice]\nVolume=60\nPromptBeepTone=0\n[Toolbar]\nButton3=0\n"
                   "[SNTP]\nServer1=127.0.0.1\nServer2=time.local\nActive=0\nSync=6\n");
    const HistorySettings s = Load();
    EXPECT_EQ(s.Language, 2);
    EXPECT_TRUE(s.Log);
    EXPECT_EQ(s.LoginUserId, "op");
    EXPECT_EQ(s.LoginCertificate, "b3BwdzE=");
    EXPECT_TRUE(s.AutoLogin);
    EXPECT_EQ(s.DefaultMicrophoneSource, "USB Mic");
    // The file numbers slots and buttons from 1 and the arrays from 0, so ShortBroadcasting4 lands
    // in element 3 and Button3 in element 2. Button4 has no key and therefore stays shown.
    EXPECT_EQ(s.QuickSlotNames[3], "Hall");
    EXPECT_EQ(s.QuickSlots[3].TargetType, 1);
    EXPECT_EQ(s.QuickSlots[3].Target, "01,03");
    EXPECT_EQ(s.DirectBroadcastDevice.Volume, 60);
    EXPECT_FALSE(s.DirectBroadcastDevice.PromptBeepTone);
    EXPECT_FALSE(s.ToolbarButtons[2]);
    EXPECT_TRUE(s.ToolbarButtons[3]);
    SharedSntpSettings sntp;
    LoadSntpSettings(s, sntp);
    EXPECT_EQ(sntp.Get().Server1, "127.0.0.1");
    EXPECT_EQ(sntp.Get().Server2, "time.local");
    EXPECT_FALSE(sntp.Get().Active);
    EXPECT_EQ(sntp.Get().Sync, 6);

    // The file holds a position counted from 0, the program an id counted from 1 and padded to two
    // digits: 2 becomes "03" and 15 becomes "16". Negative numbers and text that is no number mean
    // no group.
    const std::pair<const char*, const char*> groups[] = {
        {"-1", ""}, {"0", "01"}, {"2", "03"}, {"15", "16"}, {"abc", ""}, {"-5", ""}};
    for (const auto& [stored, id] : groups) {
        WriteWholeFile(IniPath(), std::string("[EARTHQUAKE]\nGroupID=") + stored + "\n");
        EXPECT_EQ(Load().Earthquake.GroupID, id) << stored;
    }
}

TEST_F(SettingsTest, WritersPutTheFileTableFormsIntoTheFile) {
    platform::IniFile ini = HistoryFile(folder_);
    ASSERT_TRUE(WriteLanguageSetting(ini, 1));
    ASSERT_TRUE(WriteLogSetting(ini, true));
    ASSERT_TRUE(WriteLoginUserId(ini, "admin"));
    ASSERT_TRUE(WriteAutoLogin(ini, true, "$aes256gcm$AAAA"));
    // Switching automatic login off blanks the certificate even though one is passed in, so the
    // file ends up with AutoLogin=0 and an empty Certificate.
    ASSERT_TRUE(WriteAutoLogin(ini, false, "$aes256gcm$AAAA"));
    ASSERT_TRUE(WriteDefaultMicrophoneSource(ini, "USB Mic"));
    ASSERT_TRUE(WriteMicrophoneVolume(ini, "USB Mic", 14));
    // Writers take the number used in the file, so 12 is the last slot, which the loaded record
    // holds in element 11.
    ASSERT_TRUE(WriteQuickSlotName(ini, 12, "Yard"));
    ASSERT_TRUE(WriteQuickSlotTarget(ini, 12, SHORT_DATA{0, "20001,20002"}));
    ASSERT_TRUE(WriteToolbarButton(ini, 10, false));
    // The Group page goes to [DircetBroadcast]; the section [DircetBroadcastDevice] read in the
    // test above is a separate one.
    ASSERT_TRUE(WriteDirectBroadcastSettings(ini, DirectBroadcastPage::Group,
                                             DIRECT_BROADCAST_SETTINGS{"/m/p.wav", "", false, 40, true}));
    EARTHQUAKE_WARNING w;
    w.Path = "/srv/eq";
    w.AlarmFile = "/m/alarm.wav";
    // Written as GroupID=2, the reverse of the conversion done when loading, and read back as "03"
    // further down.
    w.GroupID = "03";
    w.Active = true;
    w.Day1 = true;
    w.Day7 = true;
    w.OnTime = "22:00:00";
    w.OffTime = "06:00:00";
    ASSERT_TRUE(WriteEarthquakeSettings(ini, w));
    SharedSntpSettings shared;
    // Set before saving to show that the save keeps it: the settings passed in have an empty
    // LastSync, yet the shared copy still holds this time afterwards. It is not written to the
    // file.
    shared.SetLastSync("2024/03/01 10:00:00");
    ASSERT_TRUE(SaveSntpSettings(ini, shared, SNTP_SETTINGS{"127.0.0.1", "", 12, false, ""}));

    // Comparing the whole text also fixes the order of sections and keys and the blank line
    // between sections, and would reveal a key that nobody meant to write.
    EXPECT_EQ(IniText(),
              "[SYSTEM]\nLanguage=1\nLog=1\n\n"
              "[LOGIN]\nUSERID=admin\nAutoLogin=0\nCertificate=\n\n"
              "[DEVICE]\nDefaultMircophoneSource=USB Mic\n\n"
              "[MicrophoneVolume]\nUSB Mic=14\n\n"
              "[ShortBroadcasting12]\nNAME=Yard\nTARGETTYPE=0\nTARGET=20001,20002\n\n"
              "[Toolbar]\nButton10=0\n\n"
              "[DircetBroadcast]\nPromptMusic=/m/p.wav\nEndMusic=\nDefaultVolume=0\nVolume=40\nPromptBeepTone=1\n\n"
              "[EARTHQUAKE]\nPath=/srv/eq\nAlarmFile=/m/alarm.wav\nActive=1\nGroupID=2\nDay1=1\nDay2=0\nDay3=0\n"
              "Day4=0\nDay5=0\nDay6=0\nDay7=1\nOnTime=22:00:00\nOffTime=06:00:00\n\n"
              "[SNTP]\nServer1=127.0.0.1\nServer2=\nActive=0\nSync=12\n");
    const SNTP_SETTINGS sntp = shared.Get();
    EXPECT_EQ(sntp.Server1, "127.0.0.1");
    EXPECT_EQ(sntp.Sync, 12);
    EXPECT_FALSE(sntp.Active);
    EXPECT_EQ(sntp.LastSync, "2024/03/01 10:00:00");
    EXPECT_EQ(Load().Earthquake.GroupID, "03");

    // No group is stored as -1, which loads as an empty id again.
    w.GroupID = "";
    ASSERT_TRUE(WriteEarthquakeSettings(ini, w));
    EXPECT_NE(IniText().find("GroupID=-1\n"), std::string::npos);
}

TEST_F(SettingsTest, MicrophoneTableTakesTenEntriesAndFindsNamesBySubstring) {
    WriteWholeFile(IniPath(), "[MicrophoneVolume]\n"
                              "Microphone (USB Audio Device)=14\nLine In=oops\nDev2=2\nDev3=3\nDev4=4\nDev5=5\n"
                              "Dev6=6\nDev7=7\nDev8=8\nDev9=9\nEleventh=20\nTwelfth=1\n");
    const HistorySettings s = Load();
    // The record keeps all twelve lines; the limit of ten belongs to the table filled from it
    // below.
    ASSERT_EQ(s.MicrophoneVolumes.size(), 12u);
    MicrophoneInfoTable table;
    table.Load(s.MicrophoneVolumes);
    EXPECT_EQ(table.GetMicrophoneVolume("USB Audio"), 14);  // the reader's shorter name
    EXPECT_EQ(table.GetMicrophoneVolume("Line In"), 10);    // not a whole number in the file
    EXPECT_EQ(table.GetMicrophoneVolume("Dev9"), 9);
    EXPECT_EQ(table.GetMicrophoneVolume("Eleventh"), 10);   // beyond the tenth line
    // An empty string is part of every name, so a plain substring search would return the first
    // entry's 14. The table answers with its default of 10 instead.
    EXPECT_EQ(table.GetMicrophoneVolume(""), 10);
    table.SetMicrophoneVolume("Eleventh", 3);  // all ten taken: not kept
    EXPECT_EQ(table.GetMicrophoneVolume("Eleventh"), 10);
    // A shorter name changes the entry that contains it and leaves the full device name in place,
    // so no second entry appears.
    table.SetMicrophoneVolume("USB Audio", 18);
    EXPECT_EQ(table.Entries()[0].DeviceName, "Microphone (USB Audio Device)");
    EXPECT_EQ(table.Entries()[0].Volume, 18);

    // An empty table takes an unknown name into its first free entry; only a full one drops it.
    MicrophoneInfoTable fresh;
    fresh.SetMicrophoneVolume("Headset", 5);
    EXPECT_EQ(fresh.Entries()[0].DeviceName, "Headset");
    EXPECT_EQ(fresh.GetMicrophoneVolume("Headset"), 5);

    // Device lookup is stricter than the volume table: the whole name must match, including case.
    // Of two equal names the first index is returned, and -1 means not found.
    CaptureDeviceList devices;
    devices.Set({"Built-in Audio", "USB Mic", "USB Mic"});
    EXPECT_EQ(devices.FindCaptureDeviceIndex("USB Mic"), 1);
    EXPECT_EQ(devices.FindCaptureDeviceIndex("usb mic"), -1);
    EXPECT_EQ(devices.FindCaptureDeviceIndex(""), -1);
}

TEST_F(SettingsTest, AlarmFileNamesOfAnyFormAreRecordedWithoutBreakingTheFile) {
    platform::IniFile ini = HistoryFile(folder_);
    ASSERT_TRUE(WriteLanguageSetting(ini, 2));
    // Each name is used as a key, and most contain something an ini reader would take as syntax:
    // '=' ends a key, ';' starts a comment, brackets mark a section and leading blanks are
    // trimmed. "50%.xml" tests the escape character itself.
    const std::vector<std::string> names = {"20240301-0815.xml", "a=b.xml", "x]y.xml", ";c.xml",
                                            "  lead.xml", "[sec].xml", "50%.xml", "tab\t.xml"};
    ASSERT_TRUE(MarkEarthquakeAlarmsHandled(ini, names));
    const std::string text = IniText();
    // The line breaks in the search text tie the match to a complete line. Escapes are the
    // character's hex code after a percent sign, so '=' (0x3D) becomes %3D.
    EXPECT_NE(text.find("\n20240301-0815.xml=1\n"), std::string::npos);  // a plain name stays as it is
    EXPECT_NE(text.find("\na%3Db.xml=1\n"), std::string::npos);
    EXPECT_NE(text.find("\n%20%20lead.xml=1\n"), std::string::npos);
    const platform::IniDocument doc = ini.Read();
    for (const std::string& name : names) EXPECT_TRUE(IsEarthquakeAlarmHandled(doc, name)) << name;
    // "a" and "lead.xml" are the keys that would result if "a=b.xml" and "  lead.xml" were stored
    // without escaping.
    EXPECT_FALSE(IsEarthquakeAlarmHandled(doc, "a"));
    EXPECT_FALSE(IsEarthquakeAlarmHandled(doc, "lead.xml"));
    // Equal counts show that no two names fell together under one key and that none was split in
    // two.
    EXPECT_EQ(doc.ReadSection("EARTHQUAKE_LIST").size(), names.size());
    EXPECT_EQ(doc.ReadInteger("SYSTEM", "Language", 0), 2);  // the rest of the file is intact

    WriteWholeFile(IniPath(), "[EARTHQUAKE_LIST]\nold.xml=0\nodd.xml=x\n");
    // The earlier document was read before the file was replaced, so a new read is needed to see
    // these entries.
    const platform::IniDocument older = ini.Read();
    EXPECT_FALSE(IsEarthquakeAlarmHandled(older, "old.xml"));  // 0 or a non-number counts as new
    EXPECT_FALSE(IsEarthquakeAlarmHandled(older, "odd.xml"));
}

TEST_F(SettingsTest, AlarmFolderCheckRecordsTheFilesAlreadyThere) {
    const std::string alarms = root_ + "/alarms";
    ASSERT_EQ(::mkdir(alarms.c_str(), 0755), 0);
    WriteWholeFile(alarms + "/a.xml", "");
    WriteWholeFile(alarms + "/B.XML", "");
    WriteWholeFile(alarms + "/c.txt", "");
    ASSERT_EQ(::mkdir((alarms + "/d.xml").c_str(), 0755), 0);
    // The extension matches in either case, while c.txt and the folder d.xml are left out. The
    // order is by byte value, which puts 'B' before 'a'.
    EXPECT_EQ(ListEarthquakeAlarmFiles(alarms), (std::vector<std::string>{"B.XML", "a.xml"}));
    EXPECT_EQ(ListEarthquakeAlarmFiles(root_ + "/none"), std::nullopt) << "a folder not read is no empty folder";

    SharedEarthquakeWarning warning;
    EARTHQUAKE_WARNING w;
    w.Path = alarms;
    warning.Set(w);
    platform::IniFile ini = HistoryFile(folder_);
    // Takes the folder from the shared warning, stores whether it could be read in Presence, and
    // records the files found as handled, so they do not count as new alarms.
    EXPECT_TRUE(ShowEarthquakeAlarmPresence(warning, ini));
    EXPECT_TRUE(warning.Get().Presence);
    EXPECT_EQ(IniText(), "[EARTHQUAKE_LIST]\nB.XML=1\na.xml=1\n");

    w.Path = root_ + "/absent";
    warning.Set(w);
    EXPECT_TRUE(warning.Get().Presence);  // only the check sets it
    EXPECT_FALSE(ShowEarthquakeAlarmPresence(warning, ini));
    EXPECT_FALSE(warning.Get().Presence);
    // A folder that cannot be read leaves the recorded list alone, so its files are still known
    // when it comes back.
    EXPECT_EQ(IniText(), "[EARTHQUAKE_LIST]\nB.XML=1\na.xml=1\n");
}

TEST_F(SettingsTest, PendingImportReplacesBothFilesAndRemovesTheBackupsOnlyAfterACopy) {
    CreateShippedDatabase();
    WriteWholeFile(folder_ + "history.ini", "[SYSTEM]\nLanguage=1\n");
    const std::string imported = root_ + "/imported.a";
    // The shipped database is moved aside and created again, which gives two separate files: only
    // the imported one gets the DMZ row, so finding that row later proves the replacement.
    ASSERT_EQ(::rename(DbFile().c_str(), imported.c_str()), 0);
    CreateShippedDatabase();
    Sqlite(imported, "INSERT INTO DMZ (HostAddr) VALUES ('10.1.1.1');");
    ASSERT_EQ(::rename(imported.c_str(), (folder_ + "Config.Backup").c_str()), 0);
    WriteWholeFile(folder_ + "history.backup", "[SYSTEM]\nLanguage=2\n");
    // A journal left from the old database must not survive the swap, because SQLite looks for one
    // beside the file when opening it and could roll old pages into the imported database.
    WriteWholeFile(DbFile() + "-journal", "stale");

    ConfigDatabase database(folder_);
    const ImportRestoreResult result = RestorePendingImport(database);
    EXPECT_TRUE(result.DatabaseRestored);
    EXPECT_TRUE(result.SettingsRestored);
    EXPECT_EQ(result.Error, "");
    EXPECT_EQ(Sql("SELECT HostAddr FROM DMZ"), "10.1.1.1");
    EXPECT_EQ(IniText(), "[SYSTEM]\nLanguage=2\n");
    EXPECT_FALSE(platform::FileExists(folder_ + "Config.Backup"));
    EXPECT_FALSE(platform::FileExists(folder_ + "history.backup"));
    EXPECT_FALSE(platform::FileExists(DbFile() + "-journal"));

    // Nothing pending: nothing happens.
    const ImportRestoreResult none = RestorePendingImport(database);
    EXPECT_FALSE(none.DatabaseRestored || none.SettingsRestored);

    // A copy that fails keeps its backup for the next start.
    WriteWholeFile(folder_ + "history.backup", "[SYSTEM]\nLanguage=1\n");
    // The file has to go first, since mkdir fails on a path that already exists.
    ASSERT_EQ(::unlink(IniPath().c_str()), 0);
    ASSERT_EQ(::mkdir(IniPath().c_str(), 0755), 0);  // a folder where the file should be
    const ImportRestoreResult failed = RestorePendingImport(database);
    EXPECT_FALSE(failed.SettingsRestored);
    EXPECT_NE(failed.Error, "");
    // The backup is now the only copy of the imported settings, so it may be deleted only after a
    // successful copy.
    EXPECT_TRUE(platform::FileExists(folder_ + "history.backup"));
}

}  // namespace
}  // namespace orvanta::test
