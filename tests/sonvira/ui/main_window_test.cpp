// The main window under the offscreen platform: the language switch against the shipped
// language files, the settings dialog, the self-answering dialogs, minimise and restore,
// the event log and the console, the layout file, and the shutdown while the engine works.
#include "sonvira/ui/ui_fixture.h"

namespace sonvira::ui::test {
namespace {

// Every text a person can read in the window: labels, buttons, group boxes, titles,
// tabs, menu entries, column headers, rows of item views and choices of drop-down lists.
void CollectTexts(QWidget& root, std::set<std::string>& texts) {
    auto add = [&](const QString& text) {
        if (!text.isEmpty()) texts.insert(text.toStdString());
    };
    add(root.windowTitle());
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.push_back(&root);
    for (QWidget* w : widgets) {
        if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
        if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
        if (auto* box = qobject_cast<QGroupBox*>(w)) add(box->title());
        if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
        }
        if (auto* combo = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
        }
        if (auto* view = qobject_cast<QTreeView*>(w); view != nullptr && view->model() != nullptr) {
            QAbstractItemModel* model = view->model();
            for (int c = 0; c < model->columnCount(); ++c) add(model->headerData(c, Qt::Horizontal).toString());
            for (int r = 0; r < std::min(model->rowCount(), 40); ++r) {
                for (int c = 0; c < model->columnCount(); ++c) add(model->index(r, c).data().toString());
            }
        }
        for (QAction* action : w->actions()) add(action->text());
    }
    for (QAction* action : root.findChildren<QAction*>()) add(action->text());
}

// Keys whose values no window shows as such: the event log's words and lines (shown when
// their event happens), a font face, the speaker's voice words (shown only for such
// speakers), the states of a song other than "playing", a format.
bool ShownAsIs(const std::string& section, const std::string& key, const std::string& value) {
    if (section == "DeviceEvent" || section == "EventLine" || key == "fontname" || value == "*" || value == "-") return false;
    if (section == "DlgPlaylist" && (key == "taking" || key == "error1" || key == "error2")) return false;
    if (section == "SetGroup" && key == "Group") return false;  // in "%s (%02d) :"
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
        fill_sample_tables(window);
        std::set<std::string> texts;
        tour_windows(window, [&](const QString&, QWidget& shown) { CollectTexts(shown, texts); });
        const auto shipped = ReadIni(std::string(ORVANTA_SOURCE_DIR) + "/src/sonvira/lang/" + c.File);
        int checked = 0;
        for (const auto& [section, keys] : shipped) {
            for (const auto& [key, value] : keys) {
                if (!ShownAsIs(section, key, value)) continue;
                ++checked;
                const bool found = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(value) != std::string::npos; });
                EXPECT_TRUE(found) << "[" << section << "] " << key << "=" << value;
            }
        }
        EXPECT_GT(checked, 150);
        window_.reset();
        // The program's copy of the language file holds every key the windows asked for.
        const auto used = ReadIni(temp_ / ("lang/" + std::string(c.File)));
        for (const auto& [section, keys] : shipped) {
            for (const auto& [key, value] : keys) EXPECT_EQ(used.at(section).at(key), value) << section << " " << key;
        }
        std::remove((temp_ / ("lang/" + std::string(c.File))).c_str());
    }
}


