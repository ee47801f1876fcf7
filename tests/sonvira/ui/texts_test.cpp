// Texts of the windows under the offscreen platform: the Chinese language file reaches
// every dialog button, caption, song state and event line, and an operator's text that
// cannot fit ends in "…" with the whole text as its tooltip.
#include <QHelpEvent>
#include <QToolTip>
#include <filesystem>

#include "sonvira/ui/ui_fixture.h"

namespace sonvira::ui::test {
namespace {

QString ControlText(QWidget& window, const char* name) {
    if (auto* button = window.findChild<QAbstractButton*>(name)) return button->text();
    if (auto* label = window.findChild<QLabel*>(name)) return label->text();
    return "(no control " + QString(name) + ")";
}

// `shown` is the start of `whole` followed by "…".
bool CutAtItsEnd(const QString& shown, const QString& whole) {
    return shown.size() >= 2 && shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)) && shown != whole;
}

// The tooltip the view shows for a cell when the mouse rests on it.
QString CellToolTip(ListBox& view, int row, int column) {
    QToolTip::hideText();
    const QPoint at = view.visualRect(view.model()->index(row, column)).center();
    QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
    QApplication::sendEvent(view.viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

}  // namespace


// With the Chinese language file the dialogs' buttons, the volume caption, the About box,
// the song states and the engine's event lines are Chinese, not English; a site's file of
// an earlier version takes the texts it lacks and keeps what the site changed.
TEST_F(UiTest, TheChineseWindowsShowChineseTexts) {
    std::filesystem::create_directories(temp_ / "lang");
    std::ofstream(temp_ / "lang/Chinese.ini") << "[MenuSetting]\nSetting=\xe8\xa8\xad\xe5\xae\x9a!\n";
    MainWindow& window = Open(1);
    fill_sample_tables(window);
    UiContext& context = window.Context();
    std::unique_ptr<QDialog> settingsDialog = window.MakeSettingsDialog();
    auto& settings = static_cast<SettingsDialog&>(*settingsDialog);
    settings.ShowPage(4);
    const int list = window.Playlists()->View(0)->Model()->Param(0);
    ASSERT_GE(list, 16);
    PlaylistSettingDialog playlist(&window, context, list, false);
    DateSettingDialog date(&window, context, {list});
    AboutDialog about(&window, context.LanguageFile, about_text());
    const struct {
        QWidget* Window;
        const char* Control;
        const char* Text;
    } cases[] = {{&settings, "OK", "確定"},      {&settings, "VolumeMax1030", "最大音量 (100)"},
                 {&playlist, "OK", "確定"},      {&playlist, "Cancel", "取消"},
                 {&date, "OK", "確定"},          {&date, "Cancel", "取消"},
                 {&about, "OK", "確定"},         {&about, "Text232", "供 IP 喇叭使用的音樂與音訊伺服器。"}};
    for (const auto& c : cases) {
        EXPECT_EQ(ControlText(*c.Window, c.Control).toStdString(), c.Text) << c.Window->objectName().toStdString() << " " << c.Control;
    }
    EXPECT_EQ(about.windowTitle().toStdString(), "關於");
    EXPECT_EQ(settings.windowTitle().toStdString(), "設定!");
    about.Tick();
    EXPECT_EQ(ControlText(about, "OK").toStdString(), "確定 (10)");

    // The loader's words for a song stay in the list; the view shows them in Chinese.
    SongView& songs = window.Playlists()->Songs();
    ASSERT_EQ(songs.ShownList(), list);
    const std::pair<const char16_t*, const char*> states[] = {
        {u"taking", "載入中"}, {u"playing", "播放中"}, {u"error1", "轉換錯誤"}, {u"error2", "讀取錯誤"}};
    for (const auto& [note, shown] : states) {
        {
            std::lock_guard lock(Tables().Mutex());
            Tables().SongNoteSet(note, 0, List(list));
        }
        songs.NoteChanged(0);
        EXPECT_EQ(songs.Box()->model()->index(0, 2).data().toString().toStdString(), shown);
    }

    // The engine's start-up lines are the operator's words in the window's language.
    int rtpPort = 0;
    {
        std::lock_guard lock(Tables().Mutex());
        rtpPort = Tables().Header().RtpPort;
    }
    std::vector<std::string> lines;
    EventLogPage& events = *window.Events();
    for (int r = 0; r < events.topLevelItemCount(); ++r) lines.push_back(events.topLevelItem(r)->text(1).toStdString());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "RTP 埠 " + std::to_string(rtpPort) + " 已開啟。"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "STUN 伺服器未啟用。"), lines.end());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("open_udp_rtp"), std::string::npos) << line;
        EXPECT_EQ(line.find("t_first_delay"), std::string::npos) << line;
    }
}


