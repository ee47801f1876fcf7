// Sonvira's windows under the offscreen platform, each on a running engine of its own
// in a program folder of the test: the language switch against the shipped language
// files, the playlist page against the HTTP text API, the control-panel buttons, the
// group settings, the status page following a speaker's reports, the settings dialog.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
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

#include "platform/base64.h"
#include "sonvira/engine/text.h"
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

namespace sonvira::ui {
namespace {

// The application object is made at the first call and then kept for the whole process, as Qt
// allows one at a time and does not expect it to be rebuilt between tests. argc and argv are
// static because QApplication keeps references to them. The platform variable must be set before
// the constructor reads it; a value from the environment wins, so a run can still be watched on a
// real screen.
QApplication& App() {
    static int argc = 1;
    static char name[] = "sonvira_ui_test";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads the
// number back. The socket is closed before returning so that the engine can bind the port itself.
// The type matters because TCP and UDP number their ports separately.
int FreePort(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A round delivers the pending Qt events and then sleeps 2 ms, which gives the engine's threads
// time to post more for the next round. The default of five rounds takes at least 10 ms.
void Settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Polls on the GUI thread and runs the event loop before each look. A plain sleep would not do:
// what other threads queue for the widgets is delivered only while this thread handles events. The
// condition is first tested after one round, and with ms at 0 it is not tested and the result is
// false.
template <typename Done>
bool WaitFor(Done done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Settle(1);
        if (done()) return true;
    }
    return false;
}

// Keeps error messages as "title: text" instead of opening a modal box, which would hold up the
// test until someone closed it.
class FakeBoxes final : public MessageBoxes {
public:
    void Error(QWidget*, const QString& title, const QString& text) override {
        shown.push_back(title.toStdString() + ": " + text.toStdString());
    }
    std::vector<std::string> shown;
};

// Records what would have been opened outside the program. A page is stored as "program|address",
// so an entry that starts with the bar means that no program was named.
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
std::map<std::string, std::map<std::string, std::string>> ReadIni(const std::string& file) {
    std::map<std::string, std::map<std::string, std::string>> out;
    std::ifstream in(file);
    std::string line;
    std::string section;
    while (std::getline(in, line)) {
        // getline splits at the line feed only, so the carriage return of a CRLF file would
        // otherwise stay at the end of the value and spoil comparisons.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[SIP]" the bracket is found at index 4, so three characters from index 1 give
            // "SIP". Without a closing bracket the count becomes huge and substr takes the rest of
            // the line.
            section = line.substr(1, line.find(']') - 1);
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        // One surrounding pair of quotes is removed. The size test keeps a value that is a single
        // quote character from counting as both ends of a pair.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // A key that appears twice in a section keeps its last value, and keys before the first
        // header land in a section with an empty name. Neither keys nor values are trimmed.
        out[section][line.substr(0, eq)] = value;
    }
    return out;
}

class UiTest : public ::testing::Test {
protected:
    // The application must exist before a widget is built, so it comes first. The configuration
    // folder is moved into the test's own folder to keep the user's settings out of play. The HTTP
    // port is drawn once per test, so a window opened again in the same test uses the same one.
    UiTest() {
        App();
        ::setenv("XDG_CONFIG_HOME", (temp_.path() + "/config").c_str(), 1);
        httpPort_ = FreePort(SOCK_STREAM);
    }

    // Replaces the whole settings file, so a second Open discards what the program had saved
    // there, while the other files in the folder stay. The extra text follows [WinUI]: lines
    // without a header of their own would belong to that section. The user and password must match
    // those that Http sends.
    void WriteSettings(int language, const std::string& extra = {}) {
        std::ofstream(temp_ / "sonvira.ini") << "[SIP]\nPort=" << FreePort(SOCK_DGRAM) << "\n[RTP]\nPort=" << FreePort(SOCK_DGRAM)
                                              << "\n[HTTP]\nPort=" << httpPort_ << "\nAuthUser=admin\nAuthPassword=s3cret\n"
                                              << "[WinUI]\nLanguage=" << language << "\n"
                                              << extra;
    }

    // Settings go to disk before the window is built, since the server reads them from its program
    // folder. The new window is constructed before the assignment releases an old one, so a test
    // that reopens must reset window_ first; otherwise two engines would be alive at once with the
    // same HTTP port.
    MainWindow& Open(int language = 0, const std::string& extra = {}) {
        WriteSettings(language, extra);
        MainWindowOptions options;
        options.Server.ProgramFolder = temp_.path() + "/";
        options.Server.ShippedLanguageFolder = std::string(ORVANTA_SOURCE_DIR) + "/src/sonvira/lang/";
        // A fixed address makes the results independent of the network interfaces of the machine.
        options.Server.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
        options.Boxes = &boxes_;
        options.Desk = &desktop_;
        // Two made-up device names stand in for the sound hardware, so the capture choices are the
        // same on every machine.
        options.CaptureDevices = [] { return std::vector<WideString>{u"Line In", u"Microphone"}; };
        window_ = std::make_unique<MainWindow>(std::move(options));
        // Answers the exit question with yes at once; a test that needs the other answer replaces
        // this function.
        window_->ConfirmExit = [] { return true; };
        window_->resize(1000, 700);
        window_->show();
        Settle();
        return *window_;
    }

    // The reference points into the open window's server and must not be used after window_ is
    // reset.
    MusicTables& Tables() { return window_->Server().Tables(); }
    // The index is a list's number in the table, as NewList returns it, not its row on a page.
    // Moving a row changes the row but not this number.
    ListRecord& List(int index) { return Tables().Lists.Lists[static_cast<std::size_t>(index)]; }

    // Sends one authorised HTTP/1.0 request and returns the reply with its status line, which is
    // why callers can look for "200 OK" in it. A change made this way may reach the page later
    // than the reply, so tests wait for it with WaitFor.
    std::string Http(const std::string& path) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                                    platform::Base64Encode("admin:s3cret") + "\r\n\r\n";
        return testsupport::TcpExchange(window_->Server().HttpPort(), {request});
    }

    // Members are destroyed in reverse order, so window_ must stay last: the window holds pointers
    // to boxes_ and desktop_ and writes its files into temp_ while it closes.
    testsupport::TempDir temp_;
    int httpPort_ = 0;
    FakeBoxes boxes_;
    FakeDesktop desktop_;
    std::unique_ptr<MainWindow> window_;
};

// Every text a person can read in the window: labels, buttons, group boxes, titles,
// tabs, menu entries, column headers, rows of item views and choices of drop-down lists.
void CollectTexts(QWidget& root, std::set<std::string>& texts) {
    // Empty texts are left out, and the set folds repeats such as the many buttons that share one
    // caption.
    auto add = [&](const QString& text) {
        if (!text.isEmpty()) texts.insert(text.toStdString());
    };
    add(root.windowTitle());
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    // findChildren returns descendants only, so the root is added by hand to have its own text and
    // actions read too.
    widgets.push_back(&root);
    for (QWidget* w : widgets) {
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        // QAbstractButton covers push buttons, tool buttons, check boxes and radio buttons in one
        // test.
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
        if (auto* box = qobject_cast<QGroupBox*>(w)) add(box->title());
        if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        }
        // QTreeWidget derives from QTreeView, so both kinds are read here. A view without a model
        // is passed over. Only top-level rows are read, at most 40 per view, which keeps long
        // tables from slowing the tour.
        if (auto* view = qobject_cast<QTreeView*>(w); view != nullptr && view->model() != nullptr) {
            QAbstractItemModel* model = view->model();
            for (int c = 0; c < model->columnCount(); ++c) add(model->headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < std::min(model->rowCount(), 40); ++r) {
                for (int c = 0; c < model->columnCount(); ++c) add(model->index(r, c).data().toString());
            }
        }
        for (QAction* action : w->actions()) add(action->text());
    }
    // Catches actions that are owned by the window but not attached to one of its widgets.
    for (QAction* action : root.findChildren<QAction*>()) add(action->text());
}

// Keys whose values no window shows as such: the event log's words, a font face, the
// speaker's voice words (shown only for such speakers), a format.
bool ShownAsIs(const std::string& section, const std::string& key, const std::string& value) {
    // The single signs are left out because a search for them would match nearly any text and
    // prove nothing.
    if (section == "DeviceEvent" || key == "fontname" || value == "*" || value == "-") return false;
    if (section == "SetGroup" && key == "Group") return false;  // in "%s (%02d) :"
    // A value with a percent sign is a pattern that is filled in before display, so its raw form
    // would not be found in a window.
    return value.find('%') == std::string::npos;
}

// The language choice of the settings file picks the language file, and every window
// shows every text of that file.
TEST_F(UiTest, EveryWindowShowsTheTextsOfItsLanguageFile) {
    const struct {
        int Language;
        const char* File;
    } cases[] = {{0, "Englist.ini"}, {1, "Chinese.ini"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        MainWindow& window = Open(c.Language);
        // Rows are needed before the tour, because texts that appear in table cells have nowhere
        // to show while the tables are empty.
        fill_sample_tables(window);
        std::set<std::string> texts;
        // The texts are gathered inside the callback, while the toured window or dialog is still
        // there to be read. One set collects them all, so a text counts as found whichever window
        // shows it.
        tour_windows(window, [&](const QString&, QWidget& shown) { CollectTexts(shown, texts); });
        const auto shipped = ReadIni(std::string(ORVANTA_SOURCE_DIR) + "/src/sonvira/lang/" + c.File);
        int checked = 0;
        for (const auto& [section, keys] : shipped) {
            for (const auto& [key, value] : keys) {
                if (!ShownAsIs(section, key, value)) continue;
                ++checked;
                // A part match is enough, since a caption may carry more than the file's value,
                // such as a number or a colon.
                const bool found = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(value) != std::string::npos; });
                EXPECT_TRUE(found) << "[" << section << "] " << key << "=" << value;
            }
        }
        // Guards against an empty pass: if the shipped file could not be read, the loops above
        // would check nothing and the test would succeed.
        EXPECT_GT(checked, 150);
        window_.reset();
        // The program's copy of the language file holds every key the windows asked for.
        const auto used = ReadIni(temp_ / ("lang/" + std::string(c.File)));
        // The comparison runs from the shipped file to the copy, so additional keys in the copy
        // are accepted. A missing section or key makes at() throw, which fails the test.
        for (const auto& [section, keys] : shipped) {
            for (const auto& [key, value] : keys) EXPECT_EQ(used.at(section).at(key), value) << section << " " << key;
        }
        std::remove((temp_ / ("lang/" + std::string(c.File))).c_str());
    }
}

