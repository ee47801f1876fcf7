#include "orvanta/registration/nonce_cache.h"

#include <algorithm>
#include <exception>

#include "orvanta/registration/session_values.h"
#include "orvanta/runtime/helpers.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/zone_time.h"
#include "platform/datetime.h"

namespace orvanta {

std::string NonceKeyCache::MakeKey(std::string_view nonce, std::string_view remoteIp) {
    // Keys are compared without regard to letter case.
    std::string key(nonce);
    key.append("--").append(remoteIp);
    return LowerCase(key);
}

std::int64_t NonceKeyCache::NowSeconds() const { return Clock != nullptr ? Clock->GetSeconds() : 0; }

void NonceKeyCache::Erase(EntryList::iterator it) {
    auto byAddress = ByAddress.find(it->Address);
    if (byAddress != ByAddress.end()) {
        auto& list = byAddress->second;
        list.erase(std::remove(list.begin(), list.end(), it), list.end());
        if (list.empty()) ByAddress.erase(byAddress);
    }
    Index.erase(it->Key);
    Entries.erase(it);
}

void NonceKeyCache::SetFirstEntryListener(std::function<void()> listener) {
    std::lock_guard lock(Lock);
    FirstEntryListener = std::move(listener);
}

void NonceKeyCache::AddPubKey(std::string_view nonce, std::string_view remoteIp, std::string_view realm) {
    try {
        // Built before the lock: a hundred sessions take it.
        std::string key = MakeKey(nonce, remoteIp);
        std::lock_guard lock(Lock);
        if (auto found = Index.find(key); found != Index.end()) Erase(found->second);
        auto& ofAddress = ByAddress[std::string(remoteIp)];
        if (ofAddress.size() >= kMaxEntriesPerAddress) {
            Erase(ofAddress.front());
        } else if (Entries.size() >= kMaxEntries) {
            Erase(Entries.begin());
        }
        Entries.push_back(Entry{.Key = key, .Address = std::string(remoteIp), .Realm = std::string(realm),
                                .Seconds = NowSeconds()});
        const auto it = std::prev(Entries.end());
        Index.emplace(std::move(key), it);
        ByAddress[it->Address].push_back(it);
        if (Entries.size() == 1 && FirstEntryListener) FirstEntryListener();
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::AddPubKey", __LINE__, e.what());
    }
}

const NonceKeyCache::Entry* NonceKeyCache::FindAlive(const std::string& key) const {
    const auto found = Index.find(key);
    if (found == Index.end() || !IsAlive(*found->second, NowSeconds())) return nullptr;
    return &*found->second;
}

bool NonceKeyCache::FindPubKey(std::string_view nonce, std::string_view remoteIp) const {
    try {
        const std::string key = MakeKey(nonce, remoteIp);
        std::lock_guard lock(Lock);
        return FindAlive(key) != nullptr;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::FindPubKey", __LINE__, e.what());
        return false;
    }
}

std::optional<std::string> NonceKeyCache::FindPubKeyRealm(std::string_view nonce, std::string_view remoteIp) const {
    try {
        const std::string key = MakeKey(nonce, remoteIp);
        std::lock_guard lock(Lock);
        if (const Entry* entry = FindAlive(key)) return entry->Realm;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::FindPubKey", __LINE__, e.what());
    }
    return std::nullopt;
}

bool NonceKeyCache::RemovePubKey(std::string_view nonce, std::string_view remoteIp) {
    try {
        const std::string key = MakeKey(nonce, remoteIp);
        std::lock_guard lock(Lock);
        const auto found = Index.find(key);
        if (found == Index.end()) return false;
        const bool alive = IsAlive(*found->second, NowSeconds());
        Erase(found->second);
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
        for (auto it = Entries.begin(); it != Entries.end();) {
            const auto next = std::next(it);
            if (!IsAlive(*it, now)) Erase(it);
            it = next;
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "NonceKeyCache::PubKeyTimeOut", __LINE__, e.what());
    }
}

std::size_t NonceKeyCache::GetCount() const {
    std::lock_guard lock(Lock);
    return Entries.size();
}

NonceKeyTimerThread::~NonceKeyTimerThread() {
    Stop();
    if (Cache != nullptr) Cache->SetFirstEntryListener({});
}

void NonceKeyTimerThread::SetCache(NonceKeyCache* cache) {
    Cache = cache;
    if (Cache != nullptr) Cache->SetFirstEntryListener([this] { WakeEvent.SetEvent(); });
}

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
