// The PBX account saved on the PBX page registers: the console (offscreen, run time
// started) stores the account and RegisterClient registers to kamailio with it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "orvanta/store/credentials.h"
#include "console_peers.h"
#include "kamailio_pbx.h"
#include "peer_fixture.h"

namespace orvanta::peers {
namespace {

// Takes one account through the whole chain. Kamailio is started with the user and password, the
// same values are typed into the page's controls and saved, and the test then follows them into
// the database, kamailio's location table and the program's own registration state. Kamailio has
// to run first because its port is one of the values typed.
TEST(PbxPagePeerTest, TheAccountSavedOnThePageRegistersToKamailio) {
    std::string missing = MissingForPeers();
    if (missing.empty()) missing = KamailioPbx::Missing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    App();
    testsupport::TempDir temp;
    OrvantaProgram program(temp.path());
    KamailioPbx kamailio;
    std::filesystem::create_directories(temp.path() + "/pbx");
    kamailio.Start(temp.path() + "/pbx", "8002", "page pbx secret");
    // A fatal failure inside Start only returns from Start, so the test has to check for it and
    // leave by itself.
    if (::testing::Test::HasFatalFailure()) return;
    StartedConsole console(program.Folder());
    ASSERT_TRUE(console.Started());
    TMainForm& form = console.form;
    const std::vector<std::string>& shown = console.boxes.shown;

    form.ShowSheet("PBXInfoSheet");
    QWidget* page = form.findChild<QWidget*>("PBXInfoSheet");
    page->findChild<QPushButton*>("spSkinButton40")->click();
    page->findChild<QLineEdit*>("spSkinEdit27")->setText("127.0.0.1");
    page->findChild<QSpinBox*>("spSkinSpinEdit1")->setValue(kamailio.Port());
    page->findChild<QLineEdit*>("spSkinEdit28")->setText("8002");
    page->findChild<QLineEdit*>("spSkinEdit29")->setText("page pbx secret");
    page->findChild<QCheckBox*>("spSkinCheckBox9")->setChecked(true);
    page->findChild<QSpinBox*>("spSkinSpinEdit2")->setValue(60);
    page->findChild<QPushButton*>("spSkinButton36")->click();
    // Fatal, because back() on an empty list would be undefined.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Successfully modified.");
    EXPECT_TRUE(IsProtectedSecret(program.Sql("select UserPassword from PBXInfo")));

    const std::string contact = "sip:8002@127.0.0.1:" + std::to_string(form.Control().Parts().Routing.GetSipUdpPort());
    EXPECT_TRUE(PumpUntil([&] { return kamailio.Locations().find(contact) != std::string::npos; }, 10000))
        << kamailio.Log();
    // Kamailio can list the contact before the program has handled the reply, so the state gets a
    // wait of its own.
    EXPECT_TRUE(PumpUntil([&] { return form.Control().Parts().Records.PBX_INFO.Get().RegisterState == 2; }, 5000));
}

}  // namespace
}  // namespace orvanta::peers
