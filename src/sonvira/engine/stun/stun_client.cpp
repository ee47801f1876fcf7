/*
 * Runs a repeating cycle on a worker thread: Config reads the settings and resolves the server,
 * then SendRequest alternates between the two sockets. The id of each request is remembered, and
 * OnAnswer matches answers against these ids before writing the mapped address to the table
 * header. A socket whose address is known sends nothing more until the next Config clears the
 * flag. The client's mutex guards the server and the pending ids, the table lock guards the
 * results, and the two are taken one after the other, never nested.
 */
#include "sonvira/engine/stun/stun_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/ini_file.h"
#include "platform/random.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/stun/stun_message.h"
#include "sonvira/engine/stun/stun_server.h"
#include "sonvira/engine/tables/settings.h"

namespace sonvira {
namespace {

// Placed in bytes 12 to 15 of a request, inside the transaction id that an answer echoes, so
// OnAnswer can tell which socket asked.
constexpr std::array<std::uint8_t, 4> kRtpTag{0x53, 0xB5, 0x23, 0x32};
constexpr std::array<std::uint8_t, 4> kSipTag{0x31, 0x93, 0x01, 0x10};
// Requests remembered per socket and cycle.
constexpr std::size_t kPendingLimit = 32;

}  // namespace

StunClient::StunClient(MusicTables& tables, TrafficLogs& logs, DatagramSender& sipSocket, std::string settingsFile,
                       StunClientTiming timing)
    : tables_(tables),
      logs_(logs),
      sipSocket_(sipSocket),
      settingsFile_(std::move(settingsFile)),
      timing_(timing),
      thread_([this](ThreadControl& control) { Cycle(control); }) {}

StunClient::~StunClient() { Stop(); }

void StunClient::Start() { thread_.StartWorker(); }

void StunClient::Stop() {
    // The callback wakes a Pause in progress, which could otherwise last the whole RestMs, 25 s by
    // default. Taking the mutex keeps the notification from falling between Pause's check of the
    // flag and its sleep.
    thread_.StopWorker(3, [this] {
        std::lock_guard lock(mutex_);
        wake_.notify_all();
    });
}

// Returns false when the thread must stop. The predicate makes a spurious wake-up go back to
// waiting for the rest of the time.
bool StunClient::Pause(ThreadControl& control, int ms) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return control.Stop.load(); });
    return !control.Stop.load();
}

// stun_client_config: clears what was learnt, reads the settings and looks the server up.
bool StunClient::Config() {
    std::string server;
    int enable = 0;
    platform::IniFile(settingsFile_).Update([&](platform::IniDocument& doc) {
        bool added = false;
        server = ini_get_string(doc, "STUN-client", "server", kDefaultStunServer, 255, added);
        enable = ini_get_int(doc, "STUN-client", "enable", "0", 0, added);
        return added;
    });
    std::optional<Ipv4Address> address;
    // The lookup runs before either lock is taken, so a slow one does not hold up the receive
    // threads.
    if (enable != 0) address = resolve_host(server);
    {
        std::lock_guard lock(tables_.Mutex());
        StunResults& stun = tables_.Header().Stun;
        // Only the flags are cleared; the mapped addresses keep their old values until a new
        // answer overwrites them, so readers must check the flag first.
        stun.SipKnown = false;
        stun.RtpKnown = false;
        stun.ClientEnabled = enable != 0;
        if (enable != 0) stun.Server = address.value_or(Ipv4Address{});
    }
    {
        std::lock_guard lock(mutex_);
        // A failed lookup leaves a default address here while Config still returns true;
        // SendRequest and OnAnswer therefore test Usable before they rely on it.
        server_ = enable != 0 ? address.value_or(Ipv4Address{}) : Ipv4Address{};
        // Forgetting the old ids makes a late answer from the previous cycle fail the match in
        // OnAnswer.
        sipPending_.clear();
        rtpPending_.clear();
    }
    if (enable != 0 && address) debug_trace("stun svr: %s\n", AddressText(*address).c_str());
    return enable != 0;
}

void StunClient::SendRequest(Socket socket) {
    std::array<std::uint8_t, kStunHeaderSize> request{};
    // Message type 0x0001, Binding Request. The length in bytes 2 and 3 stays zero because no
    // attributes follow the header.
    request[0] = 0x00;
    request[1] = 0x01;
    for (std::size_t i = 0; i < 4; ++i) request[4 + i] = static_cast<std::uint8_t>(kStunMagicCookie >> (24 - 8 * i));
    // The transaction id is four random bytes, the four-byte tag and four more random bytes,
    // filling bytes 8 to 19.
    platform::FillRandom(&request[8], 4);
    const auto& tag = socket == Socket::Rtp ? kRtpTag : kSipTag;
    std::copy(tag.begin(), tag.end(), request.begin() + 12);
    platform::FillRandom(&request[16], 4);

    Ipv4Address server;
    bool known = false;
    int rtpFd = -1;
    {
        std::lock_guard lock(tables_.Mutex());
        known = socket == Socket::Rtp ? tables_.Header().Stun.RtpKnown : tables_.Header().Stun.SipKnown;
        rtpFd = tables_.Header().RtpSocket;
    }
    {
        std::lock_guard lock(mutex_);
        server = server_;
        if (known || !server.Usable()) return;
        std::vector<TransactionId>& pending = socket == Socket::Rtp ? rtpPending_ : sipPending_;
        // The oldest id gives way at the limit. With the default 10 rounds a socket has at most 10
        // ids, so this matters only for a larger Rounds.
        if (pending.size() >= kPendingLimit) pending.erase(pending.begin());
        TransactionId id{};
        std::copy(request.begin() + 8, request.end(), id.begin());
        // Stored before the request is sent, because the answer may reach a receive thread at once
        // and must find its id.
        pending.push_back(id);
    }
    if (socket == Socket::Rtp) {
        if (rtpFd >= 0) stun_send(rtpFd, request, server);
        return;
    }
    sipSocket_.SendDatagram(server, std::string_view(reinterpret_cast<const char*>(request.data()), request.size()));
    logs_.SipSent(server, {});
}

