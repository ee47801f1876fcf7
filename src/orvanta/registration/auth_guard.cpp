/*
 * Counts failed authentications per source address and turns the count into a delay before that
 * address gets its next challenge, while a separate thread runs tasks once their delay has passed.
 * RecordFailure raises the count and ChallengeDelayMs reads it; each positive delay holds a
 * waiting place until the caller gives it back through ChallengeSent. The two classes share no
 * state: each has its own mutex, and the caller passes the delay from one to the other.
 */
#include "orvanta/registration/auth_guard.h"

#include <algorithm>
#include <chrono>

#include "platform/clock.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

constexpr std::uint16_t kAuthCategory = 300;
constexpr std::size_t kMaxAccountLength = 64;

std::int64_t NowMs() { return platform::DefaultClock().TickCountMs(); }

// The sender waits in real time, whatever clock the guard's spacing was reckoned on.
std::int64_t RealNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::string AuthFailureGuard::FailureLine(std::string_view account, std::string_view remoteIp,
                                          std::int32_t remotePort) {
    // The address comes before the account, which the peer chose: a filter that takes the
    // first address of the line takes the source, whatever the account holds.
    return "Failed REGISTER authentication from " + std::string(remoteIp) + " port " + std::to_string(remotePort) +
           " for account " + platform::QuotedForLog(account, kMaxAccountLength);
}

void AuthFailureGuard::RecordFailure(std::string_view account, const std::string& remoteIp, std::int32_t remotePort) {
    // Written before the lock is taken, so a slow log holds up no other thread, and the line
    // appears even when the full table leaves the address uncounted.
    platform::ReportSystemEvent(platform::EventLogType::Warning, kAuthCategory,
                                FailureLine(account, remoteIp, remotePort));
    const std::int64_t now = NowMs();
    std::lock_guard lock(Lock);
    if (Addresses.size() >= kMaxAddresses && Addresses.find(remoteIp) == Addresses.end()) {
        // Forget the addresses that have been quiet longest.
        std::erase_if(Addresses, [&](const auto& entry) {
            // An entry with challenges still waiting stays, because ChallengeSent must find it;
            // the others go after 30 s of quiet, a tenth of kForgetMs.
            return entry.second.Waiting == 0 && now - entry.second.LastFailureMs > kForgetMs / 10;
        });
        if (Addresses.size() >= kMaxAddresses) return;
    }
    Address& address = Addresses[remoteIp];
    if (now - address.LastFailureMs > kForgetMs) address.Failures = 0;
    ++address.Failures;
    address.LastFailureMs = now;
}

std::int64_t AuthFailureGuard::ChallengeDelayMs(const std::string& remoteIp) {
    const std::int64_t now = NowMs();
    std::lock_guard lock(Lock);
    const auto found = Addresses.find(remoteIp);
    if (found == Addresses.end()) return 0;
    Address& address = found->second;
    if (now - address.LastFailureMs > kForgetMs) {
        address.Failures = 0;
        // With challenges still waiting, only the count is cleared and the entry keeps its Waiting
        // and NextSlotMs.
        if (address.Waiting == 0) {
            Addresses.erase(found);
            return 0;
        }
    }
    if (address.Failures <= kFreeFailures) return 0;
    if (address.Waiting >= kMaxWaiting) return -1;
    // The fourth failure gives 0 doublings and 500 ms, the fifth 1000 ms, the tenth 32000 ms cut
    // to 30000. The cap of 16 keeps the shift in range however high the count goes.
    const std::int32_t doublings = std::min(address.Failures - kFreeFailures - 1, 16);
    const std::int64_t spacing = std::min(kFirstSpacingMs << doublings, kMaxSpacingMs);
    // Slots queue behind one another: with 500 ms spacing, two requests at the same moment get
    // delays of 500 and 1000 ms.
    const std::int64_t slot = std::max(now, address.NextSlotMs) + spacing;
    address.NextSlotMs = slot;
    ++address.Waiting;
    return slot - now;
}

void AuthFailureGuard::ChallengeSent(const std::string& remoteIp) {
    std::lock_guard lock(Lock);
    const auto found = Addresses.find(remoteIp);
    if (found != Addresses.end() && found->second.Waiting > 0) --found->second.Waiting;
}

std::int32_t AuthFailureGuard::GetFailures(const std::string& remoteIp) const {
    std::lock_guard lock(Lock);
    const auto found = Addresses.find(remoteIp);
    return found == Addresses.end() ? 0 : found->second.Failures;
}

DelayedSender::~DelayedSender() { Stop(); }

bool DelayedSender::Post(std::int64_t delayMs, Task task) {
    {
        std::lock_guard lock(Lock);
        if (Terminated() || Due.size() >= kMaxWaiting) return false;
        Due.emplace(RealNowMs() + delayMs, std::move(task));
    }
    // The new task may be due before the one the thread is sleeping for, so it must look again.
    Changed.notify_one();
    return true;
}

std::size_t DelayedSender::GetWaiting() const {
    std::lock_guard lock(Lock);
    return Due.size();
}

void DelayedSender::Stop() {
    {
        std::lock_guard lock(Lock);
        // Set under Lock, so Execute cannot test the flag, miss the notification and then sleep
        // on.
        Terminate();
        Due.clear();
    }
    Changed.notify_all();
    if (Started()) WaitFor();
}

void DelayedSender::Execute() {
    std::unique_lock lock(Lock);
    while (!Terminated()) {
        if (Due.empty()) {
            Changed.wait(lock);
            continue;
        }
        const std::int64_t wait = Due.begin()->first - RealNowMs();
        if (wait > 0) {
            Changed.wait_for(lock, std::chrono::milliseconds(wait));
            continue;
        }
        // Taken out of the map before unlocking, since Stop may clear Due meanwhile; running
        // unlocked lets a task call Post.
        Task task = std::move(Due.begin()->second);
        Due.erase(Due.begin());
        lock.unlock();
        // A task reports its own failures; one that throws must not end the thread.
        try {
            task();
        } catch (...) {
        }
        lock.lock();
    }
}

}  // namespace orvanta
