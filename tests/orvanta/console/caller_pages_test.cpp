// The peer-host and ATA pages driven through their component names; what they store is
// read back with the sqlite3 shell.
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTableWidget>

#include "orvanta/console/caller_pages.h"
#include "orvanta/console/console_fixture.h"
#include "orvanta/store/credentials.h"

namespace orvanta {
namespace {

// Looks up components by name below one sheet, so the tests depend on those names and not on the
// layout. Shown sets the sheet that On, Edit, Press and DoubleClick search, so it has to be called
// before them.
class CallerPagesTest : public test::MainFormTest {
protected:
    TMainForm& Shown(const char* page) {
        TMainForm& form = Created();
        // Only the pointer is kept, so the name must outlive its use; the string literals passed
        // here do.
        page_ = page;
        form.ShowSheet(page);
        return form;
    }
    // EXPECT is used because gtest's ASSERT cannot stand in a function that returns a value. A
    // missing component is reported with its page and name before the null pointer goes back to
    // the caller.
    template <typename T>
    T* On(const char* name) {
        T* child = Child<QWidget>(page_)->findChild<T*>(name);
        EXPECT_NE(child, nullptr) << page_ << "." << name;
        return child;
    }
    QLineEdit* Edit(const char* name) { return On<QLineEdit>(name); }
    void Press(const char* button) { On<QPushButton>(button)->click(); }
    void DoubleClick(const char* edit) { test::DoubleClick(Edit(edit)); }