// "tab-row name" of every playlist of a reply, in the order of their numbers.
std::vector<std::string> PlaylistNames(const std::string& reply) {
    // The pair of integers sorts by number. As text, "1-10" would come before "1-2", and the order
    // under test would look wrong from the tenth list on.
    std::map<std::pair<int, int>, std::string> numbered;
    // Matches the head of a block and the name on the line right after it: "playlist1-2.("
    // followed by name="Noon" gives "1-2 Noon". A block whose first line is not the name is not
    // counted.
    static const std::regex block("playlist(\\d+)-(\\d+)\\.\\(\r\nname=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), block); it != std::sregex_iterator(); ++it) {
        numbered[{std::stoi((*it)[1].str()), std::stoi((*it)[2].str())}] = (*it)[1].str() + "-" + (*it)[2].str() + " " + (*it)[3].str();
    }
    std::vector<std::string> names;
    for (const auto& [number, name] : numbered) names.push_back(name);
    return names;
}

// The page and the text API share one order: a move on the page shows in the API's
// numbering, and a list the API makes appears on the page in its place.
TEST_F(UiTest, ThePlaylistPageAndTheTextApiShowTheSameOrder) {
    MainWindow& window = Open();
    PlaylistPage& page = *window.Playlists();
    for (const char* name : {"Morning", "Noon", "Evening"}) {
        const int list = page.NewList(0);
        // Playlists get table numbers from 16 upwards; a failed creation would give a smaller
        // value, and List would then be called with a wrong index.
        ASSERT_GE(list, 16);
        // The engine's threads use the same tables, so direct writes take their mutex. The lock
        // ends with the pass, before the page or the API is asked for anything.
        std::lock_guard lock(Tables().Mutex());
        List(list).Name = utf8_to_wide(name);
    }
    ASSERT_EQ(page.View(0)->Model()->rowCount(), 3);
    EXPECT_EQ(page.CurrentList(), page.View(0)->Model()->Param(2)) << "a new list becomes the current row";
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Morning", "1-2 Noon", "1-3 Evening"}));

    // FocusRow also selects the row, and page commands work on the selection. Rows count from 0
    // here, while the API counts tabs and rows from 1.
    page.View(0)->FocusRow(0);
    page.Command(4037);  // Move Down
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Noon", "1-2 Morning", "1-3 Evening"}));
    EXPECT_EQ(page.View(0)->Model()->index(0, 1).data().toString(), "Noon");
    EXPECT_EQ(page.View(0)->SelectedRows(), std::vector<int>{1}) << "the selection moves with the list";

    // Dragging the last row to the top goes through the same row model.
    RowModel* model = page.View(0)->Model();
    // The caller of mimeData owns the returned object, hence the unique_ptr. Calling the model's
    // drag functions directly replaces real mouse movement.
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(2, 0)}));
    // Dropping at row 0 means in front of the first row: Noon, Morning, Evening becomes Evening,
    // Noon, Morning.
    model->dropMimeData(dragged.get(), Qt::MoveAction, 0, 0, {});
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Evening", "1-2 Noon", "1-3 Morning"}));
    EXPECT_EQ(model->index(0, 1).data().toString(), "Evening");
    dragged.reset(model->mimeData({model->index(0, 0)}));
    // Row 3 equals the row count, so the target is behind the last row. Evening leaves row 0 and
    // the other two move up, which checks that the target is corrected for the row taken out above
    // it.
    model->dropMimeData(dragged.get(), Qt::MoveAction, 3, 0, {});
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Noon", "1-2 Morning", "1-3 Evening"}));

    page.View(0)->FocusRow(0);
    page.Command(4036);  // Move Up from row 0: nothing moves
    page.SortColumn(1);  // by name, ascending
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Evening", "1-2 Morning", "1-3 Noon"}));
    // The same column chosen a second time reverses the direction.
    page.SortColumn(1);  // descending
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")), (std::vector<std::string>{"1-1 Noon", "1-2 Morning", "1-3 Evening"}));

    // A list made through the API shows on the page in the API's place, and a name set
    // there shows in its row.
    ASSERT_NE(Http("/api/set?new.playlist").find("200 OK"), std::string::npos);
    // The list made by the API lands on the second tab, so the three rows of the first tab keep
    // their numbers.
    ASSERT_TRUE(WaitFor([&] { return page.View(1)->Model()->rowCount() == 1; }));
    // Tab 1, row 2 in the API is View(0), row 1 on the page. That row held Morning, so the first
    // tab now reads Noon, Lunch, Evening.
    Http("/api/set?playlist1-2.name=Lunch");
    ASSERT_TRUE(WaitFor([&] { return page.View(0)->Model()->index(1, 1).data().toString() == "Lunch"; }));

    // Deleting on the page takes the row out of the API's numbering too.
    page.View(0)->FocusRow(0);
    page.Command(4033);
    EXPECT_EQ(PlaylistNames(Http("/api/get?list")).front(), "1-1 Lunch");

    // The order is what the list file keeps: a new start shows it again.
    window_.reset();
    // Open rewrites only the settings file; the list file saved by the closed window is still in
    // the folder and is what the new window loads. After the deletion two lists are left, Lunch
    // and Evening.
    MainWindow& again = Open();
    ASSERT_EQ(again.Playlists()->View(0)->Model()->rowCount(), 2);
    EXPECT_EQ(again.Playlists()->View(0)->Model()->index(0, 1).data().toString(), "Lunch");
    EXPECT_EQ(again.Playlists()->View(0)->Model()->index(1, 1).data().toString(), "Evening");
}

