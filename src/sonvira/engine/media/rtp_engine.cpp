/*
 * Sends playing speakers 20 ms A-law RTP packets on a timer and watches what they send back.
 * Publish copies the tables into a routing snapshot, so that a tick works without the table lock;
 * songs come and go through atomic pointers per list. A tick turns lists into frames, frames into
 * mixes shared by speakers with equal sources, and mixes into packets, which the timer's next tick
 * sends. A separate receive thread passes STUN to its handler and records incoming datagrams per
 * speaker.
 */
#include "sonvira/engine/media/rtp_engine.h"

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include "platform/socket_util.h"
#include "sonvira/engine/media/wave_file.h"
#include "sonvira/engine/stun/stun_message.h"

namespace sonvira {
namespace {

constexpr int kSocketBuffer = 1024 * 1024;
constexpr std::size_t kReceiveBuffer = 16384;
constexpr std::size_t kReceiveLimit = 16380;
constexpr long kLargestDatagram = 16375;
constexpr std::int64_t kTickUs = 20000;
// The flag bit in middle_: buffer indexes take the lower two bits, so 4 | 2 = 6 means buffer 2,
// not fetched yet.
constexpr int kFresh = 4;
// Room behind a song's bytes: a last partial frame is completed with silence there.
constexpr std::size_t kSongPadding = 640;
constexpr int kSendThreadPriority = 10;

// Which speakers share a mix and a sum is known when the routing is published, so a tick
// needs no search: sorted by sources and main source, each run of equals is one group.
void GroupSpeakers(std::array<MediaSpeakerControl, kSpeakerCount>& speakers) {
    // Example: speakers 2, 5 and 7 have the same sources, 2 and 7 with main 4, 5 with main 1. They
    // sort as 5, 2, 7; all three get SumGroup 5, speaker 5 gets MixGroup 5, and 2 and 7 get
    // MixGroup 2.
    std::array<std::int16_t, kSpeakerCount> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int16_t>(i);
    const auto at = [&speakers](std::int16_t s) -> MediaSpeakerControl& { return speakers[static_cast<std::size_t>(s)]; };
    std::sort(order.begin(), order.end(), [&at](std::int16_t a, std::int16_t b) {
        return std::tie(at(a).Sources, at(a).Main, a) < std::tie(at(b).Sources, at(b).Main, b);
    });
    for (std::size_t i = 0; i < order.size(); ++i) {
        MediaSpeakerControl& c = at(order[i]);
        const MediaSpeakerControl* previous = i == 0 ? nullptr : &at(order[i - 1]);
        const bool sameSources = previous != nullptr && previous->Sources == c.Sources;
        c.SumGroup = sameSources ? previous->SumGroup : order[i];
        c.MixGroup = sameSources && previous->Main == c.Main ? previous->MixGroup : order[i];
    }
}

}  // namespace

std::unique_ptr<LoadedSong> frame_source_read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 1024 || st.st_size >= (std::int64_t{1} << 32)) {
        ::close(fd);
        return nullptr;
    }
    auto song = std::make_unique<LoadedSong>();
    const auto size = static_cast<std::size_t>(st.st_size);
    song->Bytes.assign(size + kSongPadding, 0);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, song->Bytes.data() + done, size - done);
        // Ends on an error as well as on a file that shrank meanwhile; the comparison of `done`
        // with `size` below turns both into a failed load.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    // The cache ages its files by their last use.
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
    ::futimens(fd, times);
    ::close(fd);
    if (done != size) return nullptr;
    std::uint32_t length = 0;
    const std::int64_t offset = wav_find_data(song->Bytes.data(), size, length);
    if (offset < 0 || length == 0) return nullptr;
    song->PcmOffset = static_cast<std::size_t>(offset);
    song->PcmLength = length;
    // Other chunks may follow the samples in the file and would be heard in the last partial
    // frame. With 1000 bytes of samples the fourth frame starts at 960 and takes 40 real bytes and
    // 280 zeros. The padding keeps this write inside the buffer even when the samples end with the
    // file.
    std::memset(song->Bytes.data() + song->PcmOffset + song->PcmLength, 0, kFrameBytes);
    return song;
}

