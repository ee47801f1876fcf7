// Sonvira plays music to real speakers: the music server's engine in this process on
// 127.0.0.1 with its scheduler, song loader (sox) and RTP engine running; sipp answers
// the scheduler's INVITE as the speaker and points its RTP at this test, which checks
// the packets and their sound against the song. The speaker's expiry and the RTP
// watchdog end the call with BYE.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <netinet/in.h>

#include "sonvira/engine/base/console_view.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/music_server.h"
#include "sonvira_peer_fixture.h"
#include "sonvira_speaker_side.h"

namespace sonvira::peers {
namespace {

constexpr const char* kSox = "/usr/bin/sox";

class SonviraPlayPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ProgramInstalled(kSipp)) GTEST_SKIP() << "sipp is not installed (Debian package sip-tester)";
        if (!ProgramInstalled(kSox)) GTEST_SKIP() << "sox is not installed";
        std::filesystem::create_directories(folder_);
        port_ = FreeUdpPort();
        WriteFile(folder_ + "sonvira.ini", "[SIP]\nPort=" + std::to_string(port_) + "\n[RTP]\nPort=" +
                                               std::to_string(FreeUdpPort()) + "\nMaxDelay=1000\nBiasDelay=0\n[VolumeCtrl]\nbNomalizeEnable=0\n");
        // 1.2 s of a tone whose loudness grows, as 8 kHz 16-bit mono.
        std::string pcm;
        for (int i = 0; i < 9600; ++i) {
            const double v = std::sin(i * 2 * M_PI * 440 / 8000) * (2000 + i * 2.5);
            const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
            pcm.push_back(static_cast<char>(s & 0xFF));
            pcm.push_back(static_cast<char>(s >> 8));
            samples_.push_back(static_cast<std::int16_t>(s));
        }
        samples_[0] = 1000;
        pcm[0] = static_cast<char>(1000 & 0xFF);
        pcm[1] = static_cast<char>(1000 >> 8);
        std::string wave = "RIFF";
        const auto le = [&](std::uint32_t v, int n) {
            for (int k = 0; k < n; ++k) wave.push_back(static_cast<char>(v >> (8 * k)));
        };
        le(static_cast<std::uint32_t>(36 + pcm.size()), 4);
        wave += "WAVEfmt ";
        le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
        wave += "data";
        le(static_cast<std::uint32_t>(pcm.size()), 4);
        WriteFile(song_, wave + pcm);

        ServerOptions options;
        options.ProgramFolder = folder_;
        options.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
        options.Capture.DeviceNames = [] { return std::vector<std::string>{}; };
        server_ = std::make_unique<MusicServer>(view_, platform::DefaultClock(), options);
        server_->Start();
        ASSERT_TRUE(server_->SipOpen());
    }
    void TearDown() override {
        if (server_) server_->Stop();
    }
    // Speaker 0 in group 0 at sipp's port, online for `onlineS` seconds, and playlist 16
    // with the song to group 0.
    void SpeakerAndPlaylist(int sippPort, int onlineS) {
        MusicTables& t = server_->Tables();
        SpeakerOnlineAt(t, sippPort, onlineS);
        std::lock_guard lock(t.Mutex());
        t.ListNew(16, 0);
        ListRecord& list = t.List(16);
        list.GroupMask = 1;
        list.Weekly.fill(false);
        list.StartTime.Active = false;
        list.StartDate.Active = false;
        t.ApplyGain(list.Player.Gain, 60);
        gain_ = list.Player.Gain.Gain;
        t.SongAppend(list, utf8_to_wide(song_), true, 0);
        list.Enable = true;
    }

    testsupport::TempDir temp_;
    std::string folder_ = temp_.path() + "/program/";
    std::string song_ = temp_.path() + "/song.wav";
    std::vector<std::int16_t> samples_;
    float gain_ = 0.0f;
    ScopedConfigHome config_{temp_.path() + "/config"};
    int port_ = 0;
    ConsoleView view_{::open("/dev/null", O_WRONLY | O_CLOEXEC), ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
    std::unique_ptr<MusicServer> server_;
};

