// Songs put on the playlist page are heard: the main window and its engine in this
// process on 127.0.0.1, the page driven by its controls' names. A playlist built there
// plays to a real speaker (sipp answers the scheduler's INVITE, and the speaker's RTP
// port in the test checks that the song dropped on the page is what arrives); "test
// this song" plays the song on the sound output of the shared sound server.
#include <QDropEvent>
#include <QUrl>
#include <cmath>

#include "peers/sonvira_peer_fixture.h"
#include "peers/sonvira_speaker_side.h"
#include "sonvira/ui/ui_fixture.h"
#include "sonvira/wave_fixture.h"

namespace sonvira::ui::test {
namespace {

using peers::Packet;
using peers::RtpCollector;
using peers::SippResult;
using peers::SippSpeaker;

template <typename T>
T* Named(QObject* parent, const char* name) {
    T* found = parent->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

void Trigger(ListBox* box, const char* action) {
    QMenu* menu = Named<QMenu>(box, (box->objectName() + "Menu").toLatin1().constData());
    ASSERT_NE(menu, nullptr);
    QAction* found = Named<QAction>(menu, action);
    ASSERT_NE(found, nullptr);
    found->trigger();
}

// Files dragged from the desktop onto a view and dropped there (a drop goes to the
// widget that accepted the drag's entry).
void DropFiles(ListBox* box, const QStringList& files) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(box->viewport(), &drop);
}

class SongPlayTest : public UiTest {
protected:
    void SetUp() override {
        if (!peers::ProgramInstalled("/usr/bin/sox")) GTEST_SKIP() << "sox is not installed";
        // A second of a steady 440 Hz tone; no normalising, so the samples arrive as
        // they are, scaled by the list's gain.
        for (int i = 0; i < 8000; ++i) {
            samples_.push_back(static_cast<std::int16_t>(std::lround(std::sin(i * 2 * M_PI * 440 / 8000) * 3000)));
        }
        sonvira::test::WriteBytes(song_, sonvira::test::WaveOf(samples_));
        rtpSettings_ = "MaxDelay=1000\nBiasDelay=0\n";
    }

    // A new list on the first tab with the song dropped on its song view; the list.
    int ListWithTheSong(MainWindow& window) {
        QWidget* page = Named<QWidget>(&window, "DlgPlaylist");
        lists_ = page != nullptr ? Named<ListBox>(page, "Playlist1") : nullptr;
        songs_ = page != nullptr ? Named<ListBox>(page, "LvSongList") : nullptr;
        if (lists_ == nullptr || songs_ == nullptr) return -1;
        Trigger(lists_, "AddNew");
        EXPECT_EQ(lists_->Model()->rowCount(), 1);
        EXPECT_EQ(lists_->SelectedRows(), std::vector<int>{0}) << "the new list is the current row";
        DropFiles(songs_, {QString::fromStdString(song_)});
        EXPECT_EQ(songs_->Model()->rowCount(), 1);
        EXPECT_EQ(songs_->Model()->index(0, 1).data().toString().toStdString(), song_);
        return lists_->Model()->Param(0);
    }