    const char* page_ = "";
};

TEST_F(CallerPagesTest, ThePeerHostPageStoresOnlyIpv4HostsWithTheirTonesAndVolume) {
    // The rows go in before the page is shown, and in descending address order, so that the
    // sorting check below cannot pass by insertion order alone.
    Sql("insert into DMZ (HostAddr, HostName, UseState, NoteText, Volume, DefaultVolume) values "
        "('10.0.0.9', 'Annex', 'false', 'old', 20, 'false'), ('10.0.0.2', 'Office', 'true', '', 35, 'true')");
    TMainForm& form = Shown("P2PSheet");
    auto* grid = On<QTableWidget>("spSkinStringGrid9");
    // ASSERT stops the test here, since the cell lookups below would dereference null in a grid
    // that is too small.
    ASSERT_EQ(grid->rowCount(), 2);
    ASSERT_EQ(grid->columnCount(), 8);
    EXPECT_EQ(grid->item(0, 0)->text(), "10.0.0.2") << "sorted by address";
    EXPECT_EQ(grid->horizontalHeaderItem(7)->text(), "Remark");
    EXPECT_EQ(Edit("spSkinEdit49")->text(), "Office") << "the first row fills the editor";
    EXPECT_TRUE(On<QRadioButton>("spSkinRadioButton37")->isChecked());
    grid->setCurrentCell(1, 0);
    EXPECT_EQ(Edit("spSkinEdit51")->text(), "old");
    EXPECT_FALSE(On<QCheckBox>("spSkinCheckBox16")->isChecked());
    EXPECT_TRUE(On<QRadioButton>("spSkinRadioButton38")->isChecked());
    EXPECT_EQ(On<QSlider>("spSkinTrackBar11")->value(), 20);
    EXPECT_EQ(On<QRadioButton>("spSkinRadioButton38")->text(), "Setting Vol.(20):");
    EXPECT_FALSE(On<QWidget>("spSkinGroupBox37")->isEnabled());

    Press("spSkinButton52");
    auto* page = form.findChild<TP2PSheet*>();
    // The mode is 1 while a host is being added and 0 again once it is saved.
    EXPECT_EQ(page->DmzEditMode(), 1);
    EXPECT_TRUE(On<QWidget>("spSkinGroupBox37")->isEnabled());
    EXPECT_TRUE(Edit("spSkinEdit48")->text().isEmpty());
    EXPECT_TRUE(On<QCheckBox>("spSkinCheckBox16")->isChecked());
    EXPECT_TRUE(On<QRadioButton>("spSkinRadioButton37")->isChecked());
    // A new host starts on the default volume, which locks the slider although it already holds
    // 35.
    EXPECT_FALSE(On<QSlider>("spSkinTrackBar11")->isEnabled()) << "each station's own volume";
    EXPECT_EQ(On<QSlider>("spSkinTrackBar11")->value(), 35);

    // Only the dotted form of an IPv4 address can match a call's source address.
    const struct {
        const char* Address;
        const char* Message;
    } refused[] = {{"", "Peer IP is empty."},
                   {"pbx.example", "Peer IP must be an IPv4 address."},
                   {"10.0.0", "Peer IP must be an IPv4 address."},
                   {"10.0.0.256", "Peer IP must be an IPv4 address."},
                   {"010.0.0.1", "Peer IP must be an IPv4 address."},
                   {"10.0.0.1 ", "Peer IP must be an IPv4 address."},
                   {"::1", "Peer IP must be an IPv4 address."},
                   {"10.0.0.1'); DROP TABLE DMZ; --", "Peer IP must be an IPv4 address."}};
    // The cases cover an empty field, a host name, three parts instead of four, a part above 255,
    // a leading zero, a trailing space, IPv6 and SQL text behind a good address. Each refusal must
    // leave the page adding, which lets the next round type and save again without a new press of
    // the add button.
    for (const auto& item : refused) {
        Edit("spSkinEdit48")->setText(item.Address);
        Press("spSkinButton53");
        EXPECT_EQ(boxes_.Last(), item.Message) << item.Address;
        EXPECT_EQ(boxes_.shown.back().Kind, MessageKind::Plain);
        EXPECT_EQ(page->DmzEditMode(), 1) << item.Address;
    }
    // The field still holds the last refused address, so the same refusal comes back in the other
    // language. Language 2 is chosen afterwards because the later messages are expected in
    // English.
    form.Control().Parts().Options.SelectLanguage(1);
    Press("spSkinButton53");
    EXPECT_EQ(boxes_.Last(), "廣播點IP必須是IPv4位址");
    form.Control().Parts().Options.SelectLanguage(2);

    Edit("spSkinEdit48")->setText("10.0.0.5");
    // The quotes must come back unchanged from the database, which shows that they do not end the
    // SQL text early.
    Edit("spSkinEdit49")->setText("Gate 'B'");
    // boxes_.file is the answer the file picker will give, and an empty one stands for a cancelled
    // picker. The filter it was asked with is found in boxes_.questions.
    boxes_.file = "/music/pre lude.wav";
    DoubleClick("spSkinEdit52");
    EXPECT_EQ(boxes_.questions.back(), "wave files (*.wav);;MP3 files (*.mp3)");
    boxes_.file.clear();
    DoubleClick("spSkinEdit53");
    EXPECT_TRUE(Edit("spSkinEdit53")->text().isEmpty()) << "a cancelled picker leaves the field";
    Edit("spSkinEdit53")->setText("/music/end.mp3");
    On<QRadioButton>("spSkinRadioButton38")->click();
    EXPECT_TRUE(On<QSlider>("spSkinTrackBar11")->isEnabled());
    On<QSlider>("spSkinTrackBar11")->setValue(50);
    // The caption begins with a space once the slider has moved, unlike the one seen after a row
    // was selected; both are compared exactly.
    EXPECT_EQ(On<QRadioButton>("spSkinRadioButton38")->text(), " Setting Vol.(50):");
    Press("spSkinButton53");
    EXPECT_EQ(boxes_.Last(), "Successfully created.");
    EXPECT_EQ(page->DmzEditMode(), 0);
    // The two bars in a row are the empty remark. It must be stored as empty text, since in SQLite
    // a NULL in any joined part would make the whole result NULL.
    EXPECT_EQ(Sql("select HostName || '|' || UseState || '|' || NoteText || '|' || PromptMusic || '|' || EndMusic || "
                  "'|' || Volume || '|' || DefaultVolume from DMZ where HostAddr='10.0.0.5'"),
              "Gate 'B'|true||/music/pre lude.wav|/music/end.mp3|50|false");
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->currentRow(), 1) << "the saved host is the current row";
    EXPECT_EQ(grid->item(1, 5)->text(), "No");