// Every text of a shown window that would be cut, as "where: text (needed > width)":
// column titles wider than their section, cells wider than their column (with the row
// image), status parts, labels, buttons and box titles narrower than their text, and a
// control-panel button row over the panel's title. Widths from QFontMetrics and the
// style's margins.
std::vector<std::string> CutTexts(QWidget& root) {
    std::vector<std::string> cut;
    auto check = [&](const QWidget& w, const QString& what, const QString& text, int needed, int width) {
        if (text.isEmpty() || needed <= width) return;
        cut.push_back(w.objectName().toStdString() + " " + what.toStdString() + ": \"" + text.toStdString() + "\" (" +
                      std::to_string(needed) + " > " + std::to_string(width) + ")");
    };
    QList<QWidget*> widgets = root.findChildren<QWidget*>();
    widgets.push_back(&root);
    for (QWidget* w : widgets) {
        if (!w->isVisible()) continue;
        const QFontMetrics fm(w->font());
        QStyle* style = w->style();
        if (auto* view = qobject_cast<QTreeView*>(w); view != nullptr && view->model() != nullptr) {
            QAbstractItemModel* model = view->model();
            QHeaderView* header = view->header();
            const int headerMargin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
            for (int c = 0; c < model->columnCount(); ++c) {
                if (view->isColumnHidden(c)) continue;
                if (header->isVisible()) {
                    const QString title = model->headerData(c, Qt::Horizontal).toString();
                    check(*view, "title", title, QFontMetrics(header->font()).horizontalAdvance(title) + headerMargin, header->sectionSize(c));
                }
                for (int r = 0; r < std::min(model->rowCount(), 40); ++r) {
                    const QModelIndex index = model->index(r, c);
                    const QString text = index.data().toString();
                    int needed = fm.horizontalAdvance(text) + 2 * margin;
                    if (!index.data(Qt::DecorationRole).isNull()) needed += view->iconSize().width() + 2 * margin;
                    check(*view, QString("row %1 column %2").arg(r).arg(c), text, needed, view->columnWidth(c));
                }
            }
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->wordWrap() && label->textFormat() != Qt::RichText &&
                                                    !label->text().contains('\n')) {
            check(*label, "label", label->text(), fm.horizontalAdvance(label->text()), label->contentsRect().width());
        }
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            const int frame = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                                   style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
            check(*button, "button", button->text(), fm.horizontalAdvance(button->text()) + frame, button->width());
        } else if (auto* choice = qobject_cast<QAbstractButton*>(w); choice != nullptr && qobject_cast<QToolButton*>(w) == nullptr) {
            // A check box or radio button: its mark, the spacing and the text.
            check(*choice, "button", choice->text(), choice->minimumSizeHint().width(), choice->width());
        }
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            // The field beside the arrows (a line edit keeps 2 pixels on each side).
            const QLineEdit* edit = spin->findChild<QLineEdit*>();
            check(*spin, "field", spin->text(), fm.horizontalAdvance(spin->text()) + 4, edit->contentsRect().width());
        }
        if (auto* box = qobject_cast<QGroupBox*>(w)) {
            check(*box, "box title", box->title(), fm.horizontalAdvance(box->title()), box->width());
            // Nothing inside the box covers its title's line.
            for (QWidget* other : box->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (other == box || !other->isVisible() || !box->geometry().contains(other->geometry().topLeft())) continue;
                check(*other, "over the title of " + box->objectName(), box->title(), box->y() + fm.height(), other->y());
            }
        }
    }
    return cut;
}


// No column, header, status part, label, button or box title of any window is narrower
// than the text it shows, in either language: the Part's pixel widths were made for a
// narrower font, so a column is widened where its texts need it.
TEST_F(UiTest, EveryWindowShowsItsTextsWhole) {
    for (int language : {0, 1}) {
        SCOPED_TRACE(language == 1 ? "Chinese" : "English");
        MainWindow& window = Open(language);
        fill_sample_tables(window);
        // The widest texts the engine writes into the status bar, and an event line.
        const std::pair<int, const char*> parts[] = {{0, "2026/12/17 15:58:21"}, {1, "VD: 256/256"}, {2, "HTTP: 30680"},
                                                     {3, "SIP: 30601"}, {4, "RTP: 30602"}, {5, "SPK:256, SW:256"}};
        for (const auto& [part, text] : parts) window.View().StatusBarText(part, text);
        window.Server().Tables().EventLogText("a line\n");
        Settle();
        for (const auto& [part, text] : parts) {
            QLabel& label = *window.StatusPart(part);
            EXPECT_GE(label.contentsRect().width(), QFontMetrics(label.font()).horizontalAdvance(text)) << text;
        }
        int windows = 0;
        tour_windows(window, [&](const QString& name, QWidget& shown) {
            ++windows;
            for (const std::string& text : CutTexts(shown)) ADD_FAILURE() << name.toStdString() << ": " << text;
        });
        EXPECT_GE(windows, 21);
        window_.reset();
    }
}


