#include "orvanta/registration/server_transactions.h"

#include "platform/clock.h"

namespace orvanta {
namespace {

std::string_view BranchOf(std::string_view via) {
    constexpr std::string_view kBranch = ";branch=";
    const std::size_t at = via.find(kBranch);
    if (at == std::string_view::npos) return via;
    std::string_view branch = via.substr(at + kBranch.size());
    return branch.substr(0, branch.find(';'));
}

}  // namespace

std::string ServerTransactionCache::Key(std::string_view callId, std::int64_t cseq, std::string_view method,
                                        std::string_view topVia, std::string_view remoteIp, std::int32_t remotePort) {
    std::string key(callId);
    key.append("\n").append(std::to_string(cseq)).append(" ").append(method);
    key.append("\n").append(BranchOf(topVia));
    key.append("\n").append(remoteIp).append(":").append(std::to_string(remotePort));
    return key;
}

ServerTransactionCache::Generation ServerTransactionCache::Rotate(std::int64_t nowMs) {
    if (Current.size() < kMaxEntries / 2 && nowMs - CurrentSinceMs < kLifeMs) return {};
    Generation dropped = std::move(Previous);
    Previous = std::move(Current);
    Current = Generation();
    CurrentSinceMs = nowMs;
    return dropped;
}

ServerTransactionCache::Entry* ServerTransactionCache::FindCurrent(const std::string& key) {
    if (const auto found = Current.find(key); found != Current.end()) return &found->second;
    auto older = Previous.extract(key);
    if (older.empty()) return nullptr;
    return &Current.insert(std::move(older)).position->second;
}

ServerTransactionCache::Lookup ServerTransactionCache::Begin(const std::string& key) {
    const std::int64_t now = platform::DefaultClock().TickCountMs();
    Generation dropped;  // freed after the lock is let go
    Lookup lookup;
    std::lock_guard lock(Lock);
    dropped = Rotate(now);
    Entry* entry = FindCurrent(key);
    // One that has ended but is still held is begun afresh.
    if (entry != nullptr && entry->ExpiresMs > now) {
        lookup.Kind = entry->Answered ? State::Answered : State::Pending;
        if (entry->Answered) lookup.Response = entry->Response;
        return lookup;
    }
    if (entry == nullptr) entry = &Current[key];
    *entry = Entry{};
    // A request that is never answered (a failure in between) still goes after its life.
    entry->ExpiresMs = now + kLifeMs;
    return lookup;
}

void ServerTransactionCache::Answer(const std::string& key, std::string response) {
    const std::int64_t now = platform::DefaultClock().TickCountMs();
    Generation dropped;
    std::lock_guard lock(Lock);
    dropped = Rotate(now);
    Entry* entry = FindCurrent(key);
    if (entry == nullptr) entry = &Current[key];
    entry->Answered = true;
    entry->Response = std::move(response);
    // The life counts from the answer.
    entry->ExpiresMs = now + kLifeMs;
}

void ServerTransactionCache::Abandon(const std::string& key) {
    std::lock_guard lock(Lock);
    for (Generation* generation : {&Current, &Previous}) {
        const auto found = generation->find(key);
        if (found == generation->end()) continue;
        if (!found->second.Answered) generation->erase(found);
        return;
    }
}

std::size_t ServerTransactionCache::GetCount() const {
    std::lock_guard lock(Lock);
    return Current.size() + Previous.size();
}

}  // namespace orvanta