TEST_F(UiTest, QuickListButtonsStartOneListAtATime) {
    MainWindow& window = Open();
    QuickListPage& quick = *window.Quick();
    ControlPanel& panel = *window.Panel();
    std::vector<int> lists;
    for (const char* name : {"Bell", "Drill", "Voice"}) {
        lists.push_back(quick.NewList());
        std::lock_guard lock(Tables().Mutex());
        List(lists.back()).Name = utf8_to_wide(name);
    }
    // The names were written straight into the tables, so the panel is told to read them again
    // before its captions are checked.
    panel.RefreshAll();
    EXPECT_EQ(panel.Button(1)->text(), "Drill");
    EXPECT_TRUE(panel.Button(1)->isEnabled());
    // Three lists exist, so buttons 3 to 15 have none behind them and cannot be pressed.
    for (int k = 3; k < 16; ++k) {
        EXPECT_EQ(panel.Button(k)->text(), "(undefine)");
        EXPECT_FALSE(panel.Button(k)->isEnabled());
    }
    EXPECT_EQ(List(lists[0]).PlayMode, 6) << "a new quick list is a voice button";

    panel.Button(1)->click();
    EXPECT_TRUE(List(lists[1]).Enable);
    // QIcon has no comparison of its own. Equal cache keys show that the row carries the same
    // shared picture as RowImage(1).
    EXPECT_EQ(quick.View()->Model()->index(1, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(), RowImage(1).cacheKey());
    // While one list runs the other buttons are locked, which is how a second list is kept from
    // starting. Stopping the list unlocks them again.
    EXPECT_FALSE(panel.Button(0)->isEnabled());
    EXPECT_FALSE(panel.Button(2)->isEnabled());
    panel.Button(1)->click();
    EXPECT_FALSE(List(lists[1]).Enable);
    EXPECT_TRUE(panel.Button(0)->isEnabled());
    EXPECT_TRUE(panel.Button(2)->isEnabled());

    // The voice part of a voice-button list: a press ends the live input only.
    panel.Button(2)->click();
    {
        std::lock_guard lock(Tables().Mutex());
        // Live input is set by hand, so the test need not play the list up to its voice part. The
        // next press then clears this flag and leaves the list enabled, and the press after that
        // stops the list.
        List(lists[2]).Player.LiveInput = true;
    }
    panel.Button(2)->click();
    EXPECT_TRUE(List(lists[2]).Enable);
    EXPECT_FALSE(List(lists[2]).Player.LiveInput);
    panel.Button(2)->click();
    EXPECT_FALSE(List(lists[2]).Enable);

    // Moving row 2 up exchanges the lists of buttons 1 and 2.
    quick.View()->FocusRow(1);
    quick.Command(4036);
    EXPECT_EQ(panel.Button(0)->text(), "Drill");
    EXPECT_EQ(panel.Button(1)->text(), "Bell");
    // The list keeps its table number when its row moves; only the mapping from row to list
    // changes.
    EXPECT_EQ(quick.ListAt(0), lists[1]);

    // The 17th new quick list is refused.
    for (int i = 3; i < 16; ++i) ASSERT_GE(quick.NewList(), 0);
    EXPECT_EQ(quick.NewList(), -1);
    EXPECT_EQ(quick.View()->Model()->rowCount(), 16);
}

TEST_F(UiTest, GroupSettingsKeepNameAndMembersAlsoOnCancel) {
    MainWindow& window = Open();
    fill_sample_tables(window);
    GroupsPage& groups = *window.Groups();
    auto* list = groups.findChild<QTreeView*>("Grouplist");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), "01");
    EXPECT_EQ(list->model()->index(5, 2).data().toString(), "") << "no members: an empty cell";
    EXPECT_EQ(groups.Select(4), 0);
    // The marker in column 3 follows the selected group, so it must also have left row 0.
    EXPECT_EQ(list->model()->index(4, 3).data().toString(), ">>>");
    EXPECT_EQ(list->model()->index(0, 3).data().toString(), "");

    // The page calls this function where it would otherwise run the dialog modally, so the test
    // can work the controls in code. The cast relies on OpenSetting passing a GroupSettingDialog.
    groups.RunDialog = [](QDialog& dialog) {
        auto& setting = static_cast<GroupSettingDialog&>(dialog);
        EXPECT_EQ(dialog.findChild<QLabel*>("Label352")->text(), "Group (05) :");
        // Speaker 2 has no voice: it is in neither list.
        EXPECT_EQ(setting.Used()->Model()->rowCount() + setting.Free()->Model()->rowCount(), 4);
        // MoveLeft acts on the focused row of the free list, so a row must be chosen before the
        // click.
        setting.Free()->FocusRow(0);
        dialog.findChild<QPushButton*>("MoveLeft")->click();
        dialog.findChild<QLineEdit*>("GroupName")->setText("Stage");
        // Cancel is pressed on purpose: the checks below expect the new name and the new member to
        // be stored all the same.
        dialog.findChild<QPushButton*>("Cancel")->click();
        return dialog.result();
    };
    groups.OpenSetting(4);
    EXPECT_EQ(wide_to_utf8(Tables().Groups[4].Name), "Stage");
    // A speaker holds its groups as bits, one per group index. Group 4 is bit 4, value 16.
    EXPECT_EQ(Tables().Speakers[0].GroupMask & (1u << 4), 1u << 4);
    EXPECT_EQ(list->model()->index(4, 2).data().toString(), "1");
    // The file is read while the window is still open, so the change must have been written when
    // the dialog closed. Its sections count from zero: group_0004 is the group that the dialog
    // calls 05.
    const auto file = ReadIni(window.Server().Paths().GroupFile);
    EXPECT_EQ(file.at("group_0004").at("group_name"), "Stage");
}

