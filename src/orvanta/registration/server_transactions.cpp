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

void ServerTransactionCache::DropExpired(std::int64_t nowMs) {
    while (!Order.empty() && (Order.front().first <= nowMs || Entries.size() > kMaxEntries)) {
        const auto found = Entries.find(Order.front().second);
        if (found != Entries.end() && found->second.ExpiresMs == Order.front().first) Entries.erase(found);
        Order.pop_front();
    }
}

ServerTransactionCache::Lookup ServerTransactionCache::Begin(const std::string& key) {
    const std::int64_t now = platform::DefaultClock().TickCountMs();
    std::lock_guard lock(Lock);
    if (now >= NextSweepMs) {
        DropExpired(now);
        NextSweepMs = now + kSweepPeriodMs;
    }
    Lookup lookup;
    const auto [it, inserted] = Entries.try_emplace(key);
    if (!inserted) {
        // One that has ended but waits for the sweep is begun afresh.
        if (it->second.ExpiresMs <= now) {
            it->second = Entry{};
        } else {
            lookup.Kind = it->second.Answered ? State::Answered : State::Pending;
            if (it->second.Answered) lookup.Response = it->second.Response;
            return lookup;
        }
    }
    // A request that is never answered (a failure in between) still goes after its life.
    it->second.ExpiresMs = now + kLifeMs;
    Order.emplace_back(it->second.ExpiresMs, key);
    if (Entries.size() > kMaxEntries) DropExpired(now);
    return lookup;
}

void ServerTransactionCache::Answer(const std::string& key, std::string response) {
    const std::int64_t now = platform::DefaultClock().TickCountMs();
    std::lock_guard lock(Lock);
    auto& entry = Entries[key];
    entry.Answered = true;
    entry.Response = std::move(response);
    // The life counts from the answer.
    entry.ExpiresMs = now + kLifeMs;
    Order.emplace_back(entry.ExpiresMs, key);
    if (Entries.size() > kMaxEntries) DropExpired(now);
}

void ServerTransactionCache::Abandon(const std::string& key) {
    std::lock_guard lock(Lock);
    const auto found = Entries.find(key);
    if (found != Entries.end() && !found->second.Answered) Entries.erase(found);
}

std::size_t ServerTransactionCache::GetCount() const {
    std::lock_guard lock(Lock);
    return Entries.size();
}

}  // namespace orvanta