    std::string song_ = temp_.path() + "/tone.wav";
    std::vector<std::int16_t> samples_;
    ListBox* lists_ = nullptr;
    ListBox* songs_ = nullptr;
};

TEST_F(SongPlayTest, APlaylistBuiltOnThePagePlaysToASpeaker) {
    if (!peers::ProgramInstalled(peers::kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
    RtpCollector rtp;
    SippSpeaker speaker(temp_.path(), "sonvira_play.xml", {std::to_string(rtp.Port())}, 0, 20);
    ASSERT_TRUE(speaker.WaitListening());
    MainWindow& window = Open(0, "[VolumeCtrl]\nbNomalizeEnable=0\n");

    // The operator's steps: a new list with the song, group 1 ticked, the list enabled.
    const int list = ListWithTheSong(window);
    ASSERT_GE(list, 16);
    ListBox* groups = Named<ListBox>(&window, "LvPLstGroup");
    ASSERT_NE(groups, nullptr);
    groups->Clicked(0, 0);
    Trigger(lists_, "EnableSelected");
    float gain = 0;
    {
        std::lock_guard lock(Tables().Mutex());
        EXPECT_EQ(List(list).GroupMask, 1u);
        EXPECT_TRUE(List(list).Enable);
        gain = List(list).Player.Gain.Gain;
    }
    // The speaker comes online at sipp's port and stays for three seconds.
    const auto start = std::chrono::steady_clock::now();
    peers::SpeakerOnlineAt(Tables(), speaker.Port(), 3);

    ASSERT_TRUE(WaitFor([&] { return !rtp.Packets().empty(); }, 5000)) << speaker.Messages();
    // The speaker's own RTP cuts the start delay short.
    rtp.Send(rtp.ServerPort(), std::string(172, '\x80'));
    // The song view follows what the loader plays.
    EXPECT_TRUE(WaitFor([&] { return songs_->Model()->index(0, 2).data().toString() != ""; }, 3000));
    // The window keeps running its loop while the call lasts.
    SippResult result;
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        result = speaker.Wait();
        ended = true;
    });
    WaitFor([&] { return ended.load(); }, 30000);
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
    ASSERT_EQ(result.ExitCode, 0) << result.Messages;
    EXPECT_NE(result.Messages.find("BYE sip:"), std::string::npos) << "the speaker's expiry ends the call";

    const std::vector<Packet> packets = rtp.Packets();
    std::size_t first = 0;
    while (first < packets.size() && packets[first].Silent()) ++first;
    ASSERT_LT(first + samples_.size() / 160, packets.size()) << "the whole song arrived";
    for (std::size_t f = 0; f < samples_.size() / 160; ++f) {
        ASSERT_EQ(packets[first + f].Bytes.size(), 172u);
        EXPECT_EQ(packets[first + f].Bytes[1] & 0x7F, 8) << "PCMA";
        for (int i = 0; i < 160; ++i) {
            const float scaled = static_cast<float>(samples_[f * 160 + static_cast<std::size_t>(i)]) * gain;
            const int expected = static_cast<int>(std::clamp(scaled, -32767.0f, 32767.0f));
            ASSERT_LE(std::abs(packets[first + f].Sample(i) - expected), std::abs(expected) / 16 + 16)
                << "frame " << f << " sample " << i;
        }
    }
}

// The song is converted by the engine and played on this machine's sound output, in
// real time; the desktop is asked to open nothing.
TEST_F(SongPlayTest, TestThisSongPlaysOnTheSoundOutput) {
    MainWindow& window = Open(0, "[VolumeCtrl]\nbNomalizeEnable=0\n");
    const int list = ListWithTheSong(window);
    ASSERT_GE(list, 16);
    songs_->FocusRow(0);
    const auto begin = std::chrono::steady_clock::now();
    Trigger(songs_, "TestThisSong");
    EXPECT_TRUE(desktop_.folders.empty());
    EXPECT_TRUE(desktop_.pages.empty());
    SongTestPlayer& tester = window.Server().SongTester();
    ASSERT_TRUE(WaitFor([&] { return tester.Started() == 1; }, 10000)) << "sox converted the song";
    if (tester.LastResult() != 0) {
        if (std::getenv("ORVANTA_SOUND_SERVER") != nullptr) FAIL() << "no sound output although a sound server runs";
        GTEST_SKIP() << "no sound server reachable: the sound output could not be opened";
    }
    // A second of sound; the sound server of a loaded machine may take many more to take it.
    ASSERT_TRUE(WaitFor([&] { return tester.PlayedBytes() == samples_.size() * 2; }, 30000)) << tester.PlayedBytes();
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(500)) << "a second of sound, played in time";
    std::lock_guard lock(Tables().Mutex());
    EXPECT_FALSE(List(list).Enable) << "the list itself stays off";
}

}  // namespace
}  // namespace sonvira::ui::test
