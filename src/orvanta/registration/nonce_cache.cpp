/*
 * Remembers which digest nonces were issued to which address and answers whether one still counts.
 * Each call that takes a nonce hashes it, "--" and the address as one case-blind text before
 * taking the lock, then probes ByKey under it. A recorded entry hangs in two chains at once, Ages
 * and that of its address, so the oldest of either is found without a search; unused entries wait
 * in FreeEntries, and address records without entries in IdleAddresses. The sweeper thread removes
 * expired entries periodically and sleeps while the cache is empty, until the first new entry
 * wakes it.
 */
#include "orvanta/registration/nonce_cache.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <functional>

#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/sip/sip_text.h"
#include "platform/datetime.h"

namespace orvanta {

namespace {

using siptext::LowerAscii;

// Keys are hashed, compared and put in lower case eight characters at a time.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
// LoadWord copies bytes and LoadShort shifts them into place; both must put the first character
// lowest, or Push could not join their words.
static_assert(std::endian::native == std::endian::little, "a word's first character is its low byte");

// Copied with memcpy because the text may start at any alignment.
std::uint64_t LoadWord(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// LowerAscii on each of the eight bytes.
std::uint64_t LowerWord(std::uint64_t word) {
    // With the top bits masked off, the largest sum below is 0x7f + 0x3f = 0xbe, so no addition
    // carries into the next byte.
    const std::uint64_t low7 = word & (0x7f * kOnes);
    const std::uint64_t fromA = low7 + (0x80 - 'A') * kOnes;
    const std::uint64_t pastZ = low7 + (0x80 - 'Z' - 1) * kOnes;
    // The top bit stays set just for 'A' to 'Z'. 'A' (0x41) gives 0x80 in fromA and 0x66 in pastZ,
    // so it passes; '[' (0x5b) reaches 0x80 in pastZ and drops out. ~word rules out bytes from
    // 0x80 up, whose low seven bits may look like a letter.
    const std::uint64_t upper = fromA & ~pastZ & ~word & (0x80 * kOnes);
    // 0x80 moved down by two is 0x20, which turns 'A' (0x41) into 'a' (0x61).
    return word | (upper >> 2);
}

// Folds the upper half into the lower one before the cut to 32 bits, as the tables take a position
// from the lowest bits.
std::uint32_t FinishHash(std::uint64_t hash) {
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdULL;
    hash ^= hash >> 33;
    return static_cast<std::uint32_t>(hash);
}

// Up to seven characters as the low bytes of a word.
std::uint64_t LoadShort(const char* at, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
    return word;
}

// The hash, blind to letter case, of a text given in pieces: the same for every split of
// the same text, as the key is one text. The pieces' words are merged into the text's own
// eight-character words.
class LowerHash {
public:
    void Add(std::string_view piece) {
        Size += piece.size();
        for (; piece.size() >= 8; piece.remove_prefix(8)) Push(LoadWord(piece.data()), 8);
        // One to seven characters are left here; they wait in Pending until a later piece fills
        // the word or Finish mixes them.
        if (!piece.empty()) Push(LoadShort(piece.data(), piece.size()), piece.size());
    }
    std::uint32_t Finish() {
        if (Filled != 0) Mix(Pending);
        // The length tells apart texts whose last words mix alike: Mix turns the zero padding of
        // "abc" into blanks, the same word as "abc" followed by a blank.
        return FinishHash(State ^ Size);
    }

private:
    // `count` characters (1 to 8) in the low bytes of `bytes`.
    void Push(std::uint64_t bytes, std::size_t count) {
        // Filled is 0 to 7 between calls. With 7 characters pending, a full word gives its first
        // character to the pending word, which is then mixed, and its other seven stay behind
        // (bytes >> 8).
        Pending |= bytes << (8 * Filled);
        const std::size_t filled = Filled + count;
        if (filled < 8) {
            Filled = filled;
            return;
        }
        Mix(Pending);
        // With nothing pending the whole word has been used, and the shift would be by 64 bits,
        // which is undefined.
        Pending = Filled != 0 ? bytes >> (8 * (8 - Filled)) : 0;
        Filled = filled - 8;
    }
    // Bit 5 set in every byte: texts equal in lower case stay equal, in one step.
    void Mix(std::uint64_t word) {
        // Setting the bit also merges a few non-letters, such as '@' and '`'. That costs a
        // needless comparison at most, since SameKey decides.
        State = (State ^ (word | 0x20 * kOnes)) * 0x9e3779b97f4a7c15ULL;
        State ^= State >> 29;
    }
    std::uint64_t State = 0;
    std::uint64_t Size = 0;
    std::uint64_t Pending = 0;
    std::size_t Filled = 0;
};

// Unlike the key hash this one minds letter case, in step with the exact comparison in
// FindAddress.
std::uint32_t HashAddress(std::string_view text) {
    return FinishHash(std::hash<std::string_view>{}(text));
}

// `text` in any case against `lower` (as long, in lower case).
bool EqualsLowered(std::string_view text, const char* lower) {
    const std::size_t size = text.size();
    if (size < 8) {
        for (std::size_t i = 0; i < size; ++i) {
            if (LowerAscii(text[i]) != lower[i]) return false;
        }
        return true;
    }
    // Stops before the last full word, which is compared from the end and may overlap. For 19
    // characters the words start at 0, 8 and 11; for exactly 8 the loop does not run.
    for (std::size_t at = 0; at + 8 < size; at += 8) {
        if (LowerWord(LoadWord(text.data() + at)) != LoadWord(lower + at)) return false;
    }
    return LowerWord(LoadWord(text.data() + size - 8)) == LoadWord(lower + size - 8);
}

// The stored key (in lower case) against nonce + "--" + remote IP in any case. The
// lengths come from the network: compared before any byte.
bool SameKey(std::string_view stored, std::string_view nonce, std::string_view remoteIp) {
    // Equal total length also keeps the reads below inside `stored`, as EqualsLowered does not
    // check the length of its second text.
    if (stored.size() != nonce.size() + 2 + remoteIp.size()) return false;
    return EqualsLowered(nonce, stored.data()) && stored.substr(nonce.size(), 2) == "--" &&
           EqualsLowered(remoteIp, stored.data() + nonce.size() + 2);
}

void LowerInPlace(std::string& text) {
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        const std::uint64_t word = LowerWord(LoadWord(text.data() + at));
        std::memcpy(text.data() + at, &word, sizeof word);
    }
    for (; at < text.size(); ++at) text[at] = LowerAscii(text[at]);
}

}  // namespace

template <class Same>
NonceKeyCache::Index NonceKeyCache::Slots::Find(std::uint32_t hash, const Same& same) const {
    // Without a table the mask would wrap round to all ones.
    if (Table.empty()) return kNone;
    const std::size_t mask = Table.size() - 1;
    // Ends because the table is at most half full, so an empty slot always follows. The hash is
    // compared first, so `same` touches a pool item only when the full hashes match.
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = Table[at];
        if (slot.Item == kNone) return kNone;
        if (slot.Hash == hash && same(slot.Item)) return slot.Item;
    }
}