RtpEngine::RtpEngine(MusicTables& tables, AudioInputSlots& inputs)
    : tables_(tables),
      inputs_(inputs),
      players_(kListCount),
      sums_(kSpeakerCount),
      packets_(kSpeakerCount),
      addresses_(kSpeakerCount),
      iovecs_(kSpeakerCount),
      messages_(kSpeakerCount),
      pendingSpeaker_(kSpeakerCount),
      pendingGeneration_(kSpeakerCount),
      receiver_([this](ThreadControl& control) { ReceiveLoop(control); }) {
    for (auto& routing : routing_) routing = std::make_unique<MediaRouting>();
    // The vectors keep pointing into packets_, so its elements must not move after this.
    for (std::size_t i = 0; i < iovecs_.size(); ++i) iovecs_[i] = {packets_[i].data(), kRtpPacketBytes};
}

RtpEngine::~RtpEngine() {
    // The threads have to be gone before the handover pointers are taken and freed.
    Stop();
    for (int n = 0; n < kListCount; ++n) {
        delete handovers_[static_cast<std::size_t>(n)].Pending.exchange(nullptr);
        delete handovers_[static_cast<std::size_t>(n)].Retired.exchange(nullptr);
    }
}

RtpEngine::OpenResult RtpEngine::Open(std::uint16_t& port) {
    const SipSocket::OpenResult opened = socket_.Open(port);
    if (opened == SipSocket::OpenResult::SocketFailed) return OpenResult::SocketFailed;
    if (opened == SipSocket::OpenResult::BindFailed) return OpenResult::BindFailed;
    fd_ = socket_.Fd();
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    port_ = socket_.Port();
    return OpenResult::Ok;
}

void RtpEngine::Start() {
    if (started_) return;
    started_ = true;
    pending_ = 0;
    if (fd_ >= 0) receiver_.StartWorker();
    timer_.StartTimer(kTickUs, [this] {
        // The send thread keeps the 20 ms rhythm first: a tick is about a millisecond of work.
        if (!priorityRaised_) {
            priorityRaised_ = true;
            priority_ = platform::RaiseCurrentThreadPriority(kSendThreadPriority);
        }
        const std::uint64_t missed = timer_.MissedTicks();
        // MissedTicks is used as a running total, so a tick takes the difference: 7 now after 5
        // before means 2 skipped.
        const std::uint64_t skipped = missed - timerMissedSeen_;
        timerMissedSeen_ = missed;
        PacedTick(skipped);
    });
}

void RtpEngine::Stop() {
    if (!started_) return;
    started_ = false;
    // The timer goes first, so no tick uses pending_ or the socket while the rest is taken down.
    timer_.StopTimer();
    // The last paced tick's packets are for a moment that has passed.
    pending_ = 0;
    receiver_.StopWorker(
        5,
        [this] {
            // An empty datagram to the engine's own port wakes a receiver waiting in
            // ReceiveDatagram, so that it sees the stop flag; shutting down the receive side is
            // the second way.
            if (port_ == 0 || fd_ < 0) return;
            sockaddr_in self{};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            self.sin_port = htons(port_);
            ::sendto(fd_, "", 0, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&self), sizeof self);
        },
        [this] { socket_.ShutdownReceive(); });
}

void RtpEngine::Publish(const MusicTables& tables) {
    MediaRouting& r = *routing_[static_cast<std::size_t>(back_)];
    const ListSettings& settings = tables.Settings();
    r.SubMix = settings.SubMixEnable;
    r.SubFactor = static_cast<float>(settings.SubVolume) / 100.0f;
    for (int n = 0; n < kListCount; ++n) {
        const ListRecord& list = tables.List(n);
        MediaListControl& c = r.Lists[static_cast<std::size_t>(n)];
        c.Active = list.Active;
        c.Delaying = list.FirstDelay != 0;
        c.Live = list.Player.LiveNow;
        c.InputRunning = list.Player.InputReady;
        c.Quick = list.Player.IsQuickList;
        c.Slot = list.Player.WaveInDevId;
        c.Gain = list.Player.Gain.Gain;
        c.CueGain = list.Player.CueGain.Gain;
    }
    for (int s = 0; s < kSpeakerCount; ++s) {
        const SpeakerRecord& speaker = tables.Speaker(s);
        MediaSpeakerControl& c = r.Speakers[static_cast<std::size_t>(s)];
        c.Playing = speaker.Call.Playing;
        c.Main = static_cast<std::int16_t>(speaker.MainSource);
        c.Sources = {};
        for (std::int16_t source : speaker.Sources) {
            // The first index out of range ends the sources. Source 70 becomes bit 6 of word 1.
            if (source < 0 || source >= kListCount) break;
            c.Sources[static_cast<std::size_t>(source) / 64] |= std::uint64_t{1} << (source % 64);
        }
        c.Rtp = speaker.RtpAddress;
        c.Stream = speaker.Stream;
    }
    GroupSpeakers(r.Speakers);
    // Trades the filled buffer for the one in the middle and strips its flag with & 3. A snapshot
    // the send thread has not fetched yet is simply replaced, so neither side waits. The release
    // half makes the contents visible before the index. back_ is a plain variable, so publishing
    // must not run on two threads at once.
    back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & 3;
}

