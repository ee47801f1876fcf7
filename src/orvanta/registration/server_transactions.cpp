/*
 * Remembers requests for a limited time, so that a repeated one is recognised as pending or gets
 * the answer already given. Key reduces the identifying fields to a 128-bit keyed hash; Begin
 * enters the request, Answer stores the reply, and Abandon forgets a request that got none.
 * Entries sit in two hash tables: new ones go into Current, while Previous is only searched and
 * drained until Rotate drops it whole. Lock guards both tables and the spare; a dropped table is
 * cleared outside it.
 */
#include "orvanta/registration/server_transactions.h"

#include <bit>
#include <cstring>

#include "platform/clock.h"
#include "platform/random.h"

namespace orvanta {
namespace {

// SipHash-2-4 with its 128-bit output: a keyed hash that is fast on short texts.
class SipHash128 {
public:
    SipHash128(std::uint64_t k0, std::uint64_t k1)
        : V0(k0 ^ 0x736f6d6570736575ULL),
          V1(k1 ^ 0x646f72616e646f6dULL ^ 0xeeULL),
          V2(k0 ^ 0x6c7967656e657261ULL),
          V3(k1 ^ 0x7465646279746573ULL) {}

    // Uses up the state, so one object hashes one text. The last word holds the 0 to 7 leftover
    // bytes with the length's low byte on top: 19 bytes give two whole words, then 3 bytes in bits
    // 0 to 23 and 19 in bits 56 to 63.
    ServerTransactionCache::RequestKey Of(std::string_view data) {
        const std::size_t whole = data.size() / 8 * 8;
        for (std::size_t at = 0; at < whole; at += 8) Word(Load(data.data() + at, 8));
        Word(Load(data.data() + whole, data.size() - whole) | (static_cast<std::uint64_t>(data.size()) << 56));
        V2 ^= 0xee;
        Rounds(4);
        const std::uint64_t low = V0 ^ V1 ^ V2 ^ V3;
        V1 ^= 0xdd;
        Rounds(4);
        return {.High = V0 ^ V1 ^ V2 ^ V3, .Low = low};
    }

private:
    static std::uint64_t Load(const char* bytes, std::size_t count) {
        std::uint64_t word = 0;
        // Low byte first on any machine; the unsigned char step keeps a byte above 127 from
        // spreading its sign over the higher bits.
        for (std::size_t i = 0; i < count; ++i) word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
        return word;
    }
    void Word(std::uint64_t m) {
        V3 ^= m;
        Rounds(2);
        V0 ^= m;
    }
    void Rounds(int count) {
        for (int i = 0; i < count; ++i) {
            V0 += V1;
            V1 = std::rotl(V1, 13);
            V1 ^= V0;
            V0 = std::rotl(V0, 32);
            V2 += V3;
            V3 = std::rotl(V3, 16);
            V3 ^= V2;
            V0 += V3;
            V3 = std::rotl(V3, 21);
            V3 ^= V0;
            V2 += V1;
            V1 = std::rotl(V1, 17);
            V1 ^= V2;
            V2 = std::rotl(V2, 32);
        }
    }
    std::uint64_t V0, V1, V2, V3;
};

struct HashSecret {
    std::uint64_t K0;
    std::uint64_t K1;
};

// Drawn once, on first use, and shared by all threads, so keys can be compared only within one run
// of the program.
const HashSecret& ProcessSecret() {
    static const HashSecret secret = [] {
        HashSecret drawn{};
        platform::FillRandom(&drawn, sizeof drawn);
        return drawn;
    }();
    return secret;
}

// Appends the field with its length first, so that no two lists of fields read alike.
void AppendField(std::string& out, std::string_view field) {
    // Without the lengths, "ab" then "c" and "a" then "bc" would both read "abc".
    const auto length = static_cast<std::uint32_t>(field.size());
    char bytes[sizeof length];
    std::memcpy(bytes, &length, sizeof length);
    out.append(bytes, sizeof bytes).append(field);
}

// A Via ending in ";branch=z9hG4bK7;rport" gives "z9hG4bK7"; without a branch the whole Via stands
// in. The result points into the caller's text.
std::string_view BranchOf(std::string_view via) {
    constexpr std::string_view kBranch = ";branch=";
    const std::size_t at = via.find(kBranch);
    if (at == std::string_view::npos) return via;
    std::string_view branch = via.substr(at + kBranch.size());
    return branch.substr(0, branch.find(';'));
}

}  // namespace

ServerTransactionCache::RequestKey ServerTransactionCache::Key(std::string_view callId, std::int64_t cseq,
                                                               std::string_view method, std::string_view topVia,
                                                               std::string_view remoteIp, std::int32_t remotePort) {
    // The fields side by side in a buffer the thread keeps, so the key costs no allocation.
    thread_local std::string fields;
    fields.clear();
    AppendField(fields, callId);
    AppendField(fields, method);
    AppendField(fields, BranchOf(topVia));
    AppendField(fields, remoteIp);
    char numbers[sizeof cseq + sizeof remotePort];
    std::memcpy(numbers, &cseq, sizeof cseq);
    std::memcpy(numbers + sizeof cseq, &remotePort, sizeof remotePort);
    // Both numbers have a fixed width, 12 bytes together, so they need no length. Packing them by
    // hand keeps out padding bytes, which could differ between equal requests.
    fields.append(numbers, sizeof numbers);
    const HashSecret& secret = ProcessSecret();
    return SipHash128(secret.K0, secret.K1).Of(fields);
}

const std::string& AnswerText::NoText() {
    static const std::string none;
    return none;
}

ServerTransactionCache::Generation::Generation(std::size_t entries) {
    if (entries == 0) return;
    // A power of two lets mask_ wrap an index: 100 entries ask for 200 slots and get 256, with
    // mask 255. The free half is what ends a probe for an absent key.
    std::size_t slots = 1;
    while (slots < 2 * entries) slots <<= 1;
    slots_.resize(slots);
    mask_ = slots - 1;
}

ServerTransactionCache::Slot* ServerTransactionCache::Generation::Find(const RequestKey& key) {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (!slot.Used) return nullptr;
        if (slot.Key == key) return &slot;
    }
}

