// ServerTransactionCache: the registrar's memory of the requests it is answering and has
// answered (RFC 3261 17.2.2). A request is known by its Call-ID, CSeq, top Via branch and
// source; while the first copy is being handled a retransmission is absorbed, and for
// 32 s (64 x T1) after the answer every retransmission gets that same answer again,
// never a new challenge. Bounded: the oldest entries make room for new ones.
//
// Any thread may call every method; one lock guards the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanta {

class ServerTransactionCache {
public:
    static constexpr std::int64_t kLifeMs = 32000;
    static constexpr std::size_t kMaxEntries = 50000;
    // Ended transactions are swept this often, not at every Begin (a full cache still
    // makes room at once).
    static constexpr std::int64_t kSweepPeriodMs = 250;

    enum class State { New, Pending, Answered };
    struct Lookup {
        State Kind = State::New;
        std::string Response;  // the answer sent, for Answered
    };

    // The key of a request: Call-ID, CSeq number and method, top Via branch (or the whole
    // top Via value when it has no branch) and the source address.
    static std::string Key(std::string_view callId, std::int64_t cseq, std::string_view method,
                           std::string_view topVia, std::string_view remoteIp, std::int32_t remotePort);

    // New: the request is now pending and the caller answers it; Pending: a copy is
    // being answered; Answered: resend Response.
    Lookup Begin(const std::string& key);
    // The answer of a pending request.
    void Answer(const std::string& key, std::string response);
    // A pending request that got no answer: a later copy is handled afresh.
    void Abandon(const std::string& key);
    std::size_t GetCount() const;

private:
    struct Entry {
        bool Answered = false;
        std::string Response;
        std::int64_t ExpiresMs = 0;
    };
    void DropExpired(std::int64_t nowMs);

    mutable std::mutex Lock;
    std::unordered_map<std::string, Entry> Entries;
    // Keys in the order they were begun, with their expiry then; stale pairs (a key
    // answered again later) are skipped.
    std::deque<std::pair<std::int64_t, std::string>> Order;
    std::int64_t NextSweepMs = 0;
};

}  // namespace orvanta