// Keeps the current snapshot when nothing new was published. The returned reference holds until
// the next call, which may give the buffer back to the publisher. For the send thread.
const MediaRouting& RtpEngine::TakeRouting() {
    if ((middle_.load(std::memory_order_acquire) & kFresh) != 0) {
        front_ = middle_.exchange(front_, std::memory_order_acq_rel) & 3;
    }
    return *routing_[static_cast<std::size_t>(front_)];
}

void RtpEngine::LoadSong(int list, std::unique_ptr<LoadedSong> song) {
    if (list < 0 || list >= kListCount || !song) return;
    Handover& h = handovers_[static_cast<std::size_t>(list)];
    // Frees an earlier song that no tick has picked up yet; the new one belongs to the slot until
    // a tick takes it.
    delete h.Pending.exchange(song.release(), std::memory_order_seq_cst);
    h.Playing.store(true, std::memory_order_seq_cst);
}

void RtpEngine::RequestStop(int list) {
    // Just a flag, because the player belongs to the send thread; the next tick acts on it.
    if (list >= 0 && list < kListCount) handovers_[static_cast<std::size_t>(list)].StopRequest.store(true);
}

bool RtpEngine::Playing(int list) const {
    return handovers_[static_cast<std::size_t>(list)].Playing.load(std::memory_order_acquire);
}

std::int64_t RtpEngine::PlayPosition(int list) const {
    // Counts bytes of samples and moves by 320 per frame, so a song of 1000 bytes ends at 1280.
    // The last value stays until the next song's first frame.
    return handovers_[static_cast<std::size_t>(list)].Position.load(std::memory_order_relaxed);
}

void RtpEngine::ReleaseRetired() {
    // Frees on the caller's thread what the ticks retired. A song still here when the same list
    // retires another is freed by the tick itself.
    for (Handover& h : handovers_) delete h.Retired.exchange(nullptr, std::memory_order_acq_rel);
}

std::uint32_t RtpEngine::SentPackets(int speaker) const {
    return sent_[static_cast<std::size_t>(speaker)].load(std::memory_order_relaxed);
}

void RtpEngine::ReleaseSong(int list, Player& player) {
    Handover& h = handovers_[static_cast<std::size_t>(list)];
    player.EndReached = false;
    player.ReadOffset = 0;
    if (player.Song) {
        // The loader's side frees it; only when its slot is still taken does the tick.
        delete h.Retired.exchange(player.Song.release(), std::memory_order_acq_rel);
    }
    // A song handed over meanwhile keeps the list playing: the loader stores it before
    // it marks the list playing, so one of the two stores below sees it.
    h.Playing.store(false, std::memory_order_seq_cst);
    if (h.Pending.load(std::memory_order_seq_cst) != nullptr) h.Playing.store(true, std::memory_order_release);
}