// Does not look for a duplicate: callers insert an item only when it is not in the table.
void NonceKeyCache::Slots::Insert(std::uint32_t hash, Index item) {
    const std::size_t mask = Table.size() - 1;
    std::size_t at = hash & mask;
    while (Table[at].Item != kNone) at = (at + 1) & mask;
    Table[at] = Slot{.Item = item, .Hash = hash};
}

void NonceKeyCache::Slots::Erase(std::uint32_t hash, Index item) {
    if (Table.empty()) return;
    const std::size_t mask = Table.size() - 1;
    std::size_t hole = hash & mask;
    while (Table[hole].Item != item) {
        if (Table[hole].Item == kNone) return;
        hole = (hole + 1) & mask;
    }
    // Later members of the run move back into the hole unless that would put them before
    // their own position, so no probe ever meets a gap before its item.
    for (std::size_t next = (hole + 1) & mask; Table[next].Item != kNone; next = (next + 1) & mask) {
        const std::size_t home = Table[next].Hash & mask;
        // Compares how far the item sits from its home with how far it sits from the hole. In a
        // table of 8 with the hole at 3, an item at 5 with home 3 moves (2 >= 2), while one with
        // home 4 stays (1 < 2). The mask keeps this right across the table's end.
        if (((next - home) & mask) >= ((next - hole) & mask)) {
            Table[hole] = Table[next];
            hole = next;
        }
    }
    Table[hole] = Slot{};
}