// A speaker's status report over SIP shows in its row; a playing speaker's row shows the
// seconds without RTP that the engine counts.
TEST_F(UiTest, TheStatusPageFollowsASpeakersReports) {
    MainWindow& window = Open();
    StatusPage& status = *window.Status();
    // The report carries the speaker's id and name, which the checks below look for in columns 2
    // and 1. The message takes its Content-Length from this string, so the body can be edited
    // without counting bytes.
    const std::string body = "[PMUZ]zID=ABCDE;tExpires=60;zName=Hall;bFree=0;\r\n";
    const std::string message = "MESSAGE sip:server@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-ui1;rport\r\n"
                                "From: <sip:spk1@127.0.0.1:5070>;tag=m1\r\nTo: <sip:server@127.0.0.1>\r\nCall-ID: m1@ui\r\n"
                                "CSeq: 1 MESSAGE\r\nContact: <sip:spk1@127.0.0.1:5070>\r\nUser-Agent: Speaker/1\r\n"
                                "Content-Type: text/plain\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // One datagram is enough. The socket is closed right after sending because the test looks at
    // the page and not at the server's answer.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(window.Server().SipPort());
    ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
    QAbstractItemModel* model = status.List()->model();
    ASSERT_TRUE(WaitFor([&] { return model->rowCount() == 1; }));
    // Waited for separately, as the row may appear before its cells are filled.
    ASSERT_TRUE(WaitFor([&] { return model->index(0, 2).data().toString() == "ABCDE"; }));
    EXPECT_EQ(model->index(0, 1).data().toString(), "Hall");
    EXPECT_EQ(model->index(0, 6).data().toString(), "-") << "alive, not free, not playing";
    EXPECT_FALSE(model->index(0, 9).data().toString().isEmpty()) << "the registration's end";
    EXPECT_TRUE(WaitFor([&] { return window.StatusPart(1)->text() == "VD: 1/256"; }, 3000));

    // The row's parameter is the speaker's index in the table, which is needed to reach the record
    // behind the row.
    const int speaker = status.List()->Model()->Param(0);
    {
        std::lock_guard lock(Tables().Mutex());
        SpeakerRecord& s = Tables().Speakers[static_cast<std::size_t>(speaker)];
        s.Call.Playing = true;
        s.Call.MissedRtp = 9;
        s.RtpAddress = Ipv4Address{htonl(INADDR_LOOPBACK), 4002};
    }
    // The table was changed directly, so the window is told through the view that the engine uses,
    // and Settle lets queued work run before the cells are read.
    window.View().RefreshPlaylistMarker();
    Settle();
    EXPECT_EQ(model->index(0, 6).data().toString(), "on");
    EXPECT_EQ(model->index(0, 7).data().toString(), "127.0.0.1:4002");
    EXPECT_EQ(model->index(0, 8).data().toString(), "9");
    EXPECT_EQ(model->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(230, 0, 0));

    // A click on the first column disables the speaker; Delete Selected drops its row and
    // the device file written at shutdown.
    status.List()->Clicked(0, 0);
    EXPECT_FALSE(Tables().Speakers[static_cast<std::size_t>(speaker)].Enable);
    status.List()->FocusRow(0);
    status.Command(4016);
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(UiTest, SpeakerVolumeIsCappedAndTheWebPageOpensTheSpeakersAddress) {
    // An empty ExeFile names no browser, and WebPage is the part that goes behind the speaker's
    // address.
    MainWindow& window = Open(0, "[Browser]\nExeFile=\nWebPage=setup.htm\n");
    fill_sample_tables(window);
    StatusPage& status = *window.Status();
    {
        std::lock_guard lock(Tables().Mutex());
        Tables().Speakers[0].SpeakerVolume = 80;
    }
    QAbstractItemModel* model = status.List()->model();
    // The stored 80 is above the limit, so both the cell and the record must end up at 64, not
    // just the text on the screen.
    EXPECT_EQ(model->index(0, 3).data().toString(), "64");
    EXPECT_EQ(Tables().Speakers[0].SpeakerVolume, 64);
    EXPECT_EQ(model->index(1, 3).data().toString(), "yes");
    EXPECT_EQ(model->index(2, 3).data().toString(), "-");
    status.List()->FocusRow(1);
    status.Command(4014);
    // Nothing stands before the bar because no program is configured. The address is that of the
    // sample speaker in row 1, followed by the page from the settings.
    EXPECT_EQ(desktop_.pages, std::vector<std::string>{"|http://127.0.0.11/setup.htm"});
}

TEST_F(UiTest, TheSettingsDialogStoresOnLeavingAndPortsWaitForARestart) {
    MainWindow& window = Open();
    // The port in use is remembered because the dialog is about to store another one, and the
    // running server has to stay on this one.
    const std::uint16_t sipInUse = window.Server().SipPort();
    window.RunDialog = [&](QDialog& dialog) {
        auto& settings = static_cast<SettingsDialog&>(dialog);
        EXPECT_EQ(settings.Page(), nullptr) << "no page until one is chosen";
        // A page stores its fields when it is left. ShowPage leaves the current page for the next
        // one, and closing the dialog leaves the last one, so no separate save is needed between
        // these steps.
        settings.ShowPage(1);
        settings.Page()->findChild<QLineEdit*>("MaxWaiting943")->setText("3100");
        settings.Page()->findChild<QLineEdit*>("DelayAfter946")->setText("1000");
        settings.Page()->findChild<QToolButton*>("DelayAfter946Up")->click();
        EXPECT_EQ(settings.Page()->findChild<QLineEdit*>("DelayAfter946")->text(), "1200");
        settings.ShowPage(2);
        settings.Page()->findChild<QRadioButton*>("TaskOnly962")->setChecked(true);
        settings.ShowPage(3);
        EXPECT_NE(settings.Page()->findChild<QLabel*>("PortRestart")->text().indexOf(QString::number(sipInUse)), -1);
        settings.Page()->findChild<QLineEdit*>("SipPort983")->setText("7070");
        settings.ShowPage(0);
        settings.Page()->findChild<QRadioButton*>("Chinese1003")->setChecked(true);
        // Even a rejected dialog stores the page it was showing; without that the language chosen
        // just above would be lost.
        settings.reject();
        return 0;
    };
    window.Command(205);
    // Delays are kept in steps of 200 ms: 3100 / 200 is 15 with the rest dropped, which goes to
    // the file as 15 * 200 = 3000.
    EXPECT_EQ(Tables().Lists.Settings.MaxDelaySteps, 15);
    // The up button took 1000 to 1200, and 1200 / 200 is 6.
    EXPECT_EQ(Tables().Lists.Settings.BiasDelaySteps, 6);
    EXPECT_EQ(window.Server().Window().MinButton, 1);
    EXPECT_EQ(window.Server().SipPort(), sipInUse) << "the socket keeps its port";
    EXPECT_EQ(Tables().Header.SipPort, sipInUse) << "and what the server announces follows the socket";
    auto file = ReadIni(window.Server().Paths().SettingsFile);
    EXPECT_EQ(file["RTP"]["MaxDelay"], "3000");
    EXPECT_EQ(file["WinUI"]["MinBtn"], "TaskOnly");
    // The file already holds 7070 while the socket is still on the old port; the two differ until
    // the next start.
    EXPECT_EQ(file["SIP"]["Port"], "7070");
    EXPECT_EQ(file["WinUI"]["Language"], "1");

    // A value below its range stays in memory as typed; the file gets the default.
    window.RunDialog = [](QDialog& dialog) {
        auto& settings = static_cast<SettingsDialog&>(dialog);
        settings.ShowPage(1);
        settings.Page()->findChild<QLineEdit*>("MaxWaiting943")->setText("500");
        settings.accept();
        return 1;
    };
    window.Command(205);
    // 500 / 200 gives 2 whole steps, with no limit applied in memory. The file check at the end of
    // the test expects 3000 instead.
    EXPECT_EQ(Tables().Lists.Settings.MaxDelaySteps, 2);
    // The end of the program keeps the new port and language for the next start.
    window_.reset();
    // Read again after the window is gone, because closing also writes settings and must not put
    // the port in use back over the new one.
    file = ReadIni(temp_ / "sonvira.ini");
    EXPECT_EQ(file["SIP"]["Port"], "7070");
    EXPECT_EQ(file["WinUI"]["Language"], "1");
    EXPECT_EQ(file["RTP"]["MaxDelay"], "3000");
}

TEST(WaitSpin, StepsBy200WithinTheRangeAndWraps) {
    EXPECT_EQ(wait_spin_step(3000, 1, 1000, 20000), 3200);
    EXPECT_EQ(wait_spin_step(3000, -1, 1000, 20000), 2800);
    // The result lies on a multiple of 200: 3150 goes to 3200, not to 3350.
    EXPECT_EQ(wait_spin_step(3150, 1, 1000, 20000), 3200);
    // A step past either end comes out at the other end.
    EXPECT_EQ(wait_spin_step(20000, 1, 1000, 20000), 1000);
    EXPECT_EQ(wait_spin_step(1000, -1, 1000, 20000), 20000);
}

TEST_F(UiTest, ConfirmAndAboutAnswerByThemselvesAfterTenSeconds) {
    MainWindow& window = Open();
    ConfirmDialog confirm(&window, window.Context().LanguageFile, "ConfirmExit");
    // Ticks are given by hand, so the test need not wait ten seconds. The first shows 10, nine
    // more bring the number to 1, and the eleventh closes the dialog with the answer No.
    confirm.Tick();
    EXPECT_EQ(confirm.findChild<QPushButton*>("No")->text(), "No (10)");
    for (int i = 0; i < 9; ++i) confirm.Tick();
    EXPECT_EQ(confirm.findChild<QPushButton*>("No")->text(), "No (1)");
    confirm.Tick();
    EXPECT_EQ(confirm.result(), QDialog::Rejected);
    AboutDialog about(&window, about_text());
    about.Tick();
    EXPECT_EQ(about.findChild<QPushButton*>("OK")->text(), "OK (10)");

    // Save/Restart answered No keeps the program running without a pending restart.
    window.ConfirmExit = [] { return false; };
    window.Command(204);
    Settle();
    EXPECT_TRUE(window.isVisible());
    // The request must be dropped along with the refusal, or a later ordinary exit would start the
    // program again.
    EXPECT_FALSE(window.RestartRequested());
    window.ConfirmExit = [] { return true; };
    window.Command(204);
    Settle();
    EXPECT_TRUE(window.RestartRequested());
    EXPECT_FALSE(window.isVisible());
}

TEST_F(UiTest, PlaylistDialogsCheckDatesAndModes) {
    MainWindow& window = Open();
    PlaylistPage& page = *window.Playlists();
    page.SelectTab(2);
    const int list = page.NewList(2);
    EXPECT_EQ(List(list).TabPage, 2);
    // The name carries the list's number counted from 1, so list 16 would be called "(new-17)".
    EXPECT_EQ(wide_to_utf8(List(list).Name), "(new-" + std::to_string(list + 1) + ")");
    EXPECT_EQ(List(list).PlayMode, 2);
    EXPECT_FALSE(List(list).Enable);
    {
        std::lock_guard lock(Tables().Mutex());
        // A known mode other than 6 and an enabled list are set first, so that the checks can tell
        // a refused dialog from a stored one.
        List(list).PlayMode = 1;
        List(list).Enable = true;
    }
    {
        PlaylistSettingDialog dialog(&window, window.Context(), list, false);
        dialog.findChild<QCheckBox*>("DateStart514")->setChecked(true);
        dialog.findChild<QCheckBox*>("DateEnd516")->setChecked(true);
        dialog.findChild<QDateEdit*>("StartDate513")->setDate(QDate(2026, 5, 2));
        // The end lies one day before the start, so Ok must refuse. The mode is changed as well,
        // to show that a refusal stores none of the fields.
        dialog.findChild<QDateEdit*>("EndDate515")->setDate(QDate(2026, 5, 1));
        dialog.findChild<QComboBox*>("Mode523")->setCurrentIndex(6);
        EXPECT_FALSE(dialog.Ok());
        EXPECT_EQ(boxes_.shown.back(), "Error: End date < Start date, error !!");
        EXPECT_EQ(List(list).PlayMode, 1) << "nothing stored";
        // The same day for start and end is accepted as a range of one day. The mode chosen before
        // the refusal is still in the box and is stored now.
        dialog.findChild<QDateEdit*>("EndDate515")->setDate(QDate(2026, 5, 2));
        EXPECT_TRUE(dialog.Ok());
    }
    EXPECT_EQ(List(list).PlayMode, 6);
    EXPECT_FALSE(List(list).Enable) << "a change to BTN clears enable";
    {
        PlaylistSettingDialog dialog(&window, window.Context(), list, true);
        EXPECT_FALSE(dialog.findChild<QComboBox*>("Mode523")->isEnabled()) << "a voice-button quick list keeps its mode";
    }
    // Date Setting skips lists in modes LOO and BTN.
    const int other = page.NewList(2);
    DateSettingDialog dates(&window, window.Context(), {list, other});
    dates.findChild<QCheckBox*>("DateStart514")->setChecked(true);
    dates.findChild<QCheckBox*>("DateEnd516")->setChecked(false);
    dates.findChild<QDateEdit*>("StartDate513")->setDate(QDate(2030, 1, 2));
    EXPECT_TRUE(dates.Ok());
    EXPECT_EQ(List(other).StartDate.Year, 2030);
    // The first list is in mode 6 by now, so it keeps the year from its own dialog although it was
    // passed in with the other.
    EXPECT_EQ(List(list).StartDate.Year, 2026);

    // "test this song" without the program's own player opens only the song's folder.
    {
        std::lock_guard lock(Tables().Mutex());
        Tables().SongAppend(List(other), u"/srv/music/a.wav", true, 0);
    }
    // Row 1 of the third tab is the second list made there, the one that has just been given the
    // song.
    page.View(2)->FocusRow(1);
    // The song was added directly to the table, so the song view has to be filled again before its
    // first row can be chosen.
    page.Songs().Refresh();
    page.Songs().Box()->FocusRow(0);
    page.Songs().Command(4041);
    EXPECT_EQ(desktop_.folders, std::vector<std::string>{"/srv/music"});
}

}  // namespace
}  // namespace sonvira::ui

