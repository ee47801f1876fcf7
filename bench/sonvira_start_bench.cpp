// Delay from a playlist falling due to its first packet at a speaker: the music
// server's engine in this process (scheduler, song loader with sox, RTP engine) and a
// speaker on 127.0.0.1 that answers the INVITE and sends one RTP packet back (so the
// start delay is cut short, as for a site whose speakers all answer). Times from the
// moment the list is enabled: the first packet (silence while the list waits) and the
// first packet of the song; for a 30 s and a 300 s 44.1 kHz stereo song not yet
// converted (the cache emptied before each run) and converted before (cached).
//
// No reference run: nothing outside the program starts a list, so the figure is the
// program's own, read against the scheduler's rhythm (reference_pass_period_ms: a list
// pass and a speaker pass 100 ms apart every 200 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>

#include "../tests/support/temp_dir.h"
#include "bench_stats.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/music_server.h"
#include "sonvira_bench_support.h"

namespace {

using sonvira::bench::NowNs;

// The speaker: answers INVITE with its PCMA offer and BYE with 200; notes the first
// RTP packet and the first one with sound, and answers the first with a packet of its own.
class Speaker {
public:
    Speaker() {
        sip_ = sonvira::bench::BoundLoopbackUdp(sipPort_, 50000);
        rtp_ = sonvira::bench::BoundLoopbackUdp(rtpPort_, 50000);
        thread_ = std::thread([this] { Run(); });
    }
    ~Speaker() {
        stop_ = true;
        thread_.join();
        ::close(sip_);
        ::close(rtp_);
    }
    std::uint16_t SipPort() const { return sipPort_; }
    void Reset() {
        firstPacket_ = 0;
        firstSound_ = 0;
    }
    std::int64_t FirstPacket() const { return firstPacket_.load(); }
    std::int64_t FirstSound() const { return firstSound_.load(); }

private:
    void Run() {
        char buffer[4096];
        while (!stop_) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(rtp_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
            if (n == 172) OnRtp(reinterpret_cast<const std::uint8_t*>(buffer), from);
            if (n > 0) continue;
            n = ::recvfrom(sip_, buffer, sizeof buffer - 1, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) OnSip(std::string(buffer, static_cast<std::size_t>(n)), from);
        }
    }
    void OnRtp(const std::uint8_t* packet, const sockaddr_in& from) {
        const std::int64_t now = NowNs();
        if (firstPacket_ == 0) {
            firstPacket_ = now;
            ::sendto(rtp_, packet, 172, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        }
        bool sound = false;
        for (int i = 12; i < 172 && !sound; ++i) sound = (packet[i] & 0x7F) != 0x55;
        if (sound && firstSound_ == 0) firstSound_ = now;
    }
    void OnSip(const std::string& text, const sockaddr_in& from) {
        const bool invite = text.rfind("INVITE ", 0) == 0;
        if (!invite && text.rfind("BYE ", 0) != 0) return;
        std::string answer = "SIP/2.0 200 OK\r\n";
        std::smatch m;
        for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
            if (!std::regex_search(text, m, std::regex(std::string("\r\n") + name + ": ([^\r]*)"))) return;
            answer += std::string(name) + ": " + m[1].str() + (std::string(name) == "To" && invite ? ";tag=spk" : "") + "\r\n";
        }
        std::string body;
        if (invite) {
            body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
                   std::to_string(rtpPort_) + " RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";
            answer += "Contact: <sip:127.0.0.1:" + std::to_string(sipPort_) + ">\r\nContent-Type: application/sdp\r\n";
        }
        answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        ::sendto(sip_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }

    int sip_ = -1;
    int rtp_ = -1;
    std::uint16_t sipPort_ = 0;
    std::uint16_t rtpPort_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> firstPacket_{0};
    std::atomic<std::int64_t> firstSound_{0};
    std::thread thread_;
};

void WriteSong(const std::string& path, int seconds) {
    constexpr int kRate = 44100;
    const int kFrames = kRate * seconds;
    std::string wave = "RIFF";
    const auto le = [&](std::uint32_t v, int n) {
        for (int k = 0; k < n; ++k) wave.push_back(static_cast<char>(v >> (8 * k)));
    };
    le(static_cast<std::uint32_t>(36 + kFrames * 4), 4);
    wave += "WAVEfmt ";
    le(16, 4), le(1, 2), le(2, 2), le(kRate, 4), le(kRate * 4, 4), le(4, 2), le(16, 2);
    wave += "data";
    le(static_cast<std::uint32_t>(kFrames * 4), 4);
    for (int i = 0; i < kFrames; ++i) {
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 2 * M_PI * 440 / kRate)));
        le(v, 2), le(v, 2);
    }
    std::ofstream(path, std::ios::binary) << wave;
}