// With the default timing an enabled cycle pauses 250 ms, then 10 times 500 ms, then 250 ms and 25
// s, about 30.5 s in all. A break within the rounds leaves only the inner loop; the next Pause
// sees the stop flag and ends the outer one.
void StunClient::Cycle(ThreadControl& control) {
    while (!control.Stop.load()) {
        if (Config()) {
            if (!Pause(control, timing_.StepMs)) break;
            for (int round = 0; round < timing_.Rounds; ++round) {
                if (control.Stop.load()) break;
                SendRequest(Socket::Rtp);
                if (!Pause(control, timing_.StepMs)) break;
                SendRequest(Socket::Sip);
                if (!Pause(control, timing_.StepMs)) break;
            }
            if (!Pause(control, timing_.StepMs)) break;
        }
        if (!Pause(control, timing_.RestMs)) break;
    }
}

bool StunClient::LooksLikeStun(std::span<const std::uint8_t> datagram) {
    return datagram.size() >= kStunHeaderSize && stun_read32(&datagram[4]) == kStunMagicCookie;
}

bool StunClient::OnAnswer(std::span<const std::uint8_t> datagram, const Ipv4Address& source) {
    if (!LooksLikeStun(datagram) || stun_read16(&datagram[0]) != kStunBindingResponse) return false;
    // The walk stays within the message's own length, which the datagram must hold.
    const std::size_t end = kStunHeaderSize + stun_read16(&datagram[2]);
    if (end > datagram.size()) return false;
    std::size_t at = kStunHeaderSize;
    std::uint16_t type = 0;
    const std::uint8_t* value = nullptr;
    while (at + 4 <= end) {
        const std::uint16_t t = stun_read16(&datagram[at]);
        const std::size_t length = stun_read16(&datagram[at + 2]);
        // Keeps the whole value inside the message before any of its bytes are read.
        if (at + 4 + length > end) return false;
        if (t == kStunMappedAddress || t == kStunXorMappedAddressOld || t == kStunXorMappedAddress) {
            // Eight bytes are read below: one unused, the family (1 is IPv4), two of port and four
            // of address. The first mapped-address attribute decides; later ones are not looked
            // at.
            if (length < 8 || datagram[at + 5] != 1) return false;
            type = t;
            value = &datagram[at + 4];
            break;
        }
        at += 4 + length;
    }
    if (value == nullptr) return false;

    Socket socket = Socket::Sip;
    if (std::equal(kSipTag.begin(), kSipTag.end(), datagram.begin() + 12)) {
        socket = Socket::Sip;
    } else if (std::equal(kRtpTag.begin(), kRtpTag.end(), datagram.begin() + 12)) {
        socket = Socket::Rtp;
    } else {
        return false;
    }
    TransactionId id{};
    std::copy(datagram.begin() + 8, datagram.begin() + 20, id.begin());
    {
        std::lock_guard lock(mutex_);
        if (!server_.Usable() || !(source == server_)) return false;
        std::vector<TransactionId>& pending = socket == Socket::Rtp ? rtpPending_ : sipPending_;
        // The id stays in the list, so a repeated answer in the same cycle is accepted again and
        // simply rewrites the result.
        if (std::find(pending.begin(), pending.end(), id) == pending.end()) return false;
    }

    Ipv4Address mapped;
    std::array<std::uint8_t, 4> ip{value[4], value[5], value[6], value[7]};
    mapped.Port = stun_read16(&value[2]);
    const bool xored = type != kStunMappedAddress;
    if (xored) {
        // Bytes 4 to 7 are the magic cookie, already checked by LooksLikeStun. The port uses its
        // upper half: with the standard 0x2112, a received 0x32D6 becomes 0x13C4, port 5060.
        for (std::size_t i = 0; i < 4; ++i) ip[i] ^= datagram[4 + i];
        mapped.Port ^= static_cast<std::uint16_t>(datagram[4] << 8 | datagram[5]);
    }
    std::memcpy(&mapped.Ip, ip.data(), 4);
    {
        // Address and flag change under one lock, so a reader holding it never sees the flag set
        // without its address.
        std::lock_guard lock(tables_.Mutex());
        StunResults& stun = tables_.Header().Stun;
        (socket == Socket::Sip ? stun.SipMapped : stun.RtpMapped) = mapped;
        (socket == Socket::Sip ? stun.SipKnown : stun.RtpKnown) = true;
    }
    const char* prefix = socket == Socket::Sip ? (xored ? "[stun]sip" : "my sip") : (xored ? "[stun]rtp" : "my rtp");
    debug_trace("%s: %s\n", prefix, AddressText(mapped).c_str());
    return true;
}

}  // namespace sonvira