namespace sonvira::ui {
namespace {

TEST_F(UiTest, AMinimisedWindowComesBackFourTicksAfterRestore) {
    MainWindow& window = Open();
    window.Server().Window().MinButton = 1;  // the task bar only: no tray icon needed
    window.showMinimized();
    // InTray becomes true in this mode too, although the window stays on the task bar; it marks
    // the minimised state as the program sees it.
    ASSERT_TRUE(WaitFor([&] { return window.InTray(); }, 2000));
    window.Command(4003);
    // Ticks are called directly, and the test handles no events between them, so the count is
    // exact: after three the window is still away, and the fourth brings it back.
    for (int tick = 0; tick < 3; ++tick) window.RestoreTick();
    EXPECT_TRUE(window.InTray());
    window.RestoreTick();
    EXPECT_FALSE(window.InTray());
    EXPECT_FALSE(window.isMinimized());

    // "Tray icon only" where the desktop has no notification area: the window stays on
    // the task bar rather than hide with no way back.
    window.Server().Window().MinButton = 0;
    window.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return window.InTray(); }, 2000));
    Settle();
    // The expected result depends on the desktop: with a notification area the window is hidden,
    // without one it has to remain visible.
    EXPECT_EQ(window.isVisible(), !QSystemTrayIcon::isSystemTrayAvailable());
}


