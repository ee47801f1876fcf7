/*
 * Fills the server's tables with sample records, then brings the tabs and dialogs on screen one
 * after another and gives each to a callback. fill_sample_tables writes under the tables' mutex,
 * releases it, sends row notices through the window's view and runs the event queue so that the
 * pages catch up. tour_windows takes the list numbers for its playlist and quick list dialogs from
 * the pages' first rows and leaves those dialogs out when there is none, so filling the tables
 * first gives the fuller walk.
 */
#include "sonvira/ui/window_tour.h"

#include <QApplication>
#include <QTabWidget>
#include <memory>

#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/ui/control_panel.h"
#include "sonvira/ui/dialogs.h"
#include "sonvira/ui/groups_page.h"
#include "sonvira/ui/list_dialogs.h"
#include "sonvira/ui/main_window.h"
#include "sonvira/ui/playlist_page.h"
#include "sonvira/ui/quicklist_page.h"
#include "sonvira/ui/settings_dialog.h"
#include "sonvira/ui/status_page.h"

namespace sonvira::ui {
namespace {

// Handling one event can post another, such as a layout request after a queued signal, so the
// queue is run three times. It does not wait for work that a timer or another thread finishes
// later.
void Settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

}  // namespace

void fill_sample_tables(MainWindow& window) {
    MusicTables& tables = window.Server().Tables();
    {
        // The lock ends with this block, before the notices and Settle below, because those let
        // page code run that may want the tables itself.
        std::lock_guard lock(tables.Mutex());
        const char* sites[] = {"Hall", "Lobby", "Garden", "Gym", "Library"};
        // The flags differ by speaker so that both states of each can be seen: 3 is disabled, 4 is
        // not alive, 2 has no voice, 1 and 4 have a switch, and 0 is playing.
        for (int i = 0; i < 5; ++i) {
            SpeakerRecord& s = tables.Speaker(i);
            s.Used = true;
            tables.DeviceSetEnable(s, i != 3);
            s.Alive = i != 4;
            s.Voice = i != 2;
            s.SwitchPresent = i == 1 || i == 4;
            s.User.Assign("30" + std::to_string(i + 1));
            s.Zid.Assign("SPK00" + std::to_string(i + 1));
            s.Site = utf8_to_wide(sites[i]);
            s.SipAddress.Ip = ipv4_parse(("127.0.0." + std::to_string(10 + i)).c_str());
            s.SipAddress.Port = 5060;
            // Speakers 0 to 2 get bits 0 and 1, speakers 3 and 4 get bit 2.
            s.GroupMask = i < 3 ? 0x3u : 0x4u;
            s.SpeakerVolumeEnable = i == 0;
            s.SpeakerVolume = 40;
            if (i == 0) {
                s.Call.Playing = true;
                // The whole address is copied first and only the copy's port changed, so
                // SipAddress keeps 5060.
                s.RtpAddress = s.SipAddress;
                s.RtpAddress.Port = 4000;
            }
        }
        const char* groups[] = {"Classrooms", "Offices", "Outdoor"};
        for (int g = 0; g < 3; ++g) tables.Group(g).Name = utf8_to_wide(groups[g]);
        // The first name is too long for its button at the first start's size.
        const char* quick[] = {"早安廣播 Morning", "Fire drill", "Announcement"};
        for (int q = 0; q < 3; ++q) {
            const int index = tables.ListTakeFree(PageKind::QuickList);
            tables.ListNew(index, q);
            tables.List(index).Name = utf8_to_wide(quick[q]);
            tables.RowAppend(index);
        }
        const char* playlists[] = {"Lunch music", "Evening news", "Weekend"};
        for (int p = 0; p < 3; ++p) {
            const int index = tables.ListTakeFree(PageKind::Playlist);
            ListRecord& list = tables.List(index);
            list.TabPage = 0;
            tables.ListNew(index, p);
            // These fields are written after ListNew so that nothing it initializes can replace
            // them.
            list.Name = utf8_to_wide(playlists[p]);
            list.PlayMode = p;
            list.GroupMask = 1u << p;
            list.Enable = p == 1;
            list.Active = p == 1;
            // Numbers run on across the playlists: p = 2, s = 0 gives song7. The third song of
            // each list gets false where the others get true.
            for (int s = 0; s < 3; ++s) {
                tables.SongAppend(list, utf8_to_wide(("/srv/music/song" + std::to_string(p * 3 + s + 1) + ".wav").c_str()),
                                  s != 2, 0);
            }
            tables.RowAppend(index);
        }
    }
    // The notices travel as signals, so Settle has to run before FocusRow can count on the new
    // rows.
    for (int i = 0; i < 5; ++i) window.View().SpeakerRowChanged(i);
    window.View().ListRowChanged(16);
    window.View().ListRowChanged(0);
    Settle();
    window.Panel()->RefreshAll();
    window.Playlists()->View(0)->FocusRow(0);
    window.Quick()->View()->FocusRow(0);
    // The first song of the shown playlist as the loader marks a song that plays.
    if (const int shown = window.Playlists()->CurrentList(); ValidList(shown)) {
        {
            std::lock_guard lock(tables.Mutex());
            tables.SongNoteSet(u"playing", 0, tables.List(shown));
        }
        window.Playlists()->SongChanged(shown, 0);
    }
    Settle();
}

void tour_windows(MainWindow& window, const std::function<void(const QString& name, QWidget& shown)>& visit) {
    const char* tabs[] = {"tab-ctlpanel", "tab-quicklist", "tab-status", "tab-playlist", "tab-group", "tab-event", "tab-console"};
    // Names pair with tabs by position and the loop runs to the tab count, so a new tab needs its
    // name at the same place in the array.
    for (int t = 0; t < window.Tabs()->count(); ++t) {
        window.Tabs()->setCurrentIndex(t);
        Settle();
        visit(tabs[t], window);
    }
    window.Tabs()->setCurrentIndex(0);
    // The control panel at the first start's size, where a long list name ends in "…".
    const QSize size = window.size();
    window.resize(680, 480);
    Settle();
    visit("tab-ctlpanel-first-start", window);
    window.resize(size);
    Settle();
    UiContext& context = window.Context();
    // show() returns at once, where exec() would wait for someone to close the dialog. The dialog
    // is hidden after the visit and destroyed soon after, so the visitor must not keep the
    // reference.
    auto show = [&](const QString& name, QDialog& dialog) {
        dialog.show();
        Settle();
        visit(name, dialog);
        dialog.hide();
    };
    {
        std::unique_ptr<QDialog> dialog = window.MakeSettingsDialog();
        // The cast is unchecked and relies on MakeSettingsDialog building a SettingsDialog. The
        // unique_ptr keeps the one dialog alive for all five pages.
        auto& settings = static_cast<SettingsDialog&>(*dialog);
        const char* pages[] = {"language", "wait", "minimize", "port", "volume"};
        for (int p = 0; p < 5; ++p) {
            settings.ShowPage(p);
            show(QString("dialog-settings-") + pages[p], settings);
        }
    }
    {
        ConfirmDialog dialog(&window, context.LanguageFile, "ConfirmExit");
        show("dialog-confirm", dialog);
    }
    {
        AboutDialog dialog(&window, context.LanguageFile, about_text());
        show("dialog-about", dialog);
    }
    {
        GroupSettingDialog dialog(&window, context, 0);
        show("dialog-group-setting", dialog);
    }
    {
        SpeakVolumeDialog dialog(&window, context, 0, {});
        show("dialog-speaker-volume", dialog);
    }
    {
        TriggerSettingDialog dialog(&window, context, 1);
        show("dialog-trigger-setting", dialog);
    }
    // Param gives -1 when the view has no first row.
    const int list = window.Playlists()->View(0)->Model()->Param(0);
    if (list >= 0) {
        PlaylistSettingDialog dialog(&window, context, list, false);
        show("dialog-playlist-setting", dialog);
        DateSettingDialog date(&window, context, {list});
        show("dialog-date-setting", date);
    }
    const int quick = window.Quick()->ListAt(0);
    if (quick >= 0) {
        PlaylistSettingDialog dialog(&window, context, quick, true);
        show("dialog-quicklist-setting", dialog);
    }
    {
        TabRenameDialog dialog(&window, context.LanguageFile, window.Playlists()->TabName(0));
        show("dialog-tab-rename", dialog);
    }
}

}  // namespace sonvira::ui