TEST_F(UiTest, TheSettingsDialogStoresOnLeavingAndPortsWaitForARestart) {
    MainWindow& window = Open();
    const std::uint16_t sipInUse = window.Server().SipPort();
    window.RunDialog = [&](QDialog& dialog) {
        auto& settings = static_cast<SettingsDialog&>(dialog);
        EXPECT_EQ(settings.Page(), nullptr) << "no page until one is chosen";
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
        settings.reject();
        return 0;
    };
    window.Command(205);
    EXPECT_EQ(Tables().Settings().MaxDelaySteps, 15);
    EXPECT_EQ(Tables().Settings().BiasDelaySteps, 6);
    EXPECT_EQ(window.Server().Window().MinButton, 1);
    EXPECT_EQ(window.Server().SipPort(), sipInUse) << "the socket keeps its port";
    EXPECT_EQ(Tables().Header().SipPort, sipInUse) << "and what the server announces follows the socket";
    auto file = ReadIni(window.Server().Paths().SettingsFile);
    EXPECT_EQ(file["RTP"]["MaxDelay"], "3000");
    EXPECT_EQ(file["WinUI"]["MinBtn"], "TaskOnly");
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
    EXPECT_EQ(Tables().Settings().MaxDelaySteps, 2);
    // The end of the program keeps the new port and language for the next start.
    window_.reset();
    file = ReadIni(temp_ / "sonvira.ini");
    EXPECT_EQ(file["SIP"]["Port"], "7070");
    EXPECT_EQ(file["WinUI"]["Language"], "1");
    EXPECT_EQ(file["RTP"]["MaxDelay"], "3000");
}


TEST(WaitSpin, StepsBy200WithinTheRangeAndWraps) {
    EXPECT_EQ(wait_spin_step(3000, 1, 1000, 20000), 3200);
    EXPECT_EQ(wait_spin_step(3000, -1, 1000, 20000), 2800);
    EXPECT_EQ(wait_spin_step(3150, 1, 1000, 20000), 3200);
    EXPECT_EQ(wait_spin_step(20000, 1, 1000, 20000), 1000);
    EXPECT_EQ(wait_spin_step(1000, -1, 1000, 20000), 20000);
}


TEST_F(UiTest, ConfirmAndAboutAnswerByThemselvesAfterTenSeconds) {
    MainWindow& window = Open();
    ConfirmDialog confirm(&window, window.Context().LanguageFile, "ConfirmExit");
    confirm.Tick();
    EXPECT_EQ(confirm.findChild<QPushButton*>("No")->text(), "No (10)");
    for (int i = 0; i < 9; ++i) confirm.Tick();
    EXPECT_EQ(confirm.findChild<QPushButton*>("No")->text(), "No (1)");
    confirm.Tick();
    EXPECT_EQ(confirm.result(), QDialog::Rejected);
    AboutDialog about(&window, window.Context().LanguageFile, about_text());
    about.Tick();
    EXPECT_EQ(about.findChild<QPushButton*>("OK")->text(), "OK (10)");

    // Save/Restart answered No keeps the program running without a pending restart.
    window.ConfirmExit = [] { return false; };
    window.Command(204);
    Settle();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.RestartRequested());
    window.ConfirmExit = [] { return true; };
    window.Command(204);
    Settle();
    EXPECT_TRUE(window.RestartRequested());
    EXPECT_FALSE(window.isVisible());
}


TEST_F(UiTest, AMinimisedWindowComesBackFourTicksAfterRestore) {
    MainWindow& window = Open();
    window.Server().Window().MinButton = 1;  // the task bar only: no tray icon needed
    window.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return window.InTray(); }, 2000));
    window.Command(4003);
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
    EXPECT_EQ(window.isVisible(), !QSystemTrayIcon::isSystemTrayAvailable());
}



