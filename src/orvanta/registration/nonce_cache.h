// NonceKeyCache: the one memory of the digest nonces this system has issued (the
// registrar's 401 and the seats' 407), each bound to the address it was sent to and the
// realm it was issued for. An answer is accepted only while its nonce is known for the
// answering address; a nonce lives 5 seconds of the shared clock (its memory is freed
// within the sweeper's 2 s period after that), is checked for age at every look-up, and
// a registration accepted with it uses it up.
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
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
    struct Entry {
        std::string Key;
        std::string Address;
        std::string Realm;
        std::int64_t Seconds = 0;
    };
    using EntryList = std::list<Entry>;

    static std::string MakeKey(std::string_view nonce, std::string_view remoteIp);
    std::int64_t NowSeconds() const;
    bool IsAlive(const Entry& entry, std::int64_t now) const { return now < entry.Seconds + kLifeSeconds; }
    const Entry* FindAlive(const std::string& key) const;
    void Erase(EntryList::iterator it);

    mutable std::mutex Lock;
    // In the order of recording, so the oldest entry is first.
    EntryList Entries;
    std::unordered_map<std::string, EntryList::iterator> Index;
    std::unordered_map<std::string, std::deque<EntryList::iterator>> ByAddress;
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