void NonceKeyCache::Slots::Reserve(std::size_t items) {
    if (Table.size() >= 2 * items) return;
    // A power of two, so that size - 1 works as a mask: 32 items fit in 64 slots, the 33rd asks
    // for 66 and gets 128. If the allocation throws, the old table is still in place.
    std::vector<Slot> grown(std::bit_ceil(std::max<std::size_t>(64, 2 * items)));
    grown.swap(Table);
    // After the swap `grown` holds the old slots; their stored hashes are enough to place them
    // anew.
    for (const Slot& slot : grown) {
        if (slot.Item != kNone) Insert(slot.Hash, slot.Item);
    }
}

// Puts the item at the newest end. It must not be in another chain using the same pair of links,
// as both are overwritten.
template <auto Older, auto Newer, class Item>
void NonceKeyCache::Append(std::vector<Item>& pool, Chain& chain, Index item) {
    pool[item].*Older = chain.Last;
    pool[item].*Newer = kNone;
    if (chain.Last != kNone) {
        pool[chain.Last].*Newer = item;
    } else {
        chain.First = item;
    }
    chain.Last = item;
}

// The item must be in this very chain: a missing neighbour is taken to mean that it is the chain's
// first or last.
template <auto Older, auto Newer, class Item>
void NonceKeyCache::Unlink(std::vector<Item>& pool, Chain& chain, Index item) {
    const Index older = pool[item].*Older;
    const Index newer = pool[item].*Newer;
    (older != kNone ? pool[older].*Newer : chain.First) = newer;
    (newer != kNone ? pool[newer].*Older : chain.Last) = older;
    pool[item].*Older = kNone;
    pool[item].*Newer = kNone;
}

// The result only views the caller's texts, so it must not outlive them.
NonceKeyCache::KeyText NonceKeyCache::MakeKey(std::string_view nonce, std::string_view remoteIp) {
    // Keys are compared without regard to letter case.
    LowerHash hash;
    hash.Add(nonce);
    hash.Add("--");
    hash.Add(remoteIp);
    return KeyText{.Nonce = nonce, .RemoteIp = remoteIp, .Hash = hash.Finish()};
}

std::int64_t NonceKeyCache::NowSeconds() const { return Clock != nullptr ? Clock->GetSeconds() : 0; }

NonceKeyCache::Index NonceKeyCache::Find(const KeyText& key) const {
    return ByKey.Find(key.Hash, [&](Index item) { return SameKey(Entries[item].Key, key.Nonce, key.RemoteIp); });
}

const NonceKeyCache::Entry* NonceKeyCache::FindAlive(const KeyText& key) const {
    const Index found = Find(key);
    // An entry recorded at second 100 is alive up to 104 and no longer at 105. An expired one is
    // left in place for the sweep. The pointer returned holds only while the lock does.
    if (found == kNone || !IsAlive(Entries[found], NowSeconds())) return nullptr;
    return &Entries[found];
}

NonceKeyCache::Index NonceKeyCache::FindAddress(std::string_view text, std::uint32_t hash) const {
    return ByAddress.Find(hash, [&](Index item) { return Addresses[item].Text == text; });
}

NonceKeyCache::Index NonceKeyCache::MakeAddress(std::string_view text, std::uint32_t hash) {
    Index item = IdleAddresses.First;
    if (Addresses.size() < kMaxAddresses) {
        // Room in the table comes first, so the Insert below cannot fail for want of it.
        ByAddress.Reserve(Addresses.size() + 1);
        item = static_cast<Index>(Addresses.size());
        Addresses.emplace_back();
        Append<&AddressRecord::OlderIdle, &AddressRecord::NewerIdle>(Addresses, IdleAddresses, item);
    }
    // Otherwise the record idle longest takes the new address: with fewer than
    // kMaxEntries entries recorded, a full pool has one. It stays idle until its first
    // entry is linked.
    AddressRecord& record = Addresses[item];
    // The one step here that can throw once the record is chosen; it comes before the index
    // changes, so a failure leaves the record findable as it was.
    record.Text.assign(text);
    // A record whose first text could not be stored is idle but not in the table, hence the flag.
    if (record.Indexed) ByAddress.Erase(record.Hash, item);
    record.Hash = hash;
    ByAddress.Insert(hash, item);
    record.Indexed = true;
    return item;
}