ServerTransactionCache::Slot& ServerTransactionCache::Generation::FindOrAdd(const RequestKey& key, bool& added) {
    // Never full: a generation is rotated out at half the slots.
    for (std::size_t at = Home(key);; at = (at + 1) & mask_) {
        Slot& slot = slots_[at];
        if (slot.Used && slot.Key == key) {
            added = false;
            return slot;
        }
        if (!slot.Used) {
            slot.Used = true;
            slot.Key = key;
            ++size_;
            added = true;
            return slot;
        }
    }
}

void ServerTransactionCache::Generation::Erase(Slot& erased) {
    // Moves back every later entry of the run that the emptied slot would hide from its
    // home slot, so no look-up stops short of it.
    std::size_t hole = static_cast<std::size_t>(&erased - slots_.data());
    erased = Slot{};
    --size_;
    // With 8 slots, erasing slot 2 while slots 3 and 4 hold entries of home 2 and 4 moves the
    // first into slot 2 and leaves the second. A reference into the run may name another entry
    // afterwards.
    for (std::size_t at = (hole + 1) & mask_; slots_[at].Used; at = (at + 1) & mask_) {
        const std::size_t home = Home(slots_[at].Key);
        // Whether `home` lies cyclically in (hole, at]: then the entry stays.
        const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
        if (stays) continue;
        slots_[hole] = std::move(slots_[at]);
        slots_[at] = Slot{};
        hole = at;
    }
}

void ServerTransactionCache::Generation::Clear() {
    if (size_ == 0) return;
    for (Slot& slot : slots_) {
        if (slot.Used) slot = Slot{};
    }
    size_ = 0;
}

ServerTransactionCache::ServerTransactionCache()
    : Current(std::make_unique<Generation>(kMaxEntries / 2)), Previous(std::make_unique<Generation>()) {}

ServerTransactionCache::~ServerTransactionCache() = default;