// The event log keeps the newest 256 lines, trimming four more when it trims; the
// console keeps 128 lines the same way.
TEST_F(UiTest, TheEventLogAndTheConsoleKeepTheirNewestLines) {
    MainWindow& window = Open();
    EventLogPage& events = *window.Events();
    // Opening the window may already have logged lines, which would upset the counts below.
    events.clear();
    for (int i = 0; i < 255; ++i) events.Insert("2026/01/01 00:00:00", QString("line %1\n").arg(i));
    events.Insert("2026/01/01 00:00:00", "line 255");
    EXPECT_EQ(events.topLevelItemCount(), 256);
    events.Insert("2026/01/01 00:00:00", "line 256");
    EXPECT_EQ(events.topLevelItemCount(), 253);
    EXPECT_EQ(events.topLevelItem(0)->text(1), "line 4");
    EXPECT_EQ(events.topLevelItem(252)->text(1), "line 256");
    events.Insert("t", QString(2000, 'x'));
    // A text of 2000 characters is cut to 1024.
    EXPECT_EQ(events.topLevelItem(events.topLevelItemCount() - 1)->text(1).size(), 1024);

    ConsolePage& console = *window.Console();
    console.clear();
    for (int i = 0; i < 128; ++i) console.Append(QString("c%1\r\n").arg(i));
    // 128 lines that each end in a line break make 129 blocks, because the document has an empty
    // block after the last break.
    ASSERT_EQ(console.document()->blockCount(), 129);
    // The text is outside ASCII, to show that it passes through the console unharmed.
    console.Append(QString::fromUtf8("\xe5\xa4\xa7\xe5\xbb\xb3\r\n"));
    EXPECT_EQ(console.document()->firstBlock().text(), "c5") << "129 lines: the first five go";
    EXPECT_NE(console.toPlainText().indexOf(QString::fromUtf8("\xe5\xa4\xa7\xe5\xbb\xb3")), -1);

    // The engine's lines reach both through its view, from any thread.
    std::thread([&] { window.View().ConsoleText("from a worker\r\n"); }).join();
    window.Server().Tables().EventLogText("from the engine\n");
    // Widgets may be touched only on the GUI thread, so a worker's text is not there when the
    // worker ends. It appears once this thread has handled its events, which WaitFor does.
    ASSERT_TRUE(WaitFor([&] { return console.toPlainText().contains("from a worker"); }));
    EXPECT_EQ(events.topLevelItem(events.topLevelItemCount() - 1)->text(1), "from the engine");
    window.Command(203);  // ClearLog
    EXPECT_EQ(events.topLevelItemCount(), 0);
    EXPECT_TRUE(console.toPlainText().isEmpty());
}

