// What the tests of Sonvira's windows share: the offscreen application, a running
// engine in a program folder of the test with its own ports, message boxes and a
// desktop that record what they were asked, and a plain ini reader.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSystemTrayIcon>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <QTextBlock>
#include <unistd.h>

#include "orvanta/registration/peer_support.h"
#include "platform/base64.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/ui/control_panel.h"
#include "sonvira/ui/dialogs.h"
#include "sonvira/ui/groups_page.h"
#include "sonvira/ui/list_dialogs.h"
#include "sonvira/ui/list_page_parts.h"
#include "sonvira/ui/main_window.h"
#include "sonvira/ui/playlist_page.h"
#include "sonvira/ui/quicklist_page.h"
#include "sonvira/ui/settings_dialog.h"
#include "sonvira/ui/status_page.h"
#include "sonvira/ui/window_tour.h"
#include "support/loopback_tcp.h"
#include "support/temp_dir.h"

namespace sonvira::ui::test {

// The application object is made on the first call and never deleted, so every test in the process
// shares one. QApplication keeps references to argc and argv, which is why they are static and not
// locals.
inline QApplication& App() {
    static int argc = 1;
    static char name[] = "sonvira_ui_test";
    static char* argv[] = {name, nullptr};
    // The platform is chosen while QApplication is constructed, so the variable has to be set
    // before that. A value already in the environment wins, which lets the tests run on a real
    // display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

using orvanta::test::FreeTcpPort;
using orvanta::test::FreeUdpPort;

// Each round handles the pending Qt events and then sleeps 2 ms to let other threads run, so the
// default is a pause of at least 10 ms. It checks no condition; use WaitFor when a result must
// have arrived.
inline void Settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Runs the event loop between checks, so conditions that depend on queued events or repaints can
// come true. The condition is called on the calling thread, after a round of Settle, and is never
// called when ms is 0.
template <typename Done>
bool WaitFor(Done done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Settle(1);
        if (done()) return true;
    }
    return false;
}

// Error returns at once after recording "title: text", so no modal box stops a test.
class FakeBoxes final : public MessageBoxes {
public:
    void Error(QWidget*, const QString& title, const QString& text) override {
        shown.push_back(title.toStdString() + ": " + text.toStdString());
    }
    std::vector<std::string> shown;
};

class FakeDesktop final : public Desktop {
public:
    void OpenWebPage(const QString& program, const QString& uri) override {
        pages.push_back(program.toStdString() + "|" + uri.toStdString());
    }
    void OpenFolder(const QString& folder) override { folders.push_back(folder.toStdString()); }
    std::vector<std::string> pages;
    std::vector<std::string> folders;
};

// The sections and keys of an ini file as a plain reader sees them.
inline std::map<std::string, std::map<std::string, std::string>> ReadIni(const std::string& file) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::ifstream in(file);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        // getline leaves the '\r' of a CRLF line. It has to go before the tests below, or a blank
        // line would not count as empty and a closing quote would not be the last character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        // The first '=' splits the line, so "a=b=c" gives key "a" with value "b=c". Spaces are
        // kept on both sides.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // A repeated key keeps its last value, and a section without keys does not appear in the
        // result.
        out[section][line.substr(0, eq)] = value;
    }
    return out;
}

class UiTest : public ::testing::Test {
protected:
    UiTest() {
        App();
        ::setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
        // Drawn once per test, so each Open of the same test uses this HTTP port, while
        // WriteSettings draws new SIP and RTP ports every time.
        httpPort_ = FreeTcpPort();
    }

    // Replaces the whole ini file. The rtpSettings_ lines land in [RTP] and need their own line
    // ends; extra follows [WinUI], so it must start with a section header unless its keys belong
    // there.
    void WriteSettings(int language, const std::string& extra = {}) {
        std::ofstream(temp_ / "sonvira.ini") << "[SIP]\nPort=" << FreeUdpPort() << "\n[RTP]\nPort=" << FreeUdpPort()
                                              << "\n" << rtpSettings_ << "[HTTP]\nPort=" << httpPort_ << "\nAuthUser=admin\nAuthPassword=s3cret\n"
                                              << "[WinUI]\nLanguage=" << language << "\n"
                                              << extra;
    }

    MainWindow& Open(int language = 0, const std::string& extra = {}) {
        WriteSettings(language, extra);
        MainWindowOptions options;
        options.Server.ProgramFolder = temp_.path() + "/";
        options.Server.ShippedLanguageFolder = std::string(ORVANTA_SOURCE_DIR) + "/src/sonvira/lang/";
        options.Server.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
        options.Boxes = &boxes_;
        options.Desk = &desktop_;
        options.CaptureDevices = [] { return std::vector<WideString>{u"Line In", u"Microphone"}; };
        // On a second Open the new window is built before the old one is destroyed, and both would
        // use httpPort_. Reset window_ first, as a loop over languages does; references to the old
        // window are then invalid.
        window_ = std::make_unique<MainWindow>(std::move(options));
        window_->ConfirmExit = [] { return true; };
        window_->resize(1000, 700);
        window_->show();
        Settle();
        return *window_;
    }

    // Needs a prior Open, since window_ is null until then. Tests hold Tables().Mutex() while they
    // read or change records, because the engine runs alongside them.
    MusicTables& Tables() { return window_->Server().Tables(); }
    ListRecord& List(int index) { return Tables().List(index); }

    // The user and password must match those WriteSettings puts in the ini file.
    std::string Http(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                    platform::Base64Encode("admin:s3cret") + "\r\n\r\n";
        return testsupport::TcpExchange(window_->Server().HttpPort(), {request});
    }

    testsupport::TempDir temp_;
    int httpPort_ = 0;
    std::string rtpSettings_;  // more lines of [RTP]
    FakeBoxes boxes_;
    FakeDesktop desktop_;
    // Declared last and so destroyed first: the window holds pointers to boxes_ and desktop_ and
    // works in the temp_ folder.
    std::unique_ptr<MainWindow> window_;
};


}  // namespace sonvira::ui::test
