/*
 * Tests a player that turns a WAV file, or A-law bytes handed over directly, into fixed-size
 * packets and sends them on a schedule. The files are built byte by byte in memory, so a header
 * can be made to contradict its data, and are written to a directory that lasts for one test. A
 * playing test sets the packet time, loads, then calls Play; after that, packets leave through a
 * callback once their deadline is reached. Where exact packet times matter, the test moves a
 * manual clock and calls ServeWakeUp itself; the last two tests start the player's own thread and
 * measure real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "orvanta/media/g711.h"
#include "orvanta/media/riff_wave.h"
#include "orvanta/media/wave_file_reader.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

// Describes a file whose header need not match its contents: WaveBytes writes samples as 16-bit
// words whatever channels, rate or bits say. The defaults, 8 kHz mono 16-bit PCM, are what the
// player loads, so a case that changes one field shows what that field alone does.
struct WaveLayout {
    std::uint16_t tag = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t bits = 16;
    std::vector<std::int16_t> samples;
    std::int64_t claimedDataBytes = -1;  // -1: the real size
    bool listChunkBeforeData = false;
    bool dataChunk = true;
};

// Low byte first, as RIFF stores numbers, and by shifts, so independent of the host's byte order:
// 0x1F40 becomes 40 1F.
void Put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// An independent writer of the RIFF layout.
std::string WaveBytes(const WaveLayout& layout) {
    std::string body = "WAVE";
    body += "fmt ";
    Put32(body, 16);
    Put16(body, layout.tag);
    Put16(body, layout.channels);
    Put32(body, layout.rate);
    Put32(body, layout.rate * layout.channels * layout.bits / 8);
    Put16(body, static_cast<std::uint16_t>(layout.channels * layout.bits / 8));
    Put16(body, layout.bits);
    // The size field says 5 but the chunk's contents take 6 bytes. A parser that skips 5 looks for
    // the next chunk one byte too early and misses the data.
    if (layout.listChunkBeforeData) {
        body += "LIST";
        Put32(body, 5);  // odd: followed by a pad byte
        body += "INFOx";
        body += '\0';
    }
    if (layout.dataChunk) {
        const std::uint32_t real = static_cast<std::uint32_t>(layout.samples.size() * 2);
        body += "data";
        Put32(body, layout.claimedDataBytes >= 0 ? static_cast<std::uint32_t>(layout.claimedDataBytes) : real);
        for (std::int16_t s : layout.samples) Put16(body, static_cast<std::uint16_t>(s));
    }
    std::string file = "RIFF";
    Put32(file, static_cast<std::uint32_t>(body.size()));
    return file + body;
}

class WaveFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("orvanta-wave-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const std::string& bytes) {
        const auto path = (dir_ / name).string();
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }

    static std::vector<std::int16_t> Ramp(std::size_t count) {
        std::vector<std::int16_t> samples(count);
        // Steps of 37 give differing samples, -9000 to 9463 for 500 of them, so that audio taken
        // from the wrong place shows.
        for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>(i * 37 - 9000);
        return samples;
    }

    // Wake-ups driven by the test: one every 2 ms of the manual clock.
    void Drive(WaveFileReader& player, std::int64_t ms) {
        // The clock moves before each call, so the first wake-up comes at 2 ms and none at 0.
        // ServeWakeUp runs on the test's thread, so the packets and play-done it causes have been
        // recorded when Drive returns.
        for (std::int64_t t = 0; t < ms; t += 2) {
            clock_.AdvanceMs(2);
            player.ServeWakeUp();
        }
    }

    // Microseconds since the player was made, at each packet.
    struct Recorder {
        WaveFileReader* player = nullptr;
        std::vector<std::int64_t> times;
        std::vector<std::uint8_t> bytes;
        std::atomic<int> done{0};
        // The callbacks hold this recorder's address and the player's, so neither may be moved or
        // gone while packets can still come.
        void Attach(WaveFileReader& p) {
            player = &p;
            p.SetOnPayload([this](const std::uint8_t* data, std::int32_t length) {
                times.push_back(player->GetElapsedTime());
                bytes.insert(bytes.end(), data, data + length);
            });
            p.SetOnPlayDone([this] { ++done; });
        }
    };

    platform::ManualClock clock_;
    std::filesystem::path dir_;
};

TEST_F(WaveFileReaderTest, LoadsWholeBlocksAsALawPackets) {
    WaveLayout layout;
    // 1000 bytes hold six whole blocks of 160 bytes (80 samples, 10 ms), so 960 are used. A-law
    // needs one byte per sample, which leaves 480, or three packets of 160 for 20 ms each.
    layout.samples = Ramp(500);  // 1,000 data bytes
    layout.listChunkBeforeData = true;
    WaveFileReader player(clock_);
    Recorder recorder;
    recorder.Attach(player);
    player.SetPtime(20);
    player.SetFileName(Write("ramp.wav", WaveBytes(layout)));
    player.PrepaidPayload();
    EXPECT_EQ(player.GetTotalBytes(), 480);  // 960 PCM bytes: the last 40 are dropped
    EXPECT_EQ(player.GetPacketSize(), 160u);
    EXPECT_EQ(player.GetPacketCount(), 3u);

    player.Play();
    Drive(player, 100);
    ASSERT_EQ(recorder.bytes.size(), 480u);
    for (std::size_t i = 0; i < 480; ++i) {
        ASSERT_EQ(recorder.bytes[i], G711Codec::EncodeSample(layout.samples[i], G711Codec::ALaw)) << i;
    }
    EXPECT_EQ(recorder.done, 1);
    EXPECT_FALSE(player.GetPlaying());

    // Played to the end and not rewound: the next Play reports play-done at once.
    player.Play();
    EXPECT_EQ(recorder.done, 2);
}

TEST_F(WaveFileReaderTest, RefusedFilesLoadNothing) {
    struct Case {
        const char* what;
        WaveLayout layout;
    };
    auto with = [](auto change) {
        WaveLayout layout;
        layout.samples = std::vector<std::int16_t>(800, 100);
        change(layout);
        return layout;
    };
    const Case cases[] = {
        {"stereo", with([](WaveLayout& s) { s.channels = 2; })},
        {"16 kHz", with([](WaveLayout& s) { s.rate = 16000; })},
        {"8-bit", with([](WaveLayout& s) { s.bits = 8; })},
        {"float, not PCM", with([](WaveLayout& s) { s.tag = 3; })},
        {"no data chunk", with([](WaveLayout& s) { s.dataChunk = false; })},
        {"159 data bytes", with([](WaveLayout& s) {
             s.samples.resize(80);
             s.claimedDataBytes = 159;
         })},
        {"data chunk claims more than the file holds", with([](WaveLayout& s) {
             // The claim is not what refuses it: cut to the 120 bytes present, the data is shorter
             // than one block. With enough real data an excessive claim loads, as
             // ADataChunkLongerThanTheFileGivesWhatTheFileHolds shows.
             s.samples.resize(60);
             s.claimedDataBytes = 100000;
         })},
    };
    for (const auto& c : cases) {
        WaveFileReader player(clock_);
        Recorder recorder;
        recorder.Attach(player);
        player.SetPtime(20);
        player.SetFileName(Write("refused.wav", WaveBytes(c.layout)));
        player.PrepaidPayload();
        EXPECT_EQ(player.GetTotalBytes(), 0) << c.what;
        EXPECT_EQ(player.GetPacketCount(), 0u) << c.what;
        // With no packets Play must still report play-done, or a caller waiting for the end would
        // wait forever.
        player.Play();
        EXPECT_EQ(recorder.done, 1) << c.what;
        EXPECT_FALSE(player.GetPlaying()) << c.what;
    }
    WaveFileReader player(clock_);
    player.SetFileName((dir_ / "missing.wav").string());
    player.PrepaidPayload();
    EXPECT_EQ(player.GetTotalBytes(), 0);
    player.SetFileName(Write("not-riff.wav", "RIFX" + std::string(100, '\0')));
    player.PrepaidPayload();
    EXPECT_EQ(player.GetTotalBytes(), 0);
}

// What a writer that ran out of disk leaves must never pass for a finished file, whatever
// the format (the wave tool's test has the cases of chunks cut or claimed).
TEST_F(WaveFileReaderTest, OnlyAWholeWaveFileWithSoundCountsAsWhole) {
    WaveLayout plain;
    plain.samples = Ramp(400);
    const std::string whole = WaveBytes(plain);
    const auto with = [&](auto change) {
        WaveLayout layout = plain;
        change(layout);
        return WaveBytes(layout);
    };
    std::string riffTooLong = whole;
    // Offset 4 is the low byte of the RIFF size. That size is 836, or 0x344, so adding 2 gives 838
    // with no carry into the next byte, two more than the file holds.
    riffTooLong[4] = static_cast<char>(riffTooLong[4] + 2);
    const struct {
        const char* What;
        std::string Bytes;
        bool Whole;
    } cases[] = {
        {"whole", whole, true},
        {"44.1 kHz stereo 8-bit", with([](WaveLayout& l) {
             l.rate = 44100;
             l.channels = 2;
             l.bits = 8;
         }), true},
        {"cut inside the header", whole.substr(0, 30), false},
        {"cut inside the data: the RIFF size claims more", whole.substr(0, whole.size() - 2), false},
        {"RIFF size past the end", riffTooLong, false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsWholeWaveFile(Write("check.wav", c.Bytes)), c.Whole) << c.What;
}

TEST_F(WaveFileReaderTest, ADataChunkLongerThanTheFileGivesWhatTheFileHolds) {
    WaveLayout layout;
    layout.samples = Ramp(500);
    // 15 below the largest signed 32-bit number, so adding even the 44 header bytes in that type
    // would overflow. The length must be cut to the 1000 bytes present, which load as in
    // LoadsWholeBlocksAsALawPackets.
    layout.claimedDataBytes = 0x7FFFFFF0;
    WaveFileReader player(clock_);
    player.SetPtime(20);
    player.SetFileName(Write("short.wav", WaveBytes(layout)));
    player.PrepaidPayload();
    EXPECT_EQ(player.GetTotalBytes(), 480);
    EXPECT_EQ(player.GetPacketCount(), 3u);
}

TEST_F(WaveFileReaderTest, OneBlockIsNoWholePacket) {
    WaveLayout layout;
    // Half of a 160-byte packet: it counts in the total but makes no packet, so Play reports the
    // end at once.
    layout.samples = Ramp(80);  // 160 bytes: accepted, 80 A-law bytes
    WaveFileReader player(clock_);
    Recorder recorder;
    recorder.Attach(player);
    player.SetPtime(20);
    player.SetFileName(Write("block.wav", WaveBytes(layout)));
    player.PrepaidPayload();
    EXPECT_EQ(player.GetTotalBytes(), 80);
    EXPECT_EQ(player.GetPacketCount(), 0u);
    player.Play();
    EXPECT_EQ(recorder.done, 1);
}

TEST_F(WaveFileReaderTest, AFailedLoadAfterAGoodOnePlaysDoneFromThePlayer) {
    WaveLayout layout;
    layout.samples = Ramp(800);
    WaveFileReader player(clock_);
    Recorder recorder;
    recorder.Attach(player);
    player.SetPtime(20);
    player.SetFileName(Write("good.wav", WaveBytes(layout)));
    player.PrepaidPayload();
    ASSERT_EQ(player.GetPacketCount(), 5u);
    player.SetFileName((dir_ / "missing.wav").string());
    player.PrepaidPayload();
    EXPECT_EQ(player.GetTotalBytes(), 0);
    EXPECT_EQ(player.GetPacketCount(), 5u);  // kept from the earlier load
    player.Play();
    // Unlike a player with no packets, this one reports nothing from Play: with five packets still
    // counted, the end comes at the first wake-up, which sends nothing and reports play-done.
    EXPECT_EQ(recorder.done, 0);
    Drive(player, 2);
    EXPECT_EQ(recorder.done, 1);
    EXPECT_TRUE(recorder.times.empty());
}

// Packet times of the called side: 19,998 us steps from the first wake-up after Play,
// packet 11 early (5 ms after packet 10's deadline), each sent at the first 2 ms tick
// at or after its deadline.
TEST_F(WaveFileReaderTest, CalledSideSchedule) {
    std::vector<std::uint8_t> alaw(160 * 14, 0xD5);
    WaveFileReader player(clock_);
    Recorder recorder;
    recorder.Attach(player);
    player.SetPtime(20);
    player.PrepaidPayloadBuffer(alaw.data(), static_cast<std::int32_t>(alaw.size()));
    ASSERT_EQ(player.GetPacketCount(), 14u);
    player.Play();
    const std::int64_t start = player.GetElapsedTime();
    Drive(player, 300);
    ASSERT_EQ(recorder.times.size(), 14u);
    std::vector<std::int64_t> offsets;
    for (auto t : recorder.times) offsets.push_back(t - start);
    // Packet k is due at 2000 + k * 19998: packet 1 at 21998, sent at 22000, and packet 10 at
    // 201980, sent at 202000. Packet 11 is due 5 ms later, at 206980, so the tick at 208000 sends
    // it; from there the steps are 19998 again, giving 226978 and 228000 for packet 12.
    const std::vector<std::int64_t> expected = {2000,   22000,  42000,  62000,  82000,  102000, 122000,
                                                142000, 162000, 182000, 202000, 208000, 228000, 248000};
    EXPECT_EQ(offsets, expected);
    EXPECT_EQ(recorder.done, 1);
}

TEST_F(WaveFileReaderTest, CallerSideLoopKeepsItsGrid) {
    std::vector<std::uint8_t> alaw(160 * 3);
    // Each packet is filled with its own number, so a received byte tells which packet it came
    // from.
    for (std::size_t i = 0; i < alaw.size(); ++i) alaw[i] = static_cast<std::uint8_t>(i / 160);
    WaveFileReader player(clock_);
    Recorder recorder;
    recorder.Attach(player);
    player.SetPlainPacing(true);
    player.SetPtime(20);
    player.PrepaidPayloadBuffer(alaw.data(), static_cast<std::int32_t>(alaw.size()));
    player.SetLoop(true);
    player.Play();
    const std::int64_t start = player.GetElapsedTime();
    // Packets fall at 2, 22 and so on to 162 ms. A tenth would be due at 182, past the 180 driven
    // here.
    Drive(player, 20 * 9);
    ASSERT_EQ(recorder.times.size(), 9u);
    for (std::size_t i = 0; i < recorder.times.size(); ++i) {
        // The step stays exactly 20 ms even where the loop goes back from packet 2 to packet 0.
        EXPECT_EQ(recorder.times[i] - start, 2000 + 20000 * static_cast<std::int64_t>(i)) << i;
        EXPECT_EQ(recorder.bytes[i * 160], i % 3) << i;  // packets 0, 1, 2, 0, 1, 2, ...
    }
    EXPECT_EQ(recorder.done, 0);  // a loop never reports play-done
    EXPECT_TRUE(player.GetPlaying());

    // Stop rewinds and silences the player but unloads nothing, unlike FreeResource.
    player.Stop();
    EXPECT_FALSE(player.GetPlaying());
    EXPECT_EQ(player.GetCurrentIndex(), 0u);
    Drive(player, 100);
    EXPECT_EQ(recorder.times.size(), 9u);
    EXPECT_EQ(player.GetTotalBytes(), 480);  // still loaded
}

// A stop waits only for a packet that may be under way: a seat's cut stops both its
// players, mostly idle ones, and an earthquake warning waits for that cut.
TEST_F(WaveFileReaderTest, PlayAndAStopWhilePlayingEachWaitAtLeast100MsAStopOfAnIdlePlayerNone) {
    std::vector<std::uint8_t> alaw(320, 0xD5);
    WaveFileReader player(clock_);
    player.SetPtime(20);
    player.PrepaidPayloadBuffer(alaw.data(), 320);
    // The manual clock stands still and no wake-up is served, so Stop meets a player that is still
    // playing. The waits are measured on the real clock.
    for (bool play : {true, false}) {
        const auto begin = std::chrono::steady_clock::now();
        if (play) {
            player.Play();
        } else {
            player.Stop();
        }
        EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
    }
    const auto begin = std::chrono::steady_clock::now();
    for (int stop = 0; stop < 5; ++stop) player.Stop();
    const auto idleStops = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
    // Five waits of 100 ms would take 500, so staying under 250 shows that idle stops do not wait,
    // with room for a slow machine.
    EXPECT_LT(idleStops.count(), 250) << "five stops of an idle player took " << idleStops.count() << " ms";
    EXPECT_EQ(player.GetTotalBytes(), 320) << "the audio stays loaded";
}

TEST_F(WaveFileReaderTest, FreeResourceUnloads) {
    std::vector<std::uint8_t> alaw(320, 0xD5);
    WaveFileReader player(clock_);
    player.SetPtime(20);
    player.PrepaidPayloadBuffer(alaw.data(), 320);
    EXPECT_EQ(player.GetPacketCount(), 2u);
    player.FreeResource();
    EXPECT_EQ(player.GetTotalBytes(), 0);
    EXPECT_EQ(player.GetPacketCount(), 0u);
    EXPECT_EQ(player.GetPacketSize(), 0u);
}

TEST_F(WaveFileReaderTest, PacketTimeLimits) {
    WaveFileReader called(clock_);
    // The called side raises 10 to its minimum of 15 ms; with plain pacing the minimum is 10.
    // SetPlainPacing comes before SetPtime below, so the caller's limit is the one applied.
    called.SetPtime(10);
    EXPECT_EQ(called.GetPtime(), 15u);
    WaveFileReader caller(clock_);
    caller.SetPlainPacing(true);
    caller.SetPtime(5);
    EXPECT_EQ(caller.GetPtime(), 10u);
    caller.SetPtime(25);
    std::vector<std::uint8_t> alaw(480, 0xD5);
    caller.PrepaidPayloadBuffer(alaw.data(), 480);
    EXPECT_EQ(caller.GetPacketSize(), 160u);  // 25 ms packs two 10 ms blocks
}

TEST_F(WaveFileReaderTest, WakeUpsBetweenDeadlinesSendNothingEarly) {
    // The real thread and the real clock: 5 packets with wake-ups every 2 ms.
    WaveFileReader player;
    std::atomic<int> packets{0};
    std::atomic<int> done{0};
    player.SetOnPayload([&](const std::uint8_t*, std::int32_t) { ++packets; });
    player.SetOnPlayDone([&] { ++done; });
    player.SetPtime(20);
    std::vector<std::uint8_t> alaw(160 * 5, 0xD5);
    player.PrepaidPayloadBuffer(alaw.data(), static_cast<std::int32_t>(alaw.size()));
    player.Start();
    player.Play();
    const auto begin = std::chrono::steady_clock::now();
    while (done == 0 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(3)) {
        player.Wake();
        ::usleep(2000);
    }
    EXPECT_EQ(packets, 5);
    EXPECT_EQ(done, 1);
    // Packet 4 is due four steps after packet 0, about 80 ms; 75 leaves a little for the moment
    // between Play's return and reading the clock.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(75));
}

TEST_F(WaveFileReaderTest, WithoutAnyWakeUpEachPacketGoesAtItsOwnDeadlineNeverBefore) {
    // The seats' players: nothing but their own deadlines wakes them.
    for (const bool plain : {false, true}) {
        WaveFileReader player;
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> sent;
        std::atomic<int> done{0};
        player.SetOnPayload([&](const std::uint8_t*, std::int32_t) {
            std::lock_guard lock(mutex);
            sent.push_back(std::chrono::steady_clock::now());
        });
        player.SetOnPlayDone([&] { ++done; });
        player.SetPlainPacing(plain);
        player.SetPtime(20);
        // Six packets end before packet 11, the one the called side sends early, so one step
        // length holds throughout.
        std::vector<std::uint8_t> alaw(160 * 6, 0xD5);
        player.PrepaidPayloadBuffer(alaw.data(), static_cast<std::int32_t>(alaw.size()));
        player.Start();
        // Play waits 100 ms before packet 0 is due.
        const auto play = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        // The start time was read before this call, so it is the earliest moment packet 0 can be
        // due; time lost inside Play only makes packets later and cannot break the lower bound.
        player.Play();
        const auto begin = std::chrono::steady_clock::now();
        while (done == 0 && std::chrono::steady_clock::now() - begin < std::chrono::seconds(5)) ::usleep(2000);
        ASSERT_EQ(done, 1) << plain;
        std::lock_guard lock(mutex);
        ASSERT_EQ(sent.size(), 6u) << plain;
        // Packet k leaves k steps after packet 0 at the earliest (19,998 us on the called
        // side, 20 ms on the caller's), however late the one before it was.
        const double step = plain ? 20000 : 19998;
        // Only a lower bound, with 10 us of tolerance, since a loaded machine may send late:
        // packet 5 must not come before 99,980 us on the called side or 99,990 on the caller's.
        for (std::size_t k = 0; k < sent.size(); ++k) {
            const double us = std::chrono::duration<double, std::micro>(sent[k] - play).count();
            EXPECT_GE(us, static_cast<double>(k) * step - 10) << plain << " packet " << k;
        }
    }
}

}  // namespace
}  // namespace orvanta