// At the window's first-start size, in either language: a list name too long for its
// control-panel button ends in "…" with the whole name as the tooltip, and shows whole on
// a wider window; a song's state shows whole, and in a column too narrow for it ends in
// "…" with its tooltip; a long tab name and the list names of the status bar likewise.
TEST_F(UiTest, TextsThatCannotFitEndInAnEllipsisAndShowWholeAsTooltips) {
    const QString name = QString::fromUtf8("早安廣播 Morning");
    for (int language : {0, 1}) {
        SCOPED_TRACE(language == 1 ? "Chinese" : "English");
        MainWindow& window = Open(language);
        window.resize(680, 480);  // the first start's size, within the window's minimum
        int quick = -1;
        int list = -1;
        {
            std::lock_guard lock(Tables().Mutex());
            quick = Tables().ListTakeFree(PageKind::QuickList);
            Tables().ListNew(quick, 0);
            List(quick).Name = ToWide(name);
            Tables().RowAppend(quick);
        }
        window.Panel()->RefreshAll();
        list = window.Playlists()->NewList(0);
        ASSERT_GE(list, 16);
        {
            std::lock_guard lock(Tables().Mutex());
            Tables().SongAppend(List(list), u"/srv/music/a.wav", true, 0);
            Tables().SongNoteSet(u"playing", 0, List(list));
        }
        window.Playlists()->ListPageChanged(list);
        window.Tabs()->setCurrentIndex(0);
        Settle();

        ElidedButton& button = *window.Panel()->Button(0);
        EXPECT_TRUE(CutAtItsEnd(button.text(), name)) << button.text().toStdString();
        EXPECT_EQ(button.toolTip(), name);
        window.resize(1200, 800);
        Settle();
        EXPECT_EQ(button.text(), name);
        EXPECT_TRUE(button.toolTip().isEmpty());
        window.resize(680, 480);
        Settle();
        const int width = window.width();

        window.Tabs()->setCurrentIndex(3);
        Settle();
        ListBox& songs = *window.Playlists()->Songs().Box();
        const QString state = songs.model()->index(0, 2).data().toString();
        EXPECT_EQ(songs.ShownText(0, 2), state) << "the state fits its column";
        EXPECT_TRUE(CellToolTip(songs, 0, 2).isEmpty());
        songs.setColumnWidth(2, 36);
        EXPECT_TRUE(CutAtItsEnd(songs.ShownText(0, 2), state)) << songs.ShownText(0, 2).toStdString();
        EXPECT_EQ(CellToolTip(songs, 0, 2), state);

        const QString tabName = QString::fromUtf8("早安廣播與午間音樂 Morning and noon music");
        window.Playlists()->RenameTab(0, tabName);
        EXPECT_TRUE(CutAtItsEnd(window.Playlists()->Tabs()->tabText(0), tabName));
        EXPECT_EQ(window.Playlists()->Tabs()->tabToolTip(0), tabName);

        const QString names = QString("Lunch music, Evening news, ").repeated(12);
        window.View().StatusBarText(6, names.toStdString());
        Settle();
        auto& part = static_cast<ElidedLabel&>(*window.StatusPart(6));
        EXPECT_TRUE(CutAtItsEnd(part.text(), names)) << part.text().toStdString();
        EXPECT_EQ(part.toolTip(), names);
        EXPECT_EQ(window.width(), width) << "a long text never widens the window";
        window_.reset();
    }
}

}  // namespace sonvira::ui::test