TEST_F(SonviraPlayPeerTest, ACalledSpeakerReceivesTheSongUntilItsExpiryEndsTheCall) {
    RtpCollector rtp;
    SippSpeaker speaker(temp_.path(), "sonvira_play.xml", {std::to_string(rtp.Port())}, 0, 20);
    ASSERT_TRUE(speaker.WaitListening());
    const auto start = std::chrono::steady_clock::now();
    SpeakerAndPlaylist(speaker.Port(), 4);
    // The speaker's own RTP: its first datagram cuts the start delay short.
    ASSERT_TRUE(WaitUntil([&] { return !rtp.Packets().empty(); }, 5000)) << speaker.Messages();
    rtp.Send(rtp.ServerPort(), std::string(172, '\x80'));
    const SippResult result = speaker.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Messages;
    EXPECT_NE(result.Messages.find("BYE sip:"), std::string::npos);
    const auto ended = std::chrono::steady_clock::now() - start;
    EXPECT_GT(ended, std::chrono::milliseconds(3500)) << "the call lasts until the speaker's expiry";
    // A call kept past the expiry would last until the speaker gives up (20 s).
    EXPECT_LT(ended, std::chrono::milliseconds(9000));

    const std::vector<Packet> packets = rtp.Packets();
    ASSERT_GT(packets.size(), 100u);
    for (std::size_t k = 0; k < packets.size(); ++k) {
        ASSERT_EQ(packets[k].Bytes.size(), 172u);
        EXPECT_EQ(packets[k].Bytes[1] & 0x7F, 8);
        EXPECT_EQ(packets[k].Marker(), k < 10) << k;
        if (k == 0) continue;
        EXPECT_EQ(packets[k].Sequence(), static_cast<std::uint16_t>(packets[k - 1].Sequence() + 1)) << k;
        // 160 a frame; a tick the loaded machine missed still passes on the timestamp.
        const std::uint32_t step = packets[k].Timestamp() - packets[k - 1].Timestamp();
        EXPECT_TRUE(step >= 160u && step % 160u == 0 && step <= 160u * 50) << k << ": " << step;
    }
    // Silence while the list waits, then the song, frame by frame, scaled by the gain.
    std::size_t first = 0;
    while (first < packets.size() && packets[first].Silent()) ++first;
    ASSERT_LT(first + samples_.size() / 160, packets.size()) << "the whole song arrived";
    EXPECT_GT(gain_, 1.5f) << "a gain that shows, and clips the loudest samples";
    for (std::size_t f = 0; f < samples_.size() / 160; ++f) {
        for (int i = 0; i < 160; ++i) {
            const float scaled = static_cast<float>(samples_[f * 160 + static_cast<std::size_t>(i)]) * gain_;
            const int expected = static_cast<int>(std::clamp(scaled, -32767.0f, 32767.0f));
            const int got = packets[first + f].Sample(i);
            ASSERT_LE(std::abs(got - expected), std::abs(expected) / 16 + 16) << "frame " << f << " sample " << i;
        }
    }
    // 20 ms apart on the whole.
    const auto span = packets.back().At - packets.front().At;
    const double perPacket = std::chrono::duration<double, std::milli>(span).count() / static_cast<double>(packets.size() - 1);
    EXPECT_NEAR(perPacket, 20.0, 1.0);
}

TEST_F(SonviraPlayPeerTest, ASpeakerThatSendsNoRtpIsHungUpByTheWatchdog) {
    RtpCollector rtp;
    SippSpeaker speaker(temp_.path(), "sonvira_play.xml", {std::to_string(rtp.Port())}, 0, 25);
    ASSERT_TRUE(speaker.WaitListening());
    SpeakerAndPlaylist(speaker.Port(), 3600);
    ASSERT_TRUE(WaitUntil([&] { return !rtp.Packets().empty(); }, 5000)) << speaker.Messages();
    const auto playing = std::chrono::steady_clock::now();
    const SippResult result = speaker.Wait();
    ASSERT_EQ(result.ExitCode, 0) << result.Messages;
    const auto silentFor = std::chrono::steady_clock::now() - playing;
    EXPECT_GT(silentFor, std::chrono::seconds(8)) << "more than 8 s without RTP";
    // The watchdog counts whole seconds of the status thread, which a loaded machine
    // stretches; a speaker never hung up would wait for its own time-out (25 s).
    EXPECT_LT(silentFor, std::chrono::seconds(15));
}

}  // namespace
}  // namespace sonvira::peers
