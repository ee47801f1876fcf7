// ServerTransactionCache: the registrar's memory of the requests it is answering and has
// answered (RFC 3261 17.2.2). A request is known by its Call-ID, CSeq, top Via branch and
// source; while the first copy is being handled a retransmission is absorbed, and for
// 32 s (64 x T1) after the answer every retransmission gets that same answer again,
// never a new challenge. Bounded: the oldest entries make room for new ones.
//
// The entries sit in two generations: new ones go into the current one, and the older
// generation is dropped whole when the current one has lived a life or holds half the
// bound. So a request costs one insertion and one look-up, with no per-entry expiry
// queue, and an entry is forgotten between one and two lives after its last use (each
// is checked for age when found).
//
// A request is held by a 128-bit keyed hash of those fields rather than their text: a
// fixed-size key costs no allocation and hashes once. The hash's key is drawn afresh for
// every process, so no one outside can make two requests share an entry.
//
// Any thread may call every method; one lock guards the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orvanta {

class ServerTransactionCache {
public:
    static constexpr std::int64_t kLifeMs = 32000;
    static constexpr std::size_t kMaxEntries = 50000;

    struct RequestKey {
        std::uint64_t High = 0;
        std::uint64_t Low = 0;
        bool operator==(const RequestKey&) const = default;
    };

    enum class State { New, Pending, Answered };
    struct Lookup {
        State Kind = State::New;
        std::string Response;  // the answer sent, for Answered
    };

    // The key of a request: Call-ID, CSeq number and method, top Via branch (or the whole
    // top Via value when it has no branch) and the source address.
    static RequestKey Key(std::string_view callId, std::int64_t cseq, std::string_view method,
                           std::string_view topVia, std::string_view remoteIp, std::int32_t remotePort);

    // New: the request is now pending and the caller answers it; Pending: a copy is
    // being answered; Answered: resend Response.
    Lookup Begin(const RequestKey& key);
    // The answer of a pending request.
    void Answer(const RequestKey& key, std::string response);
    // A pending request that got no answer: a later copy is handled afresh.
    void Abandon(const RequestKey& key);
    // Entries held, ended ones included until their generation is dropped.
    std::size_t GetCount() const;

private:
    struct Entry {
        bool Answered = false;
        std::string Response;
        std::int64_t ExpiresMs = 0;
    };
    struct KeyHash {
        std::size_t operator()(const RequestKey& key) const { return static_cast<std::size_t>(key.Low); }
    };
    using Generation = std::unordered_map<RequestKey, Entry, KeyHash>;

    // Under Lock: starts a new generation when the current one is full or old enough;
    // the dropped one is handed back to be freed outside the lock.
    Generation Rotate(std::int64_t nowMs);
    // Under Lock: the entry of `key` in the current generation, moved there from the
    // older one when it is found there, or a new one (never begun) when neither holds it.
    Entry& FindOrAdd(const RequestKey& key);

    mutable std::mutex Lock;
    Generation Current;
    Generation Previous;
    std::int64_t CurrentSinceMs = 0;
};

}  // namespace orvanta