// Hands out a free entry without unlinking it; AddPubKey does that once the entry is filled.
// Growing may move the pool, so no reference to an entry may be held across this call.
NonceKeyCache::Index NonceKeyCache::TakeFreeEntry() {
    if (FreeEntries.First == kNone) {
        ByKey.Reserve(Entries.size() + 1);
        Entries.emplace_back();
        Append<&Entry::Older, &Entry::Newer>(Entries, FreeEntries, static_cast<Index>(Entries.size() - 1));
    }
    return FreeEntries.First;
}

// Takes an entry out of its address's chain, the table and Ages, and puts it in FreeEntries.
// Nothing is allocated, so it cannot stop halfway for lack of memory. Key and Realm keep their
// storage for the next use.
void NonceKeyCache::Erase(Index item) {
    Entry& entry = Entries[item];
    AddressRecord& address = Addresses[entry.Address];
    Unlink<&Entry::OlderOfAddress, &Entry::NewerOfAddress>(Entries, address.Entries, item);
    if (--address.Count == 0) {
        Append<&AddressRecord::OlderIdle, &AddressRecord::NewerIdle>(Addresses, IdleAddresses, entry.Address);
    }
    ByKey.Erase(entry.Hash, item);
    // Ages and FreeEntries share the same links, so the entry must leave one before it joins the
    // other.
    Unlink<&Entry::Older, &Entry::Newer>(Entries, Ages, item);
    Append<&Entry::Older, &Entry::Newer>(Entries, FreeEntries, item);
    entry.Address = kNone;
    --Count;
}

// The listener runs under this lock, so once this returns the previous one is neither running nor
// called again. A listener must not call back into the cache, as the mutex is not recursive.
void NonceKeyCache::SetFirstEntryListener(std::function<void()> listener) {
    std::lock_guard lock(Lock);
    FirstEntryListener = std::move(listener);
}

void NonceKeyCache::AddPubKey(std::string_view nonce, std::string_view remoteIp, std::string_view realm) {
    try {
        // Hashed before the lock: a hundred sessions take it.
        const KeyText key = MakeKey(nonce, remoteIp);
        const std::uint32_t addressHash = HashAddress(remoteIp);
        std::lock_guard lock(Lock);
        // Refreshing a key drops the old entry first, which also frees its place: an address
        // holding 1024 nonces that repeats one of them loses no other.
        if (const Index found = Find(key); found != kNone) Erase(found);
        Index address = FindAddress(remoteIp, addressHash);
        // The address's own bound is tested first, so an address at its limit pays with its own
        // oldest nonce even when the cache is full. Either Erase leaves fewer than kMaxEntries,
        // which MakeAddress and TakeFreeEntry rely on.
        if (address != kNone && Addresses[address].Count >= kMaxEntriesPerAddress) {
            Erase(Addresses[address].Entries.First);
        } else if (Count >= kMaxEntries) {
            Erase(Ages.First);
        }
        if (address == kNone) address = MakeAddress(remoteIp, addressHash);
        // Filled while still free, so a failed allocation leaves every chain whole.
        const Index item = TakeFreeEntry();
        Entry& entry = Entries[item];
        entry.Key.assign(nonce).append("--").append(remoteIp);
        LowerInPlace(entry.Key);
        entry.Realm.assign(realm);
        entry.Seconds = NowSeconds();
        entry.Hash = key.Hash;
        entry.Address = address;
        // From here to the listener call nothing allocates, as TakeFreeEntry has reserved the
        // table slot.
        Unlink<&Entry::Older, &Entry::Newer>(Entries, FreeEntries, item);
        Append<&Entry::Older, &Entry::Newer>(Entries, Ages, item);
        AddressRecord& record = Addresses[address];
        // A record without entries, new or returning, is in the idle chain and leaves it with its
        // first entry.
        if (record.Count++ == 0) {
            Unlink<&AddressRecord::OlderIdle, &AddressRecord::NewerIdle>(Addresses, IdleAddresses, address);
        }
        Append<&Entry::OlderOfAddress, &Entry::NewerOfAddress>(Entries, record.Entries, item);
        ByKey.Insert(key.Hash, item);
        if (++Count == 1 && FirstEntryListener) FirstEntryListener();
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::AddPubKey", __LINE__, e.what());
    }
}