void Delay(benchmark::State& state, bool cached) {
    const testsupport::TempDir dir;
    const std::string& root = dir.path();
    const std::string folder = root + "/program/";
    std::filesystem::create_directories(folder);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    std::uint16_t sipPort = 0;
    std::uint16_t rtpPort = 0;
    ::close(sonvira::bench::BoundLoopbackUdp(sipPort, 0));
    ::close(sonvira::bench::BoundLoopbackUdp(rtpPort, 0));
    std::ofstream(folder + "sonvira.ini") << "[SIP]\nPort=" << sipPort << "\n[RTP]\nPort=" << rtpPort
                                          << "\nMaxDelay=1000\nBiasDelay=0\n";
    const std::string song = root + "/song.wav";
    WriteSong(song, static_cast<int>(state.range(0)));

    sonvira::bench::NullView view;
    sonvira::ServerOptions options;
    options.ProgramFolder = folder;
    options.LocalAddress = [](std::uint32_t) { return std::string("127.0.0.1"); };
    options.Capture.DeviceNames = [] { return std::vector<std::string>{}; };
    sonvira::MusicServer server(view, platform::DefaultClock(), options);
    server.Start();
    Speaker speaker;
    sonvira::MusicTables& t = server.Tables();
    {
        std::lock_guard lock(t.Mutex());
        sonvira::SpeakerRecord& s = t.Speaker(0);
        s.Used = true;
        t.DeviceSetEnable(s, true);
        s.Alive = s.Free = s.Voice = s.SipReg = true;
        s.GroupMask = 1;
        s.Uri.Assign("spk@127.0.0.1:" + std::to_string(speaker.SipPort()));
        s.SipAddress.Ip = htonl(INADDR_LOOPBACK);
        s.SipAddress.Port = speaker.SipPort();
        s.ExpiryTime = sonvira::LocalFileTimeNow(t.Clock()) + 3600 * sonvira::kFileTimeSecond;
        t.ListNew(16, 0);
        sonvira::ListRecord& list = t.List(16);
        list.GroupMask = 1;
        list.Weekly.fill(false);
        list.StartTime.Active = false;
        list.StartDate.Active = false;
        t.SongAppend(list, sonvira::utf8_to_wide(song), true, 0);
    }
    const auto playing = [&] {
        std::lock_guard lock(t.Mutex());
        return t.Speaker(0).Call.Playing;
    };
    std::vector<double> firstPacket;
    std::vector<double> firstSound;
    for (auto _ : state) {
        if (cached) {
            // Converted once beforehand.
            sonvira::SongCacheSettings settings;
            settings.TempFolder = server.Paths().TempFolder;
            settings.NormalizeEnable = true;
            settings.NormalizeDb = -1;
            const std::string target = sonvira::song_prepare_cache(settings, song);
            if (!std::filesystem::exists(target)) sonvira::sox_convert(settings, target, song, view);
        } else {
            for (const auto& e : std::filesystem::directory_iterator(server.Paths().TempFolder)) std::filesystem::remove(e);
        }
        speaker.Reset();
        const std::int64_t due = NowNs();
        {
            std::lock_guard lock(t.Mutex());
            t.List(16).Enable = true;
        }
        while ((speaker.FirstSound() == 0) && NowNs() - due < 20000000000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        firstPacket.push_back(static_cast<double>(speaker.FirstPacket() - due) / 1e6);
        firstSound.push_back(static_cast<double>(speaker.FirstSound() - due) / 1e6);
        {
            std::lock_guard lock(t.Mutex());
            t.List(16).Enable = false;
        }
        // The list stops, the speaker's call ends, the player lets the song go.
        while (playing() || server.Rtp().Playing(16)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    server.Stop();
    state.counters["reference_pass_period_ms"] = 200;
    const auto p = orvanta::bench::Summarise(firstPacket);
    const auto s = orvanta::bench::Summarise(firstSound);
    state.counters["first_packet_p50_ms"] = p.Median;
    state.counters["first_packet_worst_ms"] = p.Worst;
    state.counters["first_sound_p50_ms"] = s.Median;
    state.counters["first_sound_worst_ms"] = s.Worst;
}

void BM_DueToFirstPacketNotCached(benchmark::State& state) { Delay(state, false); }
void BM_DueToFirstPacketCached(benchmark::State& state) { Delay(state, true); }
BENCHMARK(BM_DueToFirstPacketNotCached)->ArgName("song_s")->Arg(30)->Arg(300)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DueToFirstPacketCached)->ArgName("song_s")->Arg(30)->Arg(300)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