void RtpEngine::MakeListFrame(int list, const MediaListControl& control, Player& player) {
    Handover& h = handovers_[static_cast<std::size_t>(list)];
    // The plain load spares an atomic exchange per list when no stop is wanted. The stop comes
    // before the pickup below and discards a pending song too, so one handed over before the stop
    // is carried out is dropped with the old one.
    if (h.StopRequest.load(std::memory_order_relaxed) && h.StopRequest.exchange(false)) {
        delete h.Pending.exchange(nullptr, std::memory_order_acq_rel);
        ReleaseSong(list, player);
    }
    if (h.Pending.load(std::memory_order_relaxed) != nullptr) {
        LoadedSong* next = h.Pending.exchange(nullptr, std::memory_order_acq_rel);
        if (next != nullptr) {
            if (player.Song) delete h.Retired.exchange(player.Song.release(), std::memory_order_acq_rel);
            player.Song.reset(next);
            player.ReadOffset = 0;
            player.EndReached = false;
            h.Playing.store(true, std::memory_order_release);
        }
    }
    player.Ready = false;
    // A song halfway through stays in place with its offset and goes on when the list is active
    // again; one that has ended is released.
    if (!control.Active) {
        if (player.EndReached) ReleaseSong(list, player);
        return;
    }
    // From here on the list has a frame, even if it is silence, so its speakers keep getting
    // packets through a delay, a missing input or the end of a song.
    player.Ready = true;
    float* frame = player.Samples.data();
    if (control.Live) {
        const bool slotValid = control.Slot >= 0 && control.Slot < kAudioInputSlots;
        const AudioInputSlot* slot = slotValid ? &inputs_.Slot(control.Slot) : nullptr;
        if (control.InputRunning && !control.Delaying && slot != nullptr && slot->FrameBytes > 0) {
            frame_from_pcm(slot->FrameBuffer.data(), control.Gain, frame);
            return;
        }
    } else if (!control.Delaying && player.Song) {
        LoadedSong& song = *player.Song;
        if (!player.EndReached) {
            // An end takes two more ticks. With 640 bytes the frames at 0 and 320 are played, the
            // third tick sets EndReached and gives silence, and the fourth releases the song and
            // clears Playing.
            if (player.ReadOffset < song.PcmLength) {
                frame_from_pcm(song.Bytes.data() + song.PcmOffset + player.ReadOffset,
                               control.Quick ? control.CueGain : control.Gain, frame);
                player.ReadOffset += kFrameBytes;
                h.Position.store(static_cast<std::int64_t>(player.ReadOffset), std::memory_order_relaxed);
                return;
            }
            player.EndReached = true;
        } else {
            ReleaseSong(list, player);
        }
    }
    std::fill(player.Samples.begin(), player.Samples.end(), 0.0f);
}

void RtpEngine::WritePayload(const MediaSpeakerControl& control, const MediaRouting& routing, std::size_t slot) {
    std::uint8_t* payload = packets_[slot].data() + kRtpHeaderBytes;
    // An entry counts only while its Tick equals tickNumber_, so nothing needs clearing between
    // ticks.
    Made& made = mixesMade_[static_cast<std::size_t>(control.MixGroup)];
    if (made.Tick == tickNumber_) {
        // Encoded once this tick already, into the packet of the first speaker with it.
        std::memcpy(payload, packets_[static_cast<std::size_t>(made.At)].data() + kRtpHeaderBytes, kFrameSamples);
        return;
    }
    made = {tickNumber_, static_cast<int>(slot)};

    const float* main = players_[static_cast<std::size_t>(control.Main)].Samples.data();
    // A list that made no frame this tick (it went inactive) adds nothing: its last
    // frame repeated until the next speaker pass would buzz.
    std::array<std::uint64_t, 4> all{};
    for (std::size_t w = 0; w < 4; ++w) all[w] = control.Sources[w] & readyBits_[w];
    std::array<std::uint64_t, 4> others = all;
    // Main 70 clears bit 6 of word 1. If it was not among the sources, `others` equals `all` and
    // withMain below is false.
    others[static_cast<std::size_t>(control.Main) / 64] &= ~(std::uint64_t{1} << (control.Main % 64));
    if (others == std::array<std::uint64_t, 4>{}) {
        rtp_alaw_encode(main, payload);
        return;
    }
    // The sum of all the sources is shared by the speakers with the same ones; a
    // speaker's own main source among them is taken out again.
    const bool withMain = others != all;
    rtp_mix_with_sum(main, SourceSum(control.SumGroup, all), withMain, routing.SubMix, routing.SubFactor, mix_.data());
    rtp_alaw_encode(mix_.data(), payload);
}