TEST_F(UiTest, TheStatusListSortsByAColumnUpAndDown) {
    MainWindow& window = Open();
    fill_sample_tables(window);
    StatusPage& status = *window.Status();
    {
        std::lock_guard lock(Tables().Mutex());
        // Mixed case is chosen to show the sorting rule: byte order would put "M" and "Z" before
        // "a".
        Tables().Speakers[0].Zid.Assign("M");
        Tables().Speakers[1].Zid.Assign("a");
        Tables().Speakers[2].Zid.Assign("Z");
    }
    auto column = [&](int c) {
        std::vector<std::string> out;
        for (int r = 0; r < 3; ++r) out.push_back(status.List()->model()->index(r, c).data().toString().toStdString());
        return out;
    };
    status.Sort(2);
    // Letter case is ignored, so "a" comes before "M". "Z" belongs behind the SPK names, outside
    // the three rows read here, and is therefore first when the order is reversed.
    EXPECT_EQ(column(2), (std::vector<std::string>{"a", "M", "SPK004"}));
    status.Sort(2);
    EXPECT_EQ(column(2), (std::vector<std::string>{"Z", "SPK005", "SPK004"}));
}

// A song double-clicked plays next; the playing song's note shows its time.
TEST_F(UiTest, TheSongViewShowsWhatTheLoaderPlays) {
    MainWindow& window = Open();
    fill_sample_tables(window);
    PlaylistPage& page = *window.Playlists();
    page.View(0)->FocusRow(1);
    const int list = page.CurrentList();
    ASSERT_GE(list, 16);
    QAbstractItemModel* songs = page.Songs().Box()->model();
    ASSERT_EQ(songs->rowCount(), 3);
    // The double click picks the song in row 2: it becomes the next song, is enabled if it was
    // not, and its note shows that it is waiting to be taken.
    page.Songs().Box()->DoubleClicked(2, 1);
    EXPECT_EQ(songs->index(2, 2).data().toString(), "taking");
    EXPECT_EQ(List(list).NextSong, 2);
    EXPECT_TRUE(List(list).Songs[2].Enable);
    {
        std::lock_guard lock(Tables().Mutex());
        List(list).Player.LoaderByte = true;
        List(list).CurrentSong = 1;
        // The position counts 16000 units per second, so 16000 * 75 is 75 seconds and shows as
        // 1:15.
        List(list).Player.PlayPosition = 16000 * 75;
    }
    // The tick is called directly instead of waiting for a timer. It brings the notes in line with
    // the player's state, and the second call further down removes the time once the loader flag
    // is off.
    page.SongStatusTick();
    EXPECT_EQ(songs->index(1, 2).data().toString(), "1:15");
    EXPECT_EQ(songs->index(1, 0).data(Qt::BackgroundRole).value<QColor>(), Bgr(0xC8E6D4));
    {
        std::lock_guard lock(Tables().Mutex());
        List(list).Player.LoaderByte = false;
    }
    page.SongStatusTick();
    EXPECT_EQ(songs->index(1, 2).data().toString(), "");
}


TEST(ListClick, TogglesOnlyForTheConfiguredClickAndLooOnlyWhenAllowed) {
    WindowView view;
    auto tables = MakeMusicTables(view, platform::DefaultClock());
    tables->ListTableInit();
    // List 16 is used because playlists start there; it serves for all the cases below.
    tables->ListNew(16, 0);
    const struct {
        int ClickPlaylist;
        bool ClickListOnce;
        int Mode;
        bool DoubleClick;
        bool Toggles;
    } cases[] = {
        {0, true, 2, false, false}, {0, true, 2, true, false},  {1, false, 2, false, true}, {1, false, 2, true, false},
        {2, false, 2, true, true},  {2, false, 2, false, false}, {1, false, 0, false, false}, {1, true, 0, false, true},
    };
    for (const auto& c : cases) {
        tables->Lists.Settings.ClickPlaylist = c.ClickPlaylist;
        tables->Lists.Settings.ClickListOnce = c.ClickListOnce;
        tables->Lists.Lists[16].PlayMode = c.Mode;
        // Reset for each case, since the list is shared. From a disabled list a toggle can only
        // lead to enabled, so the final check can compare Enable directly with the expected
        // answer.
        tables->Lists.Lists[16].Enable = false;
        EXPECT_EQ(list_click_toggle(*tables, 16, c.DoubleClick), c.Toggles)
            << c.ClickPlaylist << c.ClickListOnce << c.Mode << c.DoubleClick;
        EXPECT_EQ(tables->Lists.Lists[16].Enable, c.Toggles);
    }
}