    // Default Vol. disables the track bar; its value is still stored.
    Press("spSkinButton57");
    // The address identifies the record being modified, so it cannot be edited.
    EXPECT_FALSE(Edit("spSkinEdit48")->isEnabled());
    On<QRadioButton>("spSkinRadioButton37")->click();
    EXPECT_FALSE(On<QSlider>("spSkinTrackBar11")->isEnabled());
    Press("spSkinButton53");
    EXPECT_EQ(boxes_.Last(), "Successfully modified.");
    EXPECT_EQ(Sql("select Volume || '|' || DefaultVolume || '|' || HostName from DMZ where HostAddr='10.0.0.5'"),
              "50|true|Gate 'B'");

    grid->setCurrentCell(0, 0);
    Press("spSkinButton56");
    EXPECT_EQ(boxes_.Last(), "Successfully deleted.");
    EXPECT_EQ(Sql("select group_concat(HostAddr) from (select HostAddr from DMZ order by HostAddr)"),
              "10.0.0.5,10.0.0.9");
}

TEST_F(CallerPagesTest, TheAtaPageTakesTheNextNumberOverStationsAndStoresTheProtectedPassword) {
    // The station has the higher number, so the proposal below must be 20013; counting ATA
    // accounts alone would give 20006.
    Sql("insert into DeviceLists (CustomerNO, CustomerPwd, UseState) values ('20012', '', 'true')");
    // UseState is left out so that the table's own default is what the grid shows.
    Sql("insert into AtaList (CustomerNO, CustomerPwd, UserName) values ('20005', '" + ProtectSecret("ata-old") +
        "', 'Lobby ATA')");
    TMainForm& form = Shown("ATASheet");
    auto* page = form.findChild<TATASheet*>();
    auto* grid = On<QTableWidget>("spSkinStringGrid10");
    ASSERT_EQ(grid->rowCount(), 1);
    ASSERT_EQ(grid->columnCount(), 9);
    // The mask has eight signs and the password seven, so the mask does not give away the length.
    EXPECT_EQ(grid->item(0, 1)->text(), "********");
    EXPECT_EQ(grid->item(0, 3)->text(), "Yes") << "the column's default is the text 'true'";
    EXPECT_EQ(Edit("spSkinEdit58")->text(), "ata-old") << "the editor shows the account's password";
    EXPECT_EQ(Edit("spSkinEdit58")->echoMode(), QLineEdit::Password);
    On<QCheckBox>("ShowAtaPasswordBox")->setChecked(true);
    EXPECT_EQ(Edit("spSkinEdit58")->echoMode(), QLineEdit::Normal);
    On<QCheckBox>("ShowAtaPasswordBox")->setChecked(false);

    Press("spSkinButton58");
    EXPECT_EQ(Edit("spSkinEdit50")->text(), "20013") << "one sequence over stations and ATA accounts";
    const QString generated = Edit("spSkinEdit58")->text();
    EXPECT_EQ(generated.size(), 8);
    const struct {
        const char* Id;
        const char* Password;
        const char* Message;
    } refused[] = {{"", "x", "Login ID is empty."},
                   {"20a", "x", "Only numbers are allowed in the Login ID. "},
                   {"16", "x", "The Login ID should not same with the Group ID.Please give at least three numbers."},
                   {"20014", "", "Password is empty."}};
    // Each case has one thing wrong: the first three carry a password so that only the number can
    // fail, and the last has a free number so that only the password can. The blank at the end of
    // the second message is part of the comparison.
    for (const auto& item : refused) {
        Edit("spSkinEdit50")->setText(item.Id);
        Edit("spSkinEdit58")->setText(item.Password);
        Press("spSkinButton59");
        EXPECT_EQ(boxes_.Last(), item.Message) << item.Id;
        EXPECT_EQ(page->AtaEditMode(), 1) << item.Id;
    }
    // A station's number: refused, the page still adding the typed values.
    Edit("spSkinEdit50")->setText("20012");
    Edit("spSkinEdit58")->setText("pw");
    Edit("spSkinEdit54")->setText("Dock");
    Press("spSkinButton59");
    EXPECT_EQ(boxes_.Last(), "The Login ID is already in use.");
    EXPECT_EQ(page->AtaEditMode(), 1);
    EXPECT_TRUE(On<QWidget>("spSkinGroupBox40")->isEnabled());
    EXPECT_EQ(Edit("spSkinEdit54")->text(), "Dock");
    EXPECT_EQ(Sql("select count(*) from AtaList where CustomerNO='20012'"), "0");

    // Saved as proposed.
    Press("spSkinButton61");
    Press("spSkinButton58");
    const QString proposed = Edit("spSkinEdit58")->text();
    Press("spSkinButton59");
    EXPECT_EQ(boxes_.Last(), "Successfully created.");
    // The empty place after 35 shows that PromptMusic was stored as empty text; a NULL would read
    // as null there.
    EXPECT_EQ(Sql("select UseState || '|' || DefaultVolume || '|' || Volume || '|' || ifnull(PromptMusic, 'null') || "
                  "'|' || HostPort || '|' || RecvPort || '|' || LocalPort from AtaList where CustomerNO='20013'"),
              "true|true|35||5060|5060|5060");
    const std::string stored = Sql("select CustomerPwd from AtaList where CustomerNO='20013'");
    // The stored text is judged by its form and by what it opens to, and not by a fixed value.
    EXPECT_TRUE(IsProtectedSecret(stored)) << stored;
    EXPECT_EQ(UnprotectSecret(stored).Text, proposed.toStdString());
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->currentRow(), 1);
    EXPECT_EQ(Edit("spSkinEdit58")->text(), proposed);