// The caller holds Lock. Reaching half of kMaxEntries or an age of kLifeMs starts a new table; the
// old one stays searchable as Previous until the next rotation. Under load two rotations can
// follow quickly, so an entry may go before its ExpiresMs.
std::unique_ptr<ServerTransactionCache::Generation> ServerTransactionCache::Rotate(std::int64_t nowMs) {
    if (Current->Size() < kMaxEntries / 2 && nowMs - CurrentSinceMs < kLifeMs) return nullptr;
    std::unique_ptr<Generation> dropped = std::move(Previous);
    Previous = std::move(Current);
    // Room for a whole generation at once: it never grows while it fills.
    Current = Spare ? std::move(Spare) : std::make_unique<Generation>(kMaxEntries / 2);
    CurrentSinceMs = nowMs;
    return dropped;
}

void ServerTransactionCache::Recycle(std::unique_ptr<Generation> dropped) {
    if (!dropped || !dropped->HasRoom()) return;
    // Done before taking the lock: no other thread can reach this table any more, and walking it
    // takes time. If a spare already exists, this one is freed.
    dropped->Clear();
    std::lock_guard lock(Lock);
    if (!Spare) Spare = std::move(dropped);
}

ServerTransactionCache::Slot& ServerTransactionCache::FindOrAdd(const RequestKey& key) {
    bool added = false;
    Slot& slot = Current->FindOrAdd(key, added);
    // Moves the entry out of Previous, so a key stands in one table only: Abandon may stop at the
    // first match, and GetCount counts it once.
    if (added && Previous->Size() > 0) {
        if (Slot* older = Previous->Find(key)) {
            slot.ExpiresMs = older->ExpiresMs;
            slot.Response = std::move(older->Response);
            slot.Answered = older->Answered;
            Previous->Erase(*older);
        }
    }
    return slot;
}

ServerTransactionCache::Lookup ServerTransactionCache::Begin(const RequestKey& key) {
    const std::int64_t now = platform::DefaultClock().TickCountMs();
    std::unique_ptr<Generation> dropped;
    Lookup lookup;
    {
        // Look-up and marking share one lock, so of two threads bringing the same new request one
        // begins it and the other sees Pending.
        std::lock_guard lock(Lock);
        dropped = Rotate(now);
        Slot& slot = FindOrAdd(key);
        // One that has ended but is still held is begun afresh (a new entry never began).
        if (slot.ExpiresMs > now) {
            lookup.Kind = slot.Answered ? State::Answered : State::Pending;
            if (slot.Answered) lookup.Response = slot.Response;
        } else {
            slot.Answered = false;
            slot.Response = AnswerText();
            // A request that is never answered (a failure in between) still goes after its life.
            slot.ExpiresMs = now + kLifeMs;
        }
    }
    Recycle(std::move(dropped));
    return lookup;
}

void ServerTransactionCache::Answer(const RequestKey& key, AnswerText response) {
    const std::int64_t now = platform::DefaultClock().TickCountMs();
    std::unique_ptr<Generation> dropped;
    {
        std::lock_guard lock(Lock);
        dropped = Rotate(now);
        // If the entry has been dropped since Begin, a new one is made, so the answer is still
        // kept for repeats.
        Slot& slot = FindOrAdd(key);
        slot.Answered = true;
        std::swap(slot.Response, response);  // the one it held is let go after the lock
        // The life counts from the answer.
        slot.ExpiresMs = now + kLifeMs;
    }
    Recycle(std::move(dropped));
}

void ServerTransactionCache::Abandon(const RequestKey& key) {
    std::lock_guard lock(Lock);
    for (Generation* generation : {Current.get(), Previous.get()}) {
        Slot* found = generation->Find(key);
        if (found == nullptr) continue;
        // An answered request stays for its repeats. A pending one goes, so the next copy is begun
        // afresh rather than seen as Pending until its life ends.
        if (!found->Answered) generation->Erase(*found);
        return;
    }
}

std::size_t ServerTransactionCache::GetCount() const {
    std::lock_guard lock(Lock);
    // Entries whose life has ended count too, until their table is dropped.
    return Current->Size() + Previous->Size();
}

}  // namespace orvanta
