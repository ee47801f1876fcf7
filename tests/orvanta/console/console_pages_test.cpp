// The login's rights, the user page, the password change, the automatic login, the
// system options, export and import, and the input dialog, driven through the windows
// by their component names and read back with the sqlite3 shell and the ini file.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <filesystem>

#include "orvanta/console/console_fixture.h"
#include "orvanta/console/dialogs.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/store/credentials.h"

namespace orvanta {
namespace {

// Names that Enabled looks up: these commands are on for a login of either group and off while
// nobody is logged in. spSkinSpeedButton10, the toolbar's logout, is among them, so the first test
// can click it as op1.
constexpr const char* kOperatorCommands[] = {"N4",  "N9",  "N15", "N20", "N36", "spSkinSpeedButton6",
                                             "spSkinSpeedButton8", "spSkinSpeedButton10"};
// These are on for an account of group 0 and stay off for op1, whose group is 1. A command must
// stand in one of the two lists, not both, because ExpectRights compares them with separate
// expectations.
constexpr const char* kAdministratorCommands[] = {
    "N5",  "N43", "N10", "N40", "N41", "N11", "N14", "N16", "N38", "PBX1", "N37", "ATA1", "N57", "N58",
    "N45", "N39", "N46", "N28", "N18", "N19", "N26", "N27", "spSkinSpeedButton1", "spSkinSpeedButton3",
    "spSkinSpeedButton5", "spSkinSpeedButton7", "spSkinSpeedButton9", "spSkinSpeedButton11",
    "spSkinSpeedButton12"};

// Adds a plain user to the base fixture's administrator and offers lookups that go through form_
// at each call, so they keep working after a test has replaced the window.
class ConsolePagesTest : public test::MainFormTest {
protected:
    // The base must run first: its schema upgrades prepare the database that the insert writes to.
    // No window is open yet, so a test that starts one finds op1 already stored, with group 1 and
    // state 'true'.
    void SetUp() override {
        MainFormTest::SetUp();
        Sql("insert into SysUserInfo values('op1', 'Operator', '" + test::CheapHash("pw1") + "', 1, 'true', '')");
    }
    bool Enabled(const char* name) {
        QObject* command = form_->findChild<QObject*>(name);
        EXPECT_NE(command, nullptr) << name;
        // A QMenu is a QWidget too, so it has to be tried before the widget cast below. What the
        // menu bar shows as enabled or greyed is the menu's action, not the popup widget itself.
        if (auto* menu = qobject_cast<QMenu*>(command)) return menu->menuAction()->isEnabled();
        // QAction is no QWidget, so the cast in the last line would give null for it.
        if (auto* action = qobject_cast<QAction*>(command)) return action->isEnabled();
        return qobject_cast<QWidget*>(command)->isEnabled();
    }
    // Uses EXPECT rather than ASSERT, so one run names each command with the wrong state; the text
    // in when tells which stage of the test it belongs to.
    void ExpectRights(bool operators, bool administrators, const char* when) {
        for (const char* name : kOperatorCommands) EXPECT_EQ(Enabled(name), operators) << name << " " << when;
        for (const char* name : kAdministratorCommands) {
            EXPECT_EQ(Enabled(name), administrators) << name << " " << when;
        }
    }
    // Opens the ini file anew at each call, so it sees what the program has written by then. The
    // fallback keeps an absent key apart from one stored empty, which matters where the
    // certificate is expected to be "".
    std::string History(const char* section, const char* key) {
        return platform::IniFile(folder_ + "history.ini").ReadString(section, key, "<missing>");
    }
    QTableWidget* Users() { return Child<QTableWidget>("spSkinStringGrid1"); }
    // Column 0 holds the account. When no row matches, the current cell stays where it was, so a
    // misspelt account makes the next button press act on the earlier selection.
    void SelectUser(const QString& account) {
        for (int row = 0; row < Users()->rowCount(); ++row) {
            if (Users()->item(row, 0)->text() == account) Users()->setCurrentCell(row, 0);
        }
    }
    // Pages reuse component names: typing goes into the page in front.
    void Type(const char* edit, const QString& text) {
        auto* field = CurrentPage()->findChild<QLineEdit*>(edit);
        // ASSERT_NE leaves just this helper when the field is absent; the calling test carries on
        // with the failure recorded.
        ASSERT_NE(field, nullptr) << edit;
        field->setText(text);
    }
};

TEST_F(ConsolePagesTest, TheLoginEnablesTheCommandsOfItsGroupAndTheLogoutDisablesThemAll) {
    Created();
    ExpectRights(false, false, "before any login");
    // N21, N23 and N8 belong to neither list: they are on before any login. N21 goes off once
    // somebody is logged in, while N59 needs an administrator.
    EXPECT_TRUE(Enabled("N21"));
    EXPECT_FALSE(Enabled("N59"));
    EXPECT_TRUE(Enabled("N23"));
    EXPECT_TRUE(Enabled("N8"));

    Login("op1", "pw1");
    ExpectRights(true, false, "as a user");
    EXPECT_FALSE(Enabled("N21"));
    EXPECT_FALSE(Enabled("N59"));

    Child<QToolButton>("spSkinSpeedButton10")->click();  // the toolbar's logout
    ExpectRights(false, false, "after the logout");
    EXPECT_EQ(CurrentPage()->objectName(), "LoginSheet");
    // The highest rowid is the newest log row, so this checks that the logout was the last thing
    // logged and that it still carries the name of the user who left.
    EXPECT_EQ(Sql("select UserName, ContentText from SystemLogs order by rowid desc limit 1"),
              "op1|Logout Successful.");

    Login("admin", "secret");
    ExpectRights(true, true, "as an administrator");
    EXPECT_TRUE(Enabled("N59"));
    // Each page command brings its page to the front, also those whose page comes later.
    Child<QAction>("N10")->trigger();
    EXPECT_EQ(CurrentPage()->objectName(), "SysUserInfoSheet");
    Child<QToolButton>("spSkinSpeedButton5")->click();
    EXPECT_EQ(CurrentPage()->objectName(), "PlanDaySheet");
    Child<QAction>("N36")->trigger();
    EXPECT_EQ(CurrentPage()->objectName(), "StationMonitorSheet");
    EXPECT_FALSE(Child<QMenu>("N12")->menuAction()->isVisible());
}

TEST_F(ConsolePagesTest, EnterLogsInAndRepeatedFailuresAreSlowedDown) {
    // The clock is a plain number captured by reference, so the test moves time by adding to it
    // and does not sleep.
    std::int64_t now = 1000000;
    // The throttle's clock is the test's.
    RunTimeOptions options = Options();
    options.NowMs = [&now] { return now; };
    // Does by hand what Form() does, because Form() would take unchanged Options(). The window
    // still goes into form_, where Child, Login and TearDown look for it.
    form_ = std::make_unique<TMainForm>(std::move(options), boxes_);
    ASSERT_EQ(form_->FormCreate({}), CreationEnd::Completed);

    // Three wrong passwords in a row get the ordinary message, and each leaves a row in the log.
    // The wait starts with the third.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Login("admin", "wrong");
        EXPECT_EQ(boxes_.Last(), "Login Failed.Please check your User ID and Password.");
    }
    EXPECT_EQ(Sql("select count(*) from SystemLogs where ContentText='Login Failed.User ID: admin'"), "3");
    // The right password, but within the wait: not even looked up.
    Login("admin", "secret");
    EXPECT_EQ(boxes_.Last(), "Too many failed logins. Please try again in 5 seconds.");
    // Level -1 means nobody is logged in; 0, expected at the end of this test, is an
    // administrator.
    EXPECT_EQ(form_->Control().Parts().Operator.GetUserLevel(), -1);
    // Worked through: the first wait runs from 1000000 to 1005000. A wrong password at 1005000
    // starts one of 10 seconds, to 1015000. At 1010000 the right password is still refused with 5
    // seconds left, and at 1015000 it is accepted.
    now += 5000;
    Login("admin", "wrong");
    now += 5000;
    Login("admin", "secret");
    EXPECT_EQ(boxes_.Last(), "Too many failed logins. Please try again in 5 seconds.") << "the wait doubled";
    now += 5000;
    // Enter in the password field logs in.
    Child<QLineEdit>("spSkinEdit1")->setText("admin");
    Child<QLineEdit>("spSkinPasswordEdit1")->setText("secret");
    emit Child<QLineEdit>("spSkinPasswordEdit1")->returnPressed();
    EXPECT_EQ(form_->Control().Parts().Operator.GetUserLevel(), 0);
}

TEST_F(ConsolePagesTest, TheUserPageAddsModifiesAndDeletesAccountsButKeepsAnAdministrator) {
    TMainForm& form = LoggedIn();
    form.ShowSheet("SysUserInfoSheet");
    // The rows are admin and op1 in that order, so row 1 is op1 and its group 1 is shown as
    // "Users".
    ASSERT_EQ(Users()->rowCount(), 2);
    EXPECT_EQ(Users()->item(1, 2)->text(), "Users");

    Press("spSkinButton6");  // Add
    Type("spSkinEdit2", "op2");
    Type("spSkinEdit3", "Second");
    Type("spSkinEdit4", "pw2");
    Child<QComboBox>("spSkinComboBox2")->setCurrentIndex(1);
    Press("spSkinButton7");  // Save
    EXPECT_EQ(boxes_.Last(), "Successfully created.");
    EXPECT_EQ(Sql("select UserName, UserGroup, UseState from SysUserInfo where UserID='op2'"), "Second|1|true");
    // Kept for the modification below: the same hash must still be there after a save without a
    // new password. Comparing the stored text is stricter than verifying "pw2" again, which a
    // fresh hash of the same password would pass as well.
    const std::string stored = Sql("select UserPassword from SysUserInfo where UserID='op2'");
    EXPECT_TRUE(IsPasswordHash(stored)) << stored;
    EXPECT_TRUE(VerifyPassword("pw2", stored).Matches);

    // Modify without retyping the password keeps it; the field shows a fixed mask, not
    // the stored hash.
    SelectUser("op2");
    auto* password = Child<QLineEdit>("spSkinEdit4");
    EXPECT_EQ(password->text(), "********");
    Press("spSkinButton11");
    Type("spSkinEdit5", "night shift");
    Press("spSkinButton7");
    EXPECT_EQ(boxes_.Last(), "Successfully modified.");
    EXPECT_EQ(Sql("select UserPassword, NoteText from SysUserInfo where UserID='op2'"), stored + "|night shift");
    // A password typed like the mask is a new password all the same.
    SelectUser("op2");
    Press("spSkinButton11");
    password->clear();
    // Key events mark the field as edited by the user and emit textEdited; setText does neither.
    // The text is the same as the mask, so comparing texts could not tell this new password from
    // an untouched field.
    QTest::keyClicks(password, "********");
    Press("spSkinButton7");
    EXPECT_TRUE(VerifyPassword("********", Sql("select UserPassword from SysUserInfo where UserID='op2'")).Matches);

    // Neither the last administrator nor the logged-in account loses its rights.
    SelectUser("admin");
    Press("spSkinButton11");
    // Index 1 would move admin to the user group. Admin is at this point both the logged-in
    // account and the sole administrator, and the message shows that the logged-in rule is
    // reported first.
    Child<QComboBox>("spSkinComboBox2")->setCurrentIndex(1);
    Press("spSkinButton7");
    EXPECT_EQ(boxes_.Last(), "The account that is logged in can not be deleted, disabled or demoted.");
    EXPECT_EQ(Sql("select UserGroup from SysUserInfo where UserID='admin'"), "0");
    EXPECT_TRUE(Child<QPushButton>("spSkinButton7")->isEnabled()) << "still modifying";
    Press("spSkinButton8");
    SelectUser("admin");
    // The question is asked and the fake answers yes, as answer is true by default, yet the row
    // must stay: confirming does not override the rule.
    Press("spSkinButton10");
    ASSERT_FALSE(boxes_.questions.empty());
    EXPECT_EQ(boxes_.questions.back(), "Please confirm you are deleting a Administrator.");
    EXPECT_EQ(Sql("select count(*) from SysUserInfo where UserID='admin'"), "1");

    // Another administrator, logged in as it: the first may go, the last may not.
    Sql("insert into SysUserInfo values('boss', 'Boss', '" + test::CheapHash("b") + "', 0, 'true', '')");
    // The account in use can not be deleted, so boss has to be the one logged in before admin can
    // go.
    form.N4Click();
    Login("boss", "b");
    form.ShowSheet("SysUserInfoSheet");
    SelectUser("admin");
    boxes_.answer = false;
    Press("spSkinButton10");
    EXPECT_EQ(Sql("select count(*) from SysUserInfo where UserID='admin'"), "1") << "No keeps it";
    boxes_.answer = true;
    SelectUser("admin");
    Press("spSkinButton10");
    EXPECT_EQ(boxes_.Last(), "Successfully deleted.");
    // With admin gone, boss is the last administrator as well as the logged-in account; again the
    // message about the login is the one shown.
    SelectUser("boss");
    Press("spSkinButton10");
    EXPECT_EQ(boxes_.Last(), "The account that is logged in can not be deleted, disabled or demoted.");
    Sql("update SysUserInfo set UseState='false' where UserID='op1'");
    SelectUser("op2");
    Press("spSkinButton10");  // a user goes without a question
    EXPECT_EQ(Sql("select UserID from SysUserInfo order by rowid"), "op1\nboss");

    // A last administrator that is not the logged-in account stays too.
    Sql("update SysUserInfo set UserGroup=0 where UserID='op1'");
    Sql("update SysUserInfo set UseState='true' where UserID='op1'");
    Sql("update SysUserInfo set UserGroup=1 where UserID='boss'");
    // The page is left and opened again after the direct SQL changes, so the next selection works
    // on the changed accounts.
    form.ShowSheet("EmptySheet");
    form.ShowSheet("SysUserInfoSheet");
    SelectUser("op1");
    Press("spSkinButton10");
    EXPECT_EQ(boxes_.Last(), "The last administrator can not be deleted, disabled or demoted.");
    EXPECT_EQ(Sql("select count(*) from SysUserInfo"), "2");
}

TEST_F(ConsolePagesTest, ThePasswordChangeRenewsTheAutomaticLoginsCertificate) {
    TMainForm& form = LoggedIn();
    form.N59Click();  // Auto Login on
    EXPECT_TRUE(Child<QAction>("N59")->isChecked());
    EXPECT_EQ(History("LOGIN", "AutoLogin"), "1");
    // A password hash can not be typed in as a login, so the certificate has to give back the
    // password itself; UnprotectSecret must return exactly what was entered at the login.
    EXPECT_EQ(UnprotectSecret(History("LOGIN", "Certificate")).Text, "secret");

    // The handlers are called directly, without showing the dialog modally, so each refused
    // attempt returns here and the next one continues in the same dialog.
    TChangePasswordDlg_Form& dialog = form.ChangePasswordDlg();
    dialog.FormShow();
    dialog.findChild<QLineEdit*>("spSkinPasswordEdit1")->setText("new1");
    dialog.findChild<QLineEdit*>("spSkinPasswordEdit2")->setText("new2");
    dialog.spSkinButton1Click();
    EXPECT_EQ(boxes_.Last(), "Passwords do not match.");
    // Two empty fields match each other, so the comparison alone would let them pass; the
    // emptiness has a refusal of its own.
    dialog.findChild<QLineEdit*>("spSkinPasswordEdit1")->clear();
    dialog.findChild<QLineEdit*>("spSkinPasswordEdit2")->clear();
    dialog.spSkinButton1Click();
    EXPECT_EQ(boxes_.Last(), "The new password is empty.");
    dialog.findChild<QLineEdit*>("spSkinPasswordEdit1")->setText("new1");
    dialog.findChild<QLineEdit*>("spSkinPasswordEdit2")->setText("new1");
    dialog.spSkinButton1Click();
    EXPECT_EQ(boxes_.Last(), "Your password was changed.");
    EXPECT_TRUE(VerifyPassword("new1", Sql("select UserPassword from SysUserInfo where UserID='admin'")).Matches);
    // Had the certificate kept "secret", the next start would try the old password against the new
    // hash and fail to log in.
    const std::string certificate = History("LOGIN", "Certificate");
    EXPECT_TRUE(IsProtectedSecret(certificate));
    EXPECT_EQ(UnprotectSecret(certificate).Text, "new1");

    // The next start logs in by itself with the new password.
    form_.reset();
    TMainForm& next = Created();
    // The automatic login comes as an event posted to the window. No event loop runs in the test,
    // so the event has to be delivered by hand before the level is read.
    QCoreApplication::sendPostedEvents(&next);
    EXPECT_EQ(next.Control().Parts().Operator.GetUserLevel(), 0);
    EXPECT_EQ(next.Control().Parts().Operator.GetLoginUserId(), "admin");

    next.N59Click();  // off: the credential goes
    EXPECT_EQ(History("LOGIN", "AutoLogin"), "0");
    EXPECT_EQ(History("LOGIN", "Certificate"), "");
    // A plain user gets neither the command nor its check mark.
    Child<QAction>("N4")->trigger();
    Login("op1", "pw1");
    EXPECT_FALSE(Enabled("N59"));
    EXPECT_FALSE(Child<QAction>("N59")->isChecked());
}

TEST_F(ConsolePagesTest, ExportAndImportRoundTripThroughTheBackupPair) {
    TMainForm& form = LoggedIn();
    const std::string exportFolder = root_ + "/export";
    std::filesystem::create_directories(exportFolder);
    // An empty folder is how the picker reports a cancel; the export must then write nothing.
    boxes_.folder.clear();
    form.N40Click();  // cancelled
    EXPECT_FALSE(std::filesystem::exists(exportFolder + "/config.backup"));

    boxes_.folder = QString::fromStdString(exportFolder);
    form.N40Click();
    EXPECT_EQ(boxes_.questions.back(), "Please select export Folder");
    EXPECT_EQ(boxes_.Last(), "Export completed.");
    EXPECT_EQ(boxes_.shown.back().Kind, MessageKind::Error);
    EXPECT_EQ(test::Sqlite(exportFolder + "/config.backup", "select UserID from SysUserInfo order by rowid"),
              "admin\nop1");
    EXPECT_TRUE(std::filesystem::exists(exportFolder + "/history.backup"));

    // What is imported waits for the next start; a file that is no configuration does not.
    const std::string importFolder = root_ + "/import";
    std::filesystem::create_directories(importFolder);
    boxes_.folder = QString::fromStdString(importFolder);
    form.N41Click();
    // The import goes through its checks in a fixed order: config.backup present, history.backup
    // present, then the content. The text file written next is therefore not rejected for its
    // content until the second file exists too.
    EXPECT_EQ(boxes_.Last(), "Could not find the config.backup file.Failed to import Data.");
    test::WriteWholeFile(importFolder + "/config.backup", "not a database, only text");
    form.N41Click();
    EXPECT_EQ(boxes_.Last(), "Could not find the history.backup file.Failed to import Data.");
    test::WriteWholeFile(importFolder + "/history.backup", "[SYSTEM]\nLanguage=1\n");
    form.N41Click();
    EXPECT_EQ(boxes_.Last(), "The config.backup file is not a configuration file.Failed to import Data.");
    // A refused import must leave nothing behind in the program folder, since a config.backup
    // lying there would be picked up by the next start.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "config.backup"));

    // Makes the copy differ from the live database: one account against two. Without that, the
    // checks before and after the restart could not show when the import takes effect.
    test::Sqlite(exportFolder + "/config.backup", "delete from SysUserInfo where UserID='op1'");
    // The text file from the refused attempt is still there, so the copy has to be allowed to
    // replace it.
    std::filesystem::copy_file(exportFolder + "/config.backup", importFolder + "/config.backup",
                               std::filesystem::copy_options::overwrite_existing);
    form.N41Click();
    EXPECT_EQ(boxes_.Last(), "Please restart the program to apply import data.");
    EXPECT_EQ(Sql("select count(*) from SysUserInfo"), "2") << "nothing changes before the restart";

    form_.reset();
    TMainForm& next = Created();
    EXPECT_EQ(Sql("select UserID from SysUserInfo"), "admin");
    // The language was read before the settings were restored; the next start shows it.
    EXPECT_EQ(next.Control().GetLanguageIndex(), 0);
    EXPECT_EQ(History("SYSTEM", "Language"), "1");
    // The backup is used up by the start that restores it; left in place it would undo later
    // changes at each following start.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "config.backup"));
}

TEST_F(ConsolePagesTest, TheToolbarOptionsHideButtonsAndCloseTheGaps) {
    TMainForm& form = Created();
    const auto x = [this](const char* name) { return Child<QToolButton>(name)->x(); };
    // Buttons stand 72 apart: the second place is at 72, the tenth at 9 * 72 = 648. With the first
    // one hidden, the rest move one place left, to 0 and 648 - 72 = 576.
    EXPECT_EQ(x("spSkinSpeedButton7"), 72);
    EXPECT_EQ(x("spSkinSpeedButton10"), 648);
    form.ShowSheet("SysParameterSheet");
    Child<QCheckBox>("spSkinCheckBox18")->click();  // Button1: "Setting"
    EXPECT_TRUE(Child<QToolButton>("spSkinSpeedButton1")->isHidden());
    EXPECT_EQ(x("spSkinSpeedButton7"), 0);
    EXPECT_EQ(x("spSkinSpeedButton10"), 576);
    EXPECT_EQ(History("Toolbar", "Button1"), "0");

    // The activation puts the stored state back and writes every key.
    Child<QCheckBox>("spSkinCheckBox18")->setChecked(true);
    form.FormActivate();
    EXPECT_TRUE(Child<QToolButton>("spSkinSpeedButton1")->isHidden());
    EXPECT_FALSE(Child<QCheckBox>("spSkinCheckBox18")->isChecked());
    // Button10 was not touched here, so its key comes from the activation, which writes shown
    // buttons as "1".
    EXPECT_EQ(History("Toolbar", "Button10"), "1");

    // The default microphone source.
    auto* sources = Child<QComboBox>("spSkinComboBox21");
    form.ShowSheet("EmptySheet");
    form.ShowSheet("SysParameterSheet");
    ASSERT_EQ(sources->count(), 1);
    sources->setCurrentIndex(0);
    // Changing the index in code does not emit activated, the signal for a choice made by the
    // operator, so the test sends it itself.
    emit sources->activated(0);
    // The key's spelling is the one the program stores under and must match letter for letter; a
    // corrected spelling here would read "<missing>".
    EXPECT_EQ(History("DEVICE", "DefaultMircophoneSource"), "Null Input");
    EXPECT_EQ(form.Control().Parts().Options.GetDefaultMicrophoneSource(), "Null Input");
}

TEST_F(ConsolePagesTest, ADefaultMicrophoneMissingFromTheDevicesIsShownAsStored) {
    // Written before Created(), because the settings are read during the start.
    test::WriteWholeFile(folder_ + "history.ini",
                         "[SNTP]\nActive=0\n[DEVICE]\nDefaultMircophoneSource=USB Headset (unplugged)\n");
    TMainForm& form = Created();
    form.ShowSheet("SysParameterSheet");
    auto* sources = Child<QComboBox>("spSkinComboBox21");
    // The stored device is not added to the list: the one entry is the real device, while the box
    // displays the stored name beside it.
    ASSERT_EQ(sources->count(), 1);
    EXPECT_EQ(sources->itemText(0), "Null Input");
    EXPECT_EQ(sources->currentText(), "USB Headset (unplugged)");
    EXPECT_EQ(History("DEVICE", "DefaultMircophoneSource"), "USB Headset (unplugged)") << "showing writes nothing";
    EXPECT_EQ(form.Control().Parts().Options.GetDefaultMicrophoneSource(), "USB Headset (unplugged)");
    // Picking a listed device still replaces it.
    sources->setCurrentIndex(0);
    emit sources->activated(0);
    EXPECT_EQ(sources->currentText(), "Null Input");
    EXPECT_EQ(History("DEVICE", "DefaultMircophoneSource"), "Null Input");
}

TEST_F(ConsolePagesTest, EachPickerOpensOnTheFolderOfWhatItPicks) {
    TMainForm& form = LoggedIn();
    const QString music = QString::fromStdString(folder_ + "Music");
    struct Case {
        const char* page;
        const char* edit;
        const char* enable;  // the button that opens the editor, if any
        QString folder;
    };
    // Fields that take a sound start in the Music folder; the tools page's field starts at the
    // root of the file system. Where the third column names a button, the field belongs to an
    // editor that must be opened first.
    const Case cases[] = {
        {"DirectBroadcastSheet", "spSkinEdit9", nullptr, music},
        {"DirectBroadcastSheet", "spSkinEdit30", nullptr, music},
        {"DirectBroadcastDeviceSheet", "spSkinEdit21", nullptr, music},
        {"PBXInfoSheet", "spSkinEdit24", "spSkinButton40", music},
        {"P2PSheet", "spSkinEdit52", "spSkinButton52", music},
        {"ATASheet", "spSkinEdit57", "spSkinButton58", music},
        {"PlanOneSheet", "spSkinEdit11", "spSkinButton23", music},
        {"PlanNowSheet", "spSkinEdit37", "spSkinButton35", music},
        {"ToolsSheet", "spSkinEdit22", nullptr, QDir::rootPath()},
    };
    for (const Case& c : cases) {
        form.ShowSheet(c.page);
        if (c.enable != nullptr) CurrentPage()->findChild<QPushButton*>(c.enable)->click();
        // A marker no picker would pass, so a double click that opens nothing fails here and does
        // not pass on the folder left by the previous case.
        boxes_.fileStart = "<not opened>";
        test::DoubleClick(CurrentPage()->findChild<QLineEdit*>(c.edit));
        EXPECT_EQ(boxes_.fileStart, c.folder) << c.page << "." << c.edit;
    }
    // Export and import: nothing says where, so the operator's home, not the working folder.
    for (void (TMainForm::*command)() : {&TMainForm::N40Click, &TMainForm::N41Click}) {
        // Cleared for each command, otherwise the import could pass on the folder that the export
        // had recorded.
        boxes_.folderStart.clear();
        (form.*command)();
        EXPECT_EQ(boxes_.folderStart, QDir::homePath());
    }
}

// The texts a page gives its picker, in each language: the sound files of the live pages
// (and every page that picks a sound), the conversion tool's target, the log's export and
// the configuration's export folder.
TEST_F(ConsolePagesTest, ThePickersTitlesAndFiltersFollowTheInterfaceLanguage) {
    // Gives the log page a row, so that its export has something to write.
    Sql("insert into BroadcastLog (BroadcastDateTime, BroadcastType, BroadcastTarget, FailureTarget) "
        "values ('2026/05/06 07:50:02', 'Weeky Schedule', '2001', '')");
    TMainForm& form = LoggedIn();
    const struct {
        int Stored;
        const char* Sound;
        // FakeBoxes joins title, filters, suffix and proposed name with "|". A trailing bar
        // therefore means that no name is proposed, and a leading one, as in Export, that the
        // title is empty.
        const char* SaveAs;
        const char* Export;
        const char* Folder;
    } cases[] = {
        {2, "wave files (*.wav);;MP3 files (*.mp3)", "Save file|Wave files (*.wav)|wav|", "|CSV files (*.csv)|csv|",
         "Please select export Folder"},
        {1, "WAV 音檔 (*.wav);;MP3 音檔 (*.mp3)", "儲存檔案|WAV 音檔 (*.wav)|wav|", "|CSV 檔案 (*.csv)|csv|",
         "請選擇匯出目錄"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stored);
        form.Control().Parts().Options.SelectLanguage(c.Stored);
        // Selecting the language changes the option; the window takes over the new texts here,
        // before the pages are shown and their pickers opened.
        form.ApplyLanguage();
        form.ShowSheet("DirectBroadcastDeviceSheet");
        test::DoubleClick(CurrentPage()->findChild<QLineEdit*>("spSkinEdit21"));
        EXPECT_EQ(boxes_.questions.back(), c.Sound);
        form.ShowSheet("ToolsSheet");
        test::DoubleClick(CurrentPage()->findChild<QLineEdit*>("spSkinEdit23"));
        EXPECT_EQ(boxes_.questions.back(), c.SaveAs);
        form.ShowSheet("BroadcastLogSheet");
        CurrentPage()->findChild<QPushButton*>("spSkinButton66")->click();
        EXPECT_EQ(boxes_.questions.back(), c.Export);
        form.N40Click();
        EXPECT_EQ(boxes_.questions.back(), c.Folder);
    }
}

// Qt's own dialogs, looked at from inside their modal loop and then cancelled.
TEST_F(ConsolePagesTest, TheRealPickersOpenWhereAskedAndSpeakTheChosenLanguage) {
    std::filesystem::create_directories(folder_ + "Music");
    TMainForm& form = Created();
    QtMessageBoxes real;
    struct Seen {
        QString folder;
        QString lookIn;
        QString fileName;
        QStringList columns;  // the list's titles
        QStringList buttons;
    };
    const auto look = [](Seen& seen) {
        // The picker blocks its caller, so the inspection is queued beforehand and runs in the
        // picker's own event loop. seen is held by reference and must outlive that call.
        QTimer::singleShot(0, [&seen] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr) << "Qt's own picker is shown";
            seen.folder = dialog->directory().absolutePath();
            // The widgets are found by the object names inside Qt's own dialog. A label that is
            // not found leaves its text empty, which then fails the comparison in the test.
            if (auto* label = dialog->findChild<QLabel*>("lookInLabel")) seen.lookIn = label->text();
            if (auto* label = dialog->findChild<QLabel*>("fileNameLabel")) seen.fileName = label->text();
            if (auto* list = dialog->findChild<QTreeView*>("treeView")) {
                for (int column = 0; column < list->model()->columnCount(); ++column) {
                    seen.columns << list->model()->headerData(column, Qt::Horizontal).toString();
                }
            }
            for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons()) seen.buttons << button->text();
            // Ends the modal loop; without it the Pick call would not return.
            dialog->reject();
        });
    };
    // The list's size and kind of each entry, once the picker has listed its folder.
    const auto list = [](QStringList& entries) {
        QTimer::singleShot(0, [&entries] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* tree = dialog->findChild<QTreeView*>("treeView");
            ASSERT_NE(tree, nullptr);
            const QAbstractItemModel& model = *tree->model();
            // Qt's file model lists a folder in the background. The loop waits for the four
            // entries, the folder "old" and three files, for at most 300 * 10 ms = 3 seconds, then
            // goes on with what is there.
            for (int waited = 0; model.rowCount(tree->rootIndex()) < 4 && waited < 300; ++waited) QTest::qWait(10);
            for (int row = 0; row < model.rowCount(tree->rootIndex()); ++row) {
                const auto cell = [&](int column) { return model.index(row, column, tree->rootIndex()).data().toString(); };
                entries << cell(0) + "|" + cell(1) + "|" + cell(2);
            }
            // The order of rows is not under test; sorting makes the list comparable with the
            // expected one.
            entries.sort();
            dialog->reject();
        });
    };
    const QString music = QString::fromStdString(folder_ + "Music/");
    std::filesystem::create_directories(folder_ + "Music/old");
    // resize sets the sizes without writing content. 48044 / 1024 = 46.918, shown as 46.92 KiB;
    // 100 and 0 stay in bytes. The file without a suffix shows the plain kind, and the folder has
    // no size.
    for (const auto& [name, bytes] : {std::pair{"bell.wav", 48044}, std::pair{"list.csv", 100}, std::pair{"readme", 0}}) {
        QFile file(music + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(bytes));
    }
    const QStringList english = {"Name", "Size", "Type", "Date Modified"};
    const QStringList chinese = {"名稱", "大小", "型態", "修改日期"};
    const QStringList englishEntries = {"bell.wav|46.92 KiB|WAV audio", "list.csv|100 bytes|CSV file", "old||Folder",
                                        "readme|0 bytes|File"};
    const QStringList chineseEntries = {"bell.wav|46.92 KiB|WAV 音檔", "list.csv|100 bytes|CSV 檔案", "old||資料夾",
                                        "readme|0 bytes|檔案"};
    for (const auto& [stored, lookIn, fileName, columns, buttons, entries] :
         {std::tuple{2, "Look in:", "File &name:", english, QStringList{"&Open", "Cancel"}, englishEntries},
          std::tuple{1, "尋找於：", "檔名(&N)：", chinese, QStringList{"開啟", "取消"}, chineseEntries}}) {
        SCOPED_TRACE(stored);
        form.Control().Parts().Options.SelectLanguage(stored);
        form.ApplyLanguage();
        Seen seen;
        look(seen);
        EXPECT_EQ(PickSoundFile(real, &form, form.Control().Parts().Records), "") << "cancelled";
        EXPECT_EQ(seen.folder, QString::fromStdString(folder_ + "Music"));
        EXPECT_EQ(seen.lookIn, QString::fromUtf8(lookIn));
        EXPECT_EQ(seen.fileName, QString::fromUtf8(fileName));
        EXPECT_EQ(seen.columns, columns);
        EXPECT_EQ(seen.buttons, buttons);

        QStringList listed;
        list(listed);
        // The filter lets every name through, so the list also shows the entries that are not
        // sounds.
        EXPECT_EQ(real.PickFile(&form, "(*)", music), "");
        EXPECT_EQ(listed.join("; ").toStdString(), entries.join("; ").toStdString()) << "name|size|kind";

        // columns and buttons are appended to, so what the previous picker left has to go first.
        seen = {};
        look(seen);
        EXPECT_EQ(real.PickFolder(&form, "Export", QString::fromStdString(folder_ + "no such folder")), "");
        EXPECT_EQ(seen.folder, QDir::homePath()) << "a folder that is not there opens the home folder";
        EXPECT_EQ(seen.lookIn, QString::fromUtf8(lookIn));

        seen = {};
        look(seen);
        EXPECT_EQ(real.PickSaveFile(&form, "Save file", "Wave files (*.wav)", "wav", QString()), "");
        EXPECT_EQ(seen.folder, QDir::homePath());
    }
}

TEST(InputForm, ResultTextIsTheLineAfterConfirmAndEmptyAfterCancel) {
    // This test has no fixture, and Qt needs the application object before the first widget is
    // made.
    test::App();
    TInput_Form input(nullptr);
    input.Prepare("Change Name", "Name:", "Morning", "OK", "Cancel");
    input.spSkinButton1Click();
    EXPECT_EQ(input.ResultText, "Morning");
    // A confirmed empty line gives "" just as a cancel does, so ResultText alone does not tell the
    // two apart.
    input.findChild<QLineEdit*>("spSkinEdit1")->clear();
    input.spSkinButton1Click();
    EXPECT_EQ(input.ResultText, "");
    input.findChild<QLineEdit*>("spSkinEdit1")->setText("Noon");
    input.spSkinButton1Click();
    // The confirm just before has left "Noon" in ResultText; the cancel has to wipe it, or a
    // caller would take the earlier answer for a new one.
    input.spSkinButton2Click();
    EXPECT_EQ(input.ResultText, "");
}

}  // namespace
}  // namespace orvanta