    // Modify: the password is required and stored anew in the protected form.
    Press("spSkinButton63");
    EXPECT_FALSE(Edit("spSkinEdit50")->isEnabled());
    Edit("spSkinEdit58")->clear();
    // The refusal keeps mode 2, so the new password can be typed and saved without pressing the
    // modify button again.
    Press("spSkinButton59");
    EXPECT_EQ(boxes_.Last(), "Password is empty.");
    EXPECT_EQ(page->AtaEditMode(), 2);
    Edit("spSkinEdit58")->setText("n3w ata");
    On<QCheckBox>("spSkinCheckBox17")->setChecked(false);
    Press("spSkinButton59");
    EXPECT_EQ(boxes_.Last(), "Successfully modified.");
    EXPECT_EQ(Sql("select UseState from AtaList where CustomerNO='20013'"), "false");
    EXPECT_EQ(UnprotectSecret(Sql("select CustomerPwd from AtaList where CustomerNO='20013'")).Text, "n3w ata");
    // isEnabled() would also be false when only a parent is disabled. isEnabledTo looks no further
    // than the group box, so it tells the field's own state.
    EXPECT_TRUE(Edit("spSkinEdit50")->isEnabledTo(On<QWidget>("spSkinGroupBox40"))) << "the key field is enabled again";

    // Row 0 is the seeded account 20005, so the one created above must be all that remains.
    grid->setCurrentCell(0, 0);
    Press("spSkinButton62");
    EXPECT_EQ(boxes_.Last(), "Successfully deleted.");
    EXPECT_EQ(Sql("select group_concat(CustomerNO) from AtaList"), "20013");
}

}  // namespace
}  // namespace orvanta