bool NonceKeyCache::FindPubKey(std::string_view nonce, std::string_view remoteIp) const {
    try {
        const KeyText key = MakeKey(nonce, remoteIp);
        std::lock_guard lock(Lock);
        return FindAlive(key) != nullptr;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::FindPubKey", __LINE__, e.what());
        return false;
    }
}

std::optional<std::string> NonceKeyCache::FindPubKeyRealm(std::string_view nonce, std::string_view remoteIp) const {
    try {
        const KeyText key = MakeKey(nonce, remoteIp);
        std::lock_guard lock(Lock);
        // The realm is copied while the lock is held, as the entry may be reused right after.
        if (const Entry* entry = FindAlive(key)) return entry->Realm;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::FindPubKey", __LINE__, e.what());
    }
    return std::nullopt;
}

bool NonceKeyCache::RemovePubKey(std::string_view nonce, std::string_view remoteIp) {
    try {
        const KeyText key = MakeKey(nonce, remoteIp);
        std::lock_guard lock(Lock);
        const Index found = Find(key);
        if (found == kNone) return false;
        // Age is read before Erase, and an expired entry is removed as well although the answer is
        // false.
        const bool alive = IsAlive(Entries[found], NowSeconds());
        Erase(found);
        return alive;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::RemovePubKey", __LINE__, e.what());
        return false;
    }
}

void NonceKeyCache::PubKeyTimeOut() {
    try {
        std::lock_guard lock(Lock);
        const std::int64_t now = NowSeconds();
        // Visits the whole chain instead of stopping at the first live entry, so it does not
        // depend on seconds rising along it.
        for (Index item = Ages.First; item != kNone;) {
            // Read before Erase, which moves the entry to the end of FreeEntries and so resets its
            // Newer.
            const Index newer = Entries[item].Newer;
            if (!IsAlive(Entries[item], now)) Erase(item);
            item = newer;
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::PubKeyTimeOut", __LINE__, e.what());
    }
}

std::size_t NonceKeyCache::GetCount() const {
    std::lock_guard lock(Lock);
    return Count;
}

// The thread ends first; then the listener, which holds `this`, is withdrawn while WakeEvent still
// exists. The cache must therefore outlive this object.
NonceKeyTimerThread::~NonceKeyTimerThread() {
    Stop();
    if (Cache != nullptr) Cache->SetFirstEntryListener({});
}

void NonceKeyTimerThread::SetCache(NonceKeyCache* cache) {
    Cache = cache;
    if (Cache != nullptr) Cache->SetFirstEntryListener([this] { WakeEvent.SetEvent(); });
}

// The flag is set before the event, so the woken loop finds it and leaves without another sweep.
void NonceKeyTimerThread::Stop() {
    Terminate();
    WakeEvent.SetEvent();
    if (Started()) WaitFor();
}

void NonceKeyTimerThread::Execute() {
    while (!Terminated()) {
        // Nothing to expire: rest until a nonce is recorded (the listener's wake is kept
        // by the event when it comes before this wait).
        const bool empty = Cache == nullptr || Cache->GetCount() == 0;
        // A wake for a first nonce leads to a sweep that normally finds nothing expired; the next
        // round then waits with the period.
        WakeEvent.WaitFor(empty ? -1 : kPeriodMs);
        if (Terminated()) break;
        try {
            if (Cache != nullptr) Cache->PubKeyTimeOut();
        } catch (const std::exception& e) {
            DebugTrace(platform::DefaultDateTimeText(), "NonceKeyTimerThread::Execute", __LINE__, e.what());
        }
    }
}

}  // namespace orvanta