TEST_F(UiTest, CueSoundAndCueGainOfTheQuickLists) {
    MainWindow& window = Open();
    QuickListPage& quick = *window.Quick();
    const int first = quick.NewList();
    {
        std::lock_guard lock(Tables().Mutex());
        Tables().SongAppend(List(first), u"/srv/cue/in.wav", true, 0);
        Tables().SongAppend(List(first), u"/srv/cue/out.wav", true, 0);
    }
    // A new quick list takes over the cue songs of the first one, so the two songs must be added
    // before it is made.
    const int second = quick.NewList();
    EXPECT_EQ(wide_to_utf8(List(second).Songs[0].Path), "/srv/cue/in.wav") << "list 0's cue songs";
    EXPECT_EQ(wide_to_utf8(List(second).Songs[1].Path), "/srv/cue/out.wav");
    quick.View()->FocusRow(1);
    ASSERT_EQ(quick.CurrentList(), second);
    auto* cue = quick.findChild<QCheckBox*>("CueSound454");
    // The box switches both cue songs along with the list's own flag, and a second click switches
    // them off again.
    cue->click();
    EXPECT_TRUE(List(second).CueSound);
    EXPECT_TRUE(List(second).Songs[0].Enable && List(second).Songs[1].Enable);
    cue->click();
    EXPECT_FALSE(List(second).Songs[0].Enable || List(second).Songs[1].Enable);
    QAbstractItemModel* songs = quick.Songs().Box()->model();
    EXPECT_EQ(songs->index(0, 0).data().toString(), QString::fromUtf8("前奏音"));
    EXPECT_EQ(songs->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), Bgr(0x505050)) << "no cue sound: grey";
    // One slider move sets the gain of the chosen list and of the list in row 0 together, while
    // the table shows the number in row 0 alone.
    quick.findChild<QSlider*>("CueGain456")->setValue(70);
    EXPECT_EQ(List(second).Player.CueGain.Volume, 70);
    EXPECT_EQ(List(first).Player.CueGain.Volume, 70) << "and the list in row 0";
    EXPECT_EQ(quick.View()->model()->index(0, 3).data().toString(), "70");
    EXPECT_EQ(quick.View()->model()->index(1, 3).data().toString(), "") << "only list 0 shows a cue gain";
}


// The tab, the splitters and the column widths come back from the window-size file; a
// stored value out of range gives the default.
TEST_F(UiTest, TheLayoutComesBackFromTheWindowSizeFile) {
    // Written before Open because the layout is read while the window starts. It mixes values that
    // can be used with two that cannot: split1 and the playlist's iTab.
    std::ofstream(temp_ / "cfg_winsize.ini") << "[tabctrl]\nnTab=7\niTab=3\n[DlgPlaylist]\nsplit1=100\n[DlgGrpPanel]\nsplit=500\n"
                                             << "[StatusListView]\nsite=222\n[tabplaylist]\nnTab=8\niTab=8\n";
    MainWindow& window = Open();
    EXPECT_EQ(window.Tabs()->currentIndex(), 3) << "the playlist page";
    // The stored 100 is out of range for this splitter, so it takes its default of 342. The
    // splitter below accepts its 500.
    EXPECT_EQ(window.Playlists()->findChild<SplitterBar*>("Splitter414")->Position(), 342);
    EXPECT_EQ(window.Groups()->findChild<SplitterBar*>("Splitter306")->Position(), 500);
    EXPECT_EQ(window.Status()->List()->columnWidth(1), 222);
    EXPECT_EQ(window.Playlists()->CurrentTab(), 0) << "iTab equal to nTab selects the first tab";
    // Both tabs are changed so that the file written on closing can be told apart from the one
    // read at the start.
    window.Playlists()->SelectTab(5);
    window.Tabs()->setCurrentIndex(6);
    window_.reset();
    const auto layout = ReadIni(temp_ / "cfg_winsize.ini");
    EXPECT_EQ(layout.at("tabctrl").at("iTab"), "6");
    EXPECT_EQ(layout.at("tabplaylist").at("iTab"), "5");
    // The default that was used is saved, so the unusable 100 is gone from the file.
    EXPECT_EQ(layout.at("DlgPlaylist").at("split1"), "342");
    EXPECT_EQ(layout.at("StatusListView").at("site"), "222");

    std::ofstream(temp_ / "cfg_winsize.ini") << "[tabctrl]\nnTab=7\niTab=9\n";
    EXPECT_EQ(Open().Tabs()->currentIndex(), 0) << "out of range: the control panel";
}


// The window goes while the engine's threads are busy reporting to it: they are stopped
// and joined first, and the pages save what the engine last changed.
TEST_F(UiTest, TheWindowClosesWhileTheEngineIsBusyReportingToIt) {
    MainWindow& window = Open();
    // Port and request are prepared here so that the client thread does not touch the window,
    // which is destroyed while that thread is still running.
    const int port = window.Server().HttpPort();
    const std::string request = "GET /api/set?new.playlist HTTP/1.0\r\nAuthorization: Basic " +
                                platform::Base64Encode("admin:s3cret") + "\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread client([&] {
        while (!stop.load()) {
            // Only complete successes count. Once the server is gone the exchange brings no "200
            // OK", and the loop goes on until stop is set.
            if (testsupport::TcpExchange(port, {request}).find("200 OK") != std::string::npos) ++answered;
        }
    });
    // Waiting through WaitFor keeps the window handling the engine's reports, so it is really at
    // work when it is closed.
    ASSERT_TRUE(WaitFor([&] { return answered.load() >= 5; }, 5000));
    // The window goes before stop is set, on purpose: requests must still be arriving while the
    // engine shuts down.
    window_.reset();
    stop = true;
    client.join();
    const auto lists = ReadIni(temp_ / "cfg_playlist.ini");
    ASSERT_TRUE(lists.count("info"));
    // The file may hold more lists than were counted, because a list can be made and its answer
    // cut off by the shutdown. Fewer would mean that an acknowledged list was lost.
    EXPECT_GE(std::stoi(lists.at("info").at("total_list")), answered.load()) << "every list the API made is in the file";
}

}  // namespace
}  // namespace sonvira::ui
