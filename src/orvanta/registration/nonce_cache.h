// NonceKeyCache: the one memory of the digest nonces this system has issued (the
// registrar's 401 and the seats' 407), each bound to the address it was sent to and the
// realm it was issued for. An answer is accepted only while its nonce is known for the
// answering address; a nonce lives 5 seconds of the shared clock (its entry is freed
// for reuse within the sweeper's 2 s period after that), is checked for age at every
// look-up, and a registration accepted with it uses it up.
//
// The cache is bounded: at most kMaxEntriesPerAddress nonces per address and
// kMaxEntries in all; recording one more drops the oldest of that address, or the
// oldest of all. A flood of challenges therefore costs a fixed amount of memory and
// only ever displaces the flooding address's own nonces first.
//
// Any thread may call every method; one lock guards the entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace orvanta {

class ReportErrorThread;
class ZoneTimeData;

class NonceKeyCache {
public:
    static constexpr std::int64_t kLifeSeconds = 5;
    static constexpr std::size_t kMaxEntries = 20000;
    // Room for a whole site of stations behind one NAT address booting at once.
    static constexpr std::size_t kMaxEntriesPerAddress = 1024;

    // Set by the creator before any session uses the cache.
    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    void SetClock(const ZoneTimeData* clock) { Clock = clock; }
    // Called (under the cache's lock) when a nonce is recorded in an empty cache: the
    // sweeper rests while there is nothing to expire. Empty: none.
    void SetFirstEntryListener(std::function<void()> listener);

    // Records (or refreshes) nonce + "--" + remote IP with the clock's current seconds
    // and the realm of the challenge.
    void AddPubKey(std::string_view nonce, std::string_view remoteIp, std::string_view realm = {});
    // True while the key is recorded and younger than its life.
    bool FindPubKey(std::string_view nonce, std::string_view remoteIp) const;
    // The realm the nonce was issued with, while FindPubKey would answer true.
    std::optional<std::string> FindPubKeyRealm(std::string_view nonce, std::string_view remoteIp) const;
    // Forgets the key; true when it was recorded and still young (so exactly one of two
    // racing users of one nonce gets true).
    bool RemovePubKey(std::string_view nonce, std::string_view remoteIp);
    // The sweep: drops every entry whose life has ended.
    void PubKeyTimeOut();

    std::size_t GetCount() const;

private:
    // Entries and address records live in pools that grow to their bound and are then
    // reused, linked by position: a registration in steady state allocates nothing, and
    // the lock is held for a few probes.
    using Index = std::uint32_t;
    static constexpr Index kNone = UINT32_MAX;
    // Every entry has its own address record at worst; an address without entries keeps
    // its record (a station comes back) until a new address needs the room.
    static constexpr std::size_t kMaxAddresses = kMaxEntries;

    // The oldest and the newest of a chain of pool items.
    struct Chain {
        Index First = kNone;
        Index Last = kNone;
    };
    // A key as it came, with its hash: built without the lock and without a copy.
    struct KeyText {
        std::string_view Nonce;
        std::string_view RemoteIp;
        std::uint32_t Hash = 0;
    };
    struct Entry {
        std::string Key;  // in lower case
        std::string Realm;
        std::int64_t Seconds = 0;
        std::uint32_t Hash = 0;
        Index Address = kNone;
        // In the order of recording (free entries are chained the same way).
        Index Older = kNone;
        Index Newer = kNone;
        Index OlderOfAddress = kNone;
        Index NewerOfAddress = kNone;
    };
    struct AddressRecord {
        std::string Text;
        std::uint32_t Hash = 0;
        bool Indexed = false;
        std::size_t Count = 0;
        Chain Entries;
        // While it has no entries: in the order it lost its last one.
        Index OlderIdle = kNone;
        Index NewerIdle = kNone;
    };
    // Positions by hash, linear probing, at most half full; each position's hash is kept
    // beside it so that probing and growing touch no pool item.
    class Slots {
    public:
        template <class Same>
        Index Find(std::uint32_t hash, const Same& same) const;
        // After Reserve made room.
        void Insert(std::uint32_t hash, Index item);
        void Erase(std::uint32_t hash, Index item);
        void Reserve(std::size_t items);

    private:
        struct Slot {
            Index Item = kNone;
            std::uint32_t Hash = 0;
        };
        std::vector<Slot> Table;
    };

    template <auto Older, auto Newer, class Item>
    static void Append(std::vector<Item>& pool, Chain& chain, Index item);
    template <auto Older, auto Newer, class Item>
    static void Unlink(std::vector<Item>& pool, Chain& chain, Index item);

    static KeyText MakeKey(std::string_view nonce, std::string_view remoteIp);
    std::int64_t NowSeconds() const;
    bool IsAlive(const Entry& entry, std::int64_t now) const { return now < entry.Seconds + kLifeSeconds; }
    Index Find(const KeyText& key) const;
    const Entry* FindAlive(const KeyText& key) const;
    Index FindAddress(std::string_view text, std::uint32_t hash) const;
    Index MakeAddress(std::string_view text, std::uint32_t hash);
    Index TakeFreeEntry();
    void Erase(Index item);

    mutable std::mutex Lock;
    std::vector<Entry> Entries;
    Chain Ages;  // the oldest entry first
    Chain FreeEntries;
    std::size_t Count = 0;
    Slots ByKey;
    std::vector<AddressRecord> Addresses;
    Chain IdleAddresses;
    Slots ByAddress;
    ReportErrorThread* ErrorReport = nullptr;
    const ZoneTimeData* Clock = nullptr;
    std::function<void()> FirstEntryListener;
};

// The sweeper: every 2000 ms it asks the cache to drop what has expired, and it rests
// while the cache is empty. Created by the run-time start; Stop (any thread) ends it at
// once.
class NonceKeyTimerThread final : public platform::Thread {
public:
    static constexpr std::int64_t kPeriodMs = 2000;

    NonceKeyTimerThread() = default;
    ~NonceKeyTimerThread() override;
    // Before Start.
    void SetCache(NonceKeyCache* cache);
    void Stop();

protected:
    void Execute() override;

private:
    platform::AutoResetEvent WakeEvent;
    NonceKeyCache* Cache = nullptr;
};

}  // namespace orvanta
