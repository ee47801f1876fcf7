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
// A generation is one flat table probed in order (open addressing), sized at once for
// the most it may hold: a look-up reads one or two neighbouring slots rather than
// following list nodes, and an entry costs no allocation. The answer is held by
// reference, shared with whoever sends it, never copied.
//
// A request is held by a 128-bit keyed hash of those fields rather than their text: a
// fixed-size key costs no allocation and hashes once. The hash's key is drawn afresh for
// every process, so no one outside can make two requests share an entry.
//
// Any thread may call every method; one lock guards the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

// The text of an answer, shared by the memory and the senders; never changed once made.
class AnswerText {
public:
    AnswerText() = default;
    explicit AnswerText(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
    explicit AnswerText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

    const std::string& Text() const { return text_ ? *text_ : NoText(); }
    operator const std::string&() const { return Text(); }
    bool Empty() const { return !text_ || text_->empty(); }
    bool operator==(std::string_view other) const { return std::string_view(Text()) == other; }

private:
    static const std::string& NoText();
    std::shared_ptr<const std::string> text_;
};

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
        AnswerText Response;  // the answer sent, for Answered
    };

    // The key of a request: Call-ID, CSeq number and method, top Via branch (or the whole
    // top Via value when it has no branch) and the source address.
    static RequestKey Key(std::string_view callId, std::int64_t cseq, std::string_view method,
                           std::string_view topVia, std::string_view remoteIp, std::int32_t remotePort);

    ServerTransactionCache();
    ~ServerTransactionCache();
    ServerTransactionCache(const ServerTransactionCache&) = delete;
    ServerTransactionCache& operator=(const ServerTransactionCache&) = delete;

    // New: the request is now pending and the caller answers it; Pending: a copy is
    // being answered; Answered: resend Response.
    Lookup Begin(const RequestKey& key);
    // The answer of a pending request.
    void Answer(const RequestKey& key, AnswerText response);
    void Answer(const RequestKey& key, std::string response) { Answer(key, AnswerText(std::move(response))); }
    // A pending request that got no answer: a later copy is handled afresh.
    void Abandon(const RequestKey& key);
    // Entries held, ended ones included until their generation is dropped.
    std::size_t GetCount() const;

private:
    struct Slot {
        RequestKey Key;
        std::int64_t ExpiresMs = 0;
        AnswerText Response;  // set once answered
        bool Used = false;
        bool Answered = false;
    };
    // One generation: slots probed in order from the key's home slot.
    class Generation {
    public:
        // Room for `entries` at most, with as many slots again free.
        explicit Generation(std::size_t entries = 0);
        // The slot of `key`, or null.
        Slot* Find(const RequestKey& key);
        // The slot of `key`, a new one when it has none.
        Slot& FindOrAdd(const RequestKey& key, bool& added);
        // Empties the slot, keeping every other entry findable.
        void Erase(Slot& slot);
        void Clear();
        std::size_t Size() const { return size_; }
        bool HasRoom() const { return !slots_.empty(); }

    private:
        std::size_t Home(const RequestKey& key) const { return static_cast<std::size_t>(key.Low) & mask_; }
        std::vector<Slot> slots_;
        std::size_t mask_ = 0;
        std::size_t size_ = 0;
    };

    // Under Lock: starts a new generation when the current one is full or old enough;
    // the dropped one is handed back to be emptied outside the lock.
    std::unique_ptr<Generation> Rotate(std::int64_t nowMs);
    // Under Lock: the entry of `key` in the current generation, moved there from the
    // older one when it is found there, or a new one (never begun) when neither holds it.
    Slot& FindOrAdd(const RequestKey& key);
    // Without the lock: empties a dropped generation (its answers are freed here) and
    // keeps it for the next rotation.
    void Recycle(std::unique_ptr<Generation> dropped);

    mutable std::mutex Lock;
    std::unique_ptr<Generation> Current;
    std::unique_ptr<Generation> Previous;
    std::unique_ptr<Generation> Spare;  // emptied, ready to be the next current one
    std::int64_t CurrentSinceMs = 0;
};

}  // namespace orvanta
