// An account made on the station page or on the ATA page registers: the console
// (offscreen) adds it with the password the page generated and shows, and a sipp station
// registers with that password.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "console_peers.h"
#include "peer_fixture.h"
#include "station_peers.h"

namespace orvanta::peers {
namespace {

// The widgets are looked up by these object names, and findChild gives null for a name the form
// lacks, so each string must match the form exactly.
struct AccountPage {
    const char* Sheet;
    const char* Add;
    const char* LoginId;
    const char* Password;
    const char* Save;
    const char* Table;
};

TEST(StationPagePeerTest, AnAccountAddedOnItsPageRegistersWithTheShownPassword) {
    const std::string missing = MissingForSipp();
    if (!missing.empty()) GTEST_SKIP() << missing;
    App();
    testsupport::TempDir temp;
    OrvantaProgram program(temp.path());
    // Declared after the folder and the program, so it is destroyed before them.
    StartedConsole console(program.Folder());
    ASSERT_TRUE(console.Started());
    TMainForm& form = console.form;

    const AccountPage pages[] = {
        {"DeviceListSheet", "spSkinButton12", "spSkinEdit5", "spSkinEdit6", "spSkinButton13", "DeviceLists"},
        {"ATASheet", "spSkinButton58", "spSkinEdit50", "spSkinEdit58", "spSkinButton59", "AtaList"}};
    // Both lists grow in page order, station page first: SippStations pairs accounts[i] with
    // passwords[i].
    std::vector<std::string> accounts;
    std::vector<std::string> passwords;
    for (const AccountPage& account : pages) {
        form.ShowSheet(account.Sheet);
        QWidget* page = form.findChild<QWidget*>(account.Sheet);
        page->findChild<QPushButton*>(account.Add)->click();
        // Read between Add, which fills the fields, and Save.
        accounts.push_back(page->findChild<QLineEdit*>(account.LoginId)->text().toStdString());
        passwords.push_back(page->findChild<QLineEdit*>(account.Password)->text().toStdString());
        page->findChild<QPushButton*>(account.Save)->click();
        ASSERT_EQ(program.Sql(std::string("select count(*) from ") + account.Table + " where CustomerNO='" +
                              accounts.back() + "'"),
                  "1")
            << account.Sheet;
    }
    // With one shared number, two registrations of a single account could pass for both.
    ASSERT_NE(accounts[0], accounts[1]) << "one number sequence";

    // Without the passwords argument, sipp would answer the digest with "pw-<account>". RTP port 0
    // leaves out the rtp_port setting, as no call is answered.
    SippStations stations(temp.path(), form.Control().Parts().Routing.GetSipUdpPort(), accounts, "station_answer.xml", 0, 10,
                          "127.0.0.1", 3600, passwords);
    EXPECT_TRUE(PumpUntil(
        [&] {
            return program.Sql("select HostInfo from DeviceLists where CustomerNO='" + accounts[0] + "'") ==
                   "127.0.0.1";
        },
        20000))
        << stations.Output();
    // Nothing is written for an ATA account: its registration shows in the answers.
    const auto registered = [&] {
        // Read afresh on every poll, because sipp is still adding to the file.
        const std::string trace = stations.Trace();
        std::size_t count = 0;
        for (std::size_t at = trace.find("SIP/2.0 200 OK"); at != std::string::npos;
             at = trace.find("SIP/2.0 200 OK", at + 1)) {
            // For an answer only partly written, end is npos and substr takes what is left of the
            // trace.
            const std::size_t end = trace.find("\r\n\r\n", at);
            // The CSeq header ends in the method, as in "CSeq: 2 REGISTER", so a 200 to another
            // request is not counted.
            if (trace.substr(at, end - at).find(" REGISTER\r\n") != std::string::npos) ++count;
        }
        return count;
    };
    // One 200 for each account; a third would keep this false until the timeout.
    EXPECT_TRUE(PumpUntil([&] { return registered() == 2; }, 10000)) << stations.Trace();
}

}  // namespace
}  // namespace orvanta::peers