// The event log keeps the newest 256 lines, trimming four more when it trims; the
// console keeps 128 lines the same way.
TEST_F(UiTest, TheEventLogAndTheConsoleKeepTheirNewestLines) {
    MainWindow& window = Open();
    EventLogPage& events = *window.Events();
    events.clear();
    for (int i = 0; i < 255; ++i) events.Insert("2026/01/01 00:00:00", QString("line %1\n").arg(i));
    events.Insert("2026/01/01 00:00:00", "line 255");
    EXPECT_EQ(events.topLevelItemCount(), 256);
    events.Insert("2026/01/01 00:00:00", "line 256");
    EXPECT_EQ(events.topLevelItemCount(), 253);
    EXPECT_EQ(events.topLevelItem(0)->text(1), "line 4");
    EXPECT_EQ(events.topLevelItem(252)->text(1), "line 256");
    events.Insert("t", QString(2000, 'x'));
    EXPECT_EQ(events.topLevelItem(events.topLevelItemCount() - 1)->text(1).size(), 1024);

    ConsolePage& console = *window.Console();
    console.clear();
    for (int i = 0; i < 128; ++i) console.Append(QString("c%1\r\n").arg(i));
    ASSERT_EQ(console.document()->blockCount(), 129);
    console.Append(QString::fromUtf8("\xe5\xa4\xa7\xe5\xbb\xb3\r\n"));
    EXPECT_EQ(console.document()->firstBlock().text(), "c5") << "129 lines: the first five go";
    EXPECT_NE(console.toPlainText().indexOf(QString::fromUtf8("\xe5\xa4\xa7\xe5\xbb\xb3")), -1);

    // The engine's lines reach both through its view, from any thread.
    std::thread([&] { window.View().ConsoleText("from a worker\r\n"); }).join();
    window.Server().Tables().EventLogText("from the engine\n");
    ASSERT_TRUE(WaitFor([&] { return console.toPlainText().contains("from a worker"); }));
    EXPECT_EQ(events.topLevelItem(events.topLevelItemCount() - 1)->text(1), "from the engine");
    window.Command(203);  // ClearLog
    EXPECT_EQ(events.topLevelItemCount(), 0);
    EXPECT_TRUE(console.toPlainText().isEmpty());
}


// The tab, the splitters and the column widths come back from the window-size file; a
// stored value out of range gives the default.
TEST_F(UiTest, TheLayoutComesBackFromTheWindowSizeFile) {
    std::ofstream(temp_ / "cfg_winsize.ini") << "[tabctrl]\nnTab=7\niTab=3\n[DlgPlaylist]\nsplit1=100\n[DlgGrpPanel]\nsplit=500\n"
                                             << "[StatusListView]\nsite=222\n[tabplaylist]\nnTab=8\niTab=8\n";
    MainWindow& window = Open();
    EXPECT_EQ(window.Tabs()->currentIndex(), 3) << "the playlist page";
    EXPECT_EQ(window.Playlists()->findChild<SplitterBar*>("Splitter414")->Position(), 342);
    EXPECT_EQ(window.Groups()->findChild<SplitterBar*>("Splitter306")->Position(), 500);
    EXPECT_EQ(window.Status()->List()->columnWidth(1), 222);
    EXPECT_EQ(window.Playlists()->CurrentTab(), 0) << "iTab equal to nTab selects the first tab";
    window.Playlists()->SelectTab(5);
    window.Tabs()->setCurrentIndex(6);
    window_.reset();
    const auto layout = ReadIni(temp_ / "cfg_winsize.ini");
    EXPECT_EQ(layout.at("tabctrl").at("iTab"), "6");
    EXPECT_EQ(layout.at("tabplaylist").at("iTab"), "5");
    EXPECT_EQ(layout.at("DlgPlaylist").at("split1"), "342");
    EXPECT_EQ(layout.at("StatusListView").at("site"), "222");

    std::ofstream(temp_ / "cfg_winsize.ini") << "[tabctrl]\nnTab=7\niTab=9\n";
    EXPECT_EQ(Open().Tabs()->currentIndex(), 0) << "out of range: the control panel";
}



// The window goes while the engine's threads are busy reporting to it: they are stopped
// and joined first, and the pages save what the engine last changed.
TEST_F(UiTest, TheWindowClosesWhileTheEngineIsBusyReportingToIt) {
    MainWindow& window = Open();
    const int port = window.Server().HttpPort();
    const std::string request = "GET /api/set?new.playlist HTTP/1.0\r\nAuthorization: Basic " +
                                platform::Base64Encode("admin:s3cret") + "\r\n\r\n";
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread client([&] {
        while (!stop.load()) {
            if (testsupport::TcpExchange(port, {request}).find("200 OK") != std::string::npos) ++answered;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return answered.load() >= 5; }, 5000));
    window_.reset();
    stop = true;
    client.join();
    const auto lists = ReadIni(temp_ / "cfg_playlist.ini");
    ASSERT_TRUE(lists.count("info"));
    EXPECT_GE(std::stoi(lists.at("info").at("total_list")), answered.load()) << "every list the API made is in the file";
}


}  // namespace
}  // namespace sonvira::ui::test