const float* RtpEngine::SourceSum(std::int16_t group, const std::array<std::uint64_t, 4>& sources) {
    Made& made = sumsMade_[static_cast<std::size_t>(group)];
    // Sharing works because an equal SumGroup means equal sources, and readyBits_ no longer
    // changes once the speakers are being served.
    if (made.Tick == tickNumber_) return sums_[static_cast<std::size_t>(made.At)].data();
    int count = 0;
    for (std::size_t w = 0; w < 4; ++w) {
        std::uint64_t bits = sources[w];
        while (bits != 0) {
            const int n = static_cast<int>(w * 64) + std::countr_zero(bits);
            // Clears the lowest set bit, which countr_zero has just found: bit 6 of word 1 gives
            // list 64 + 6 = 70, and the loop runs once per source.
            bits &= bits - 1;
            others_[static_cast<std::size_t>(count++)] = players_[static_cast<std::size_t>(n)].Samples.data();
        }
    }
    const int index = sumsUsed_++ % kSpeakerCount;
    rtp_sum_frames(others_.data(), count, sums_[static_cast<std::size_t>(index)].data());
    made = {tickNumber_, index};
    return sums_[static_cast<std::size_t>(index)].data();
}

void RtpEngine::SendSpeaker(int speaker, const MediaSpeakerControl& control, const MediaRouting& routing) {
    Stream& stream = streams_[static_cast<std::size_t>(speaker)];
    // A new generation takes over the published sequence, timestamp and SSRC. After that this
    // thread counts on alone, and later snapshots of the same generation do not set it back.
    if (!stream.Known || stream.Generation != control.Stream.Generation) {
        stream.Known = true;
        stream.Generation = control.Stream.Generation;
        stream.Sequence = control.Stream.Sequence;
        stream.Timestamp = control.Stream.Timestamp;
        stream.Ssrc = control.Stream.Ssrc;
        stream.Packets = 0;
    }
    if (!control.Playing || control.Main < 0 || control.Main >= kListCount) return;
    // Without a frame from the main list there is no packet, and sequence and timestamp stand
    // still.
    if (!players_[static_cast<std::size_t>(control.Main)].Ready) return;
    const auto slot = static_cast<std::size_t>(pending_++);
    rtp_write_header(packets_[slot].data(), stream.Packets < 10, stream.Sequence, stream.Timestamp, stream.Ssrc);
    WritePayload(control, routing, slot);
    pendingSpeaker_[slot] = static_cast<std::int16_t>(speaker);
    pendingGeneration_[slot] = stream.Generation;
    ++stream.Packets;
    ++stream.Sequence;
    stream.Timestamp += kFrameSamples;
    // Only this thread writes the count: no locked add per speaker.
    auto& sent = sent_[static_cast<std::size_t>(speaker)];
    sent.store(sent.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void RtpEngine::FlushPackets() {
    // Only to speakers still playing the stream the packet was made for, at the address
    // they have now.
    const MediaRouting& routing = TakeRouting();
    int count = 0;
    for (int i = 0; i < pending_; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const MediaSpeakerControl& control = routing.Speakers[static_cast<std::size_t>(pendingSpeaker_[slot])];
        if (!control.Playing || control.Stream.Generation != pendingGeneration_[slot] || !control.Rtp.Usable() || fd_ < 0) {
            continue;
        }
        sockaddr_in& to = addresses_[slot];
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = control.Rtp.Ip;
        to.sin_port = htons(control.Rtp.Port);
        // Numbered by `count`, not by slot, so dropped packets leave no gaps in the array for
        // sendmmsg.
        msghdr& header = messages_[static_cast<std::size_t>(count++)].msg_hdr;
        header.msg_name = &to;
        header.msg_namelen = sizeof to;
        header.msg_iov = &iovecs_[slot];
        header.msg_iovlen = 1;
    }
    pending_ = 0;
    // One system call for the tick's packets: on loopback the calls cost more than the mix.
    int done = 0;
    while (done < count) {
        // With MSG_DONTWAIT a full socket buffer costs packets instead of holding up the tick.
        const int n = ::sendmmsg(fd_, &messages_[static_cast<std::size_t>(done)], static_cast<unsigned>(count - done),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            // The packet that failed is lost, as a failed sendto would lose it.
            ++done;
            continue;
        }
        done += n;
    }
}

void RtpEngine::AdvanceSkipped(std::uint64_t skipped) {
    if (skipped == 0) return;
    missedTicks_.fetch_add(skipped, std::memory_order_relaxed);
    // The timestamps stay on the wall clock's grid.
    const auto step = static_cast<std::uint32_t>(skipped * kFrameSamples);
    // Two skipped ticks add 320 samples to each stream while the sequence numbers stay, so a
    // receiver sees a pause and not lost packets.
    for (Stream& stream : streams_) stream.Timestamp += step;
    for (int i = 0; i < pending_; ++i) {
        std::uint8_t* packet = packets_[static_cast<std::size_t>(i)].data();
        // Packets waiting from the last tick go out late as well, so the big-endian timestamp in
        // header bytes 4 to 7 is rewritten.
        std::uint32_t timestamp = static_cast<std::uint32_t>(packet[4]) << 24 | packet[5] << 16 | packet[6] << 8 | packet[7];
        timestamp += step;
        for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<std::uint8_t>(timestamp >> (24 - 8 * b));
    }
}

void RtpEngine::RunTick(std::uint64_t skipped) {
    AdvanceSkipped(skipped);
    FlushPackets();  // what a paced tick left
    MakeTick();
    FlushPackets();
}

// Sends the last tick's packets before making the next, so the moment of sending does not depend
// on how long the mix takes; the price is one tick of delay. The timestamps have to be moved
// before the flush.
void RtpEngine::PacedTick(std::uint64_t skipped) {
    AdvanceSkipped(skipped);
    FlushPackets();
    MakeTick();
}

void RtpEngine::MakeTick() {
    const MediaRouting& routing = TakeRouting();
    // The new number makes the last tick's mixes and sums stale at once.
    ++tickNumber_;
    sumsUsed_ = 0;
    inputs_.TakeFrames();
    readyBits_ = {};
    // The lists come before the first speaker, since a speaker can draw on any of them and
    // readyBits_ has to be complete.
    for (int n = 0; n < kListCount; ++n) {
        Player& player = players_[static_cast<std::size_t>(n)];
        MakeListFrame(n, routing.Lists[static_cast<std::size_t>(n)], player);
        if (player.Ready) readyBits_[static_cast<std::size_t>(n) / 64] |= std::uint64_t{1} << (n % 64);
    }
    inputs_.FramesConsumed();
    for (int s = 0; s < kSpeakerCount; ++s) SendSpeaker(s, routing.Speakers[static_cast<std::size_t>(s)], routing);
    ticks_.fetch_add(1, std::memory_order_relaxed);
}

void RtpEngine::ReceiveLoop(ThreadControl& control) {
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    while (!control.Stop.load()) {
        platform::DatagramSource from;
        const long n = platform::ReceiveDatagram(fd_, buffer.data(), kReceiveLimit, from);
        if (control.Stop.load()) break;
        if (n < 4 || n > kLargestDatagram) continue;
        buffer[static_cast<std::size_t>(n)] = 0;
        const Ipv4Address source{from.Address, from.Port};
        const std::span<const std::uint8_t> datagram(buffer.data(), static_cast<std::size_t>(n));
        if (n >= 8) {
            // Called before the table lock is taken, so the handler does not run under it. The
            // datagram then goes on below and can count as received from its speaker.
            if (stun_read32(&buffer[4]) == kStunMagicCookie && stunHandler_) stunHandler_(datagram, source);
        }
        if (n >= 8 && std::memcmp(buffer.data(), "SIP/2.0 ", 8) == 0) continue;
        std::lock_guard lock(tables_.Mutex());
        tables_.Mutex().ListedUnchanged();  // counters only, and at every datagram
        // No early exit: several playing speakers can share one address, and each of them is
        // marked.
        for (SpeakerRecord& speaker : tables_.Speakers()) {
            if (!speaker.Call.Playing || !(speaker.RtpAddress == source)) continue;
            ++speaker.RtpReceived;
            speaker.Call.RtpSeen = true;
            speaker.Call.FirstRtpReceived = true;
        }
    }
}

}  // namespace sonvira
