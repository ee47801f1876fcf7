/*
 * Counts failed logins, new speakers and refused calls per address, to slow down or limit their
 * senders and to keep the log short. A login is first put to CheckAllowed and its outcome then
 * given to Failed or Succeeded, which keep one count per account and address and one per address,
 * tied together by what each account has added to its address. The reports write their first line
 * at once and gather what follows until a period has passed, when Due hands it out. The tables are
 * limited in size, and nothing here takes a lock.
 */
#include "sonvira/engine/sip/sip_guards.h"

#include <algorithm>
#include <cstdio>

#include "platform/system_log.h"

namespace sonvira {
namespace {

constexpr std::uint16_t kAuthCategory = 300;
// Applies to the key as well as to the log, so accounts that agree in their first 64 characters at
// one address share an entry.
constexpr std::size_t kMaxAccountLength = 64;
constexpr std::size_t kMaxCallerLength = 128;
constexpr std::int64_t kDueCheckMs = 1000;

// The wait after the last of `failures` failures, `free` of which cost nothing.
std::int64_t Spacing(int failures, int free) {
    if (failures <= free) return 0;
    // With 3 free failures the 4th waits the first spacing, the 5th twice and the 6th four times
    // that. The limit of 16 keeps the shift in range however many failures there are; the largest
    // spacing then caps the result.
    const int doublings = std::min(failures - free - 1, 16);
    return std::min(RegisterFailureGuard::kFirstSpacingMs << doublings, RegisterFailureGuard::kMaxSpacingMs);
}

}  // namespace

std::string RegisterFailureGuard::FailureLine(std::string_view account, const Ipv4Address& source) {
    return "Failed REGISTER authentication from " + IpText(source.Ip) + " port " + std::to_string(source.Port) +
           " for account " + platform::QuotedForLog(account, kMaxAccountLength);
}

// Looks up and tidies in one: an entry that is too old or was counted against another password is
// removed and reported as none, so a changed password starts without a wait. An entry exactly
// kForgetMs old still counts.
RegisterFailureGuard::Account* RegisterFailureGuard::FindAccount(const AccountKey& key, std::uint64_t password,
                                                                 std::int64_t now) {
    const auto found = accounts_.find(key);
    if (found == accounts_.end()) return nullptr;
    if (now - found->second.LastFailureMs <= kForgetMs && found->second.Password == password) return &found->second;
    // Failures long ago or against another password say nothing of this one: the
    // address forgets them too.
    Uncount(key.first, found->second);
    accounts_.erase(found);
    return nullptr;
}

RegisterFailureGuard::Address* RegisterFailureGuard::FindAddress(std::uint32_t ip, std::int64_t now) {
    const auto found = addresses_.find(ip);
    if (found == addresses_.end()) return nullptr;
    if (now - found->second.LastFailureMs <= kForgetMs) return &found->second;
    addresses_.erase(found);
    return nullptr;
}

void RegisterFailureGuard::Uncount(std::uint32_t ip, const Account& account) {
    const auto found = addresses_.find(ip);
    // The address entry can have been dropped and begun again since the account added to it. If it
    // now stands at 1 and the account had added 2, the result is 0, not -1.
    if (found != addresses_.end()) found->second.Failures = std::max(0, found->second.Failures - account.CountedForAddress);
}

// Both waits must be over, the account's and the address's. The second one catches a sender that
// tries a new account name each time. After a failure at 10000 ms with a spacing of 2000, 11999 is
// refused and 12000 allowed. The check itself counts nothing.
bool RegisterFailureGuard::CheckAllowed(std::string_view account, std::uint64_t password, std::uint32_t ip) {
    const std::int64_t now = clock_.TickCountMs();
    const AccountKey key{ip, std::string(account.substr(0, kMaxAccountLength))};
    if (const Account* entry = FindAccount(key, password, now);
        entry != nullptr && now < entry->LastFailureMs + Spacing(entry->Failures, kFreeFailures)) {
        return false;
    }
    const Address* address = FindAddress(ip, now);
    return address == nullptr || now >= address->LastFailureMs + Spacing(address->Failures, kAddressFreeFailures);
}

void RegisterFailureGuard::Failed(std::string_view account, std::uint64_t password, const Ipv4Address& source) {
    // Written before the tables are looked at, so that a failure they have no room for is logged
    // all the same.
    platform::ReportSystemEvent(platform::EventLogType::Warning, kAuthCategory, FailureLine(account, source));
    const std::int64_t now = clock_.TickCountMs();
    const AccountKey key{source.Ip, std::string(account.substr(0, kMaxAccountLength))};
    // Forget the entries that have been quiet longest when there is no room; when all
    // are busy the failure counts for the address alone.
    const auto quiet = [&](const auto& entry) { return now - entry.second.LastFailureMs > kForgetMs / 10; };
    // Room is made only when this failure needs a new entry. Quiet here means no failure for a
    // tenth of kForgetMs, so entries can go well before they would be forgotten by age.
    if (addresses_.size() >= kMaxEntries && addresses_.find(source.Ip) == addresses_.end()) std::erase_if(addresses_, quiet);
    if (accounts_.size() >= kMaxEntries && accounts_.find(key) == accounts_.end()) std::erase_if(accounts_, quiet);

    bool countForAddress = true;
    if (accounts_.size() < kMaxEntries || accounts_.find(key) != accounts_.end()) {
        Account* entry = FindAccount(key, password, now);
        // The password is stored with the entry, so that FindAccount can tell later whether the
        // failures still concern the current one.
        if (entry == nullptr) entry = &(accounts_[key] = Account{0, 0, now, password});
        entry->Failures = std::min(entry->Failures + 1, 1000);
        entry->LastFailureMs = now;
        // What one account's spacing already slows costs the address nothing more.
        countForAddress = entry->Failures <= kFreeFailures;
        // Remembers how much of the address's count is this account's, so that Uncount takes back
        // exactly that much and leaves the failures of other accounts.
        if (countForAddress) ++entry->CountedForAddress;
    }
    if (addresses_.size() >= kMaxEntries && addresses_.find(source.Ip) == addresses_.end()) return;
    Address* address = FindAddress(source.Ip, now);
    if (address == nullptr) address = &(addresses_[source.Ip] = Address{});
    if (countForAddress) address->Failures = std::min(address->Failures + 1, 1000);
    // Renewed even when the failure was not counted for the address, so a wait the address already
    // has begins again.
    address->LastFailureMs = now;
}

// A right login clears its own account's failures and their share of the address's count. What
// other accounts failed at the same address stays, so one known password does not lift the
// address's wait for guesses at the rest.
void RegisterFailureGuard::Succeeded(std::string_view account, std::uint32_t ip) {
    const auto found = accounts_.find(AccountKey{ip, std::string(account.substr(0, kMaxAccountLength))});
    if (found == accounts_.end()) return;
    Uncount(ip, found->second);
    accounts_.erase(found);
}

NewSpeakerLimit::Verdict NewSpeakerLimit::Take(std::uint32_t ip, int perPeriod) {
    const std::int64_t now = clock_.TickCountMs();
    if (addresses_.size() >= kMaxAddresses && addresses_.find(ip) == addresses_.end()) {
        std::erase_if(addresses_, [&](const auto& entry) { return now - entry.second.PeriodStartMs >= kPeriodMs; });
        // Every address is still counted: this one is not, which costs the table nothing
        // more than those did (a speaker that reports once gives way to a newer one).
        if (addresses_.size() >= kMaxAddresses) return Verdict::Allowed;
    }
    Address& address = addresses_[ip];
    // Taken is 0 only in an entry just created or not yet used, so a new address starts its period
    // here whatever the clock shows. The period is fixed from its first speaker and does not
    // slide: with 3 per period, calls 1 to 3 are allowed, the 4th is FirstRefused and later ones
    // Refused until the period is over.
    if (address.Taken == 0 || now - address.PeriodStartMs >= kPeriodMs) address = Address{now, 0, false};
    if (address.Taken < perPeriod) {
        ++address.Taken;
        return Verdict::Allowed;
    }
    if (address.Told) return Verdict::Refused;
    address.Told = true;
    return Verdict::FirstRefused;
}

std::string RefusalReport::Line(const Address& address) {
    return "Refused INVITEs of unknown callers from " + IpText(address.Source.Ip) + " port " +
           std::to_string(address.Source.Port) + ": " + std::to_string(address.Untold) + ", the last from " +
           platform::QuotedForLog(address.Caller, kMaxCallerLength);
}

std::string RefusalReport::Refused(const Ipv4Address& source, std::string_view caller) {
    const std::int64_t now = clock_.TickCountMs();
    auto found = addresses_.find(source.Ip);
    if (found == addresses_.end()) {
        if (addresses_.size() >= kMaxAddresses) {
            // Entries with refusals still to be reported are kept, because dropping them would
            // lose their count.
            std::erase_if(addresses_, [&](const auto& e) { return e.second.Untold == 0 && now - e.second.LineMs >= kPeriodMs; });
            // Every place holds an address still refused: this one is not written.
            if (addresses_.size() >= kMaxAddresses) return {};
        }
        // The time of the last line is set one period back, so the first refusal of an address
        // passes the test below and is written at once, with a count of 1.
        found = addresses_.emplace(source.Ip, Address{source, {}, now - kPeriodMs, 0}).first;
    }
    Address& address = found->second;
    address.Source = source;
    address.Caller = std::string(caller.substr(0, kMaxCallerLength));
    ++address.Untold;
    // Within the period the refusal is only counted. If four more follow the first, the next line
    // says 4 and names the latest port and caller.
    if (now - address.LineMs < kPeriodMs) return {};
    std::string line = Line(address);
    address.LineMs = now;
    address.Untold = 0;
    return line;
}

std::vector<std::string> RefusalReport::Due() {
    std::vector<std::string> lines;
    const std::int64_t now = clock_.TickCountMs();
    if (addresses_.empty() || now < nextDueCheckMs_) return lines;
    // Due is called for each datagram, so the walk through all addresses is held to once in
    // kDueCheckMs.
    nextDueCheckMs_ = now + kDueCheckMs;
    for (auto it = addresses_.begin(); it != addresses_.end();) {
        Address& address = it->second;
        if (now - address.LineMs < kPeriodMs) {
            ++it;
        } else if (address.Untold == 0) {
            // A period without refusals: the next one is written at once.
            it = addresses_.erase(it);
        } else {
            lines.push_back(Line(address));
            address.LineMs = now;
            address.Untold = 0;
            ++it;
        }
    }
    return lines;
}

// Writes the burst and closes it: the text is made first, then the counts and addresses are
// cleared for the next one. A burst from 5000 to 12500 ms is given as 7.5 s.
std::string TableFillReport::Line(int tableSize, std::int64_t now) {
    char text[320];
    std::snprintf(text, sizeof text,
                  "The speaker table is full (%d speakers): in the last %.1f s new speakers reported from %zu%s "
                  "addresses took %d free places and %d places of speakers seen only once; %d found no place",
                  tableSize, static_cast<double>(now - firstMs_) / 1000.0, addresses_.size(),
                  addresses_.size() >= kMaxAddresses ? " or more" : "", free_, reclaimed_, none_);
    free_ = reclaimed_ = none_ = 0;
    addresses_.clear();
    pending_ = false;
    told_ = true;
    lineMs_ = now;
    return text;
}

std::string TableFillReport::NewSpeaker(std::uint32_t ip, Place place, bool full, int tableSize) {
    const std::int64_t now = clock_.TickCountMs();
    const bool counting = free_ + reclaimed_ + none_ > 0;
    // New speakers of a while ago that filled nothing are no part of this burst.
    if (counting && !pending_ && now - lastEventMs_ >= kPeriodMs) {
        free_ = reclaimed_ = none_ = 0;
        addresses_.clear();
    }
    if (free_ + reclaimed_ + none_ == 0) firstMs_ = now;
    lastEventMs_ = now;
    (place == Place::Free ? free_ : place == Place::Reclaimed ? reclaimed_ : none_) += 1;
    if (addresses_.size() < kMaxAddresses) addresses_.insert(ip);
    // Free places taken while the table still has room are counted but are no reason for a line.
    // Once the table is full, or a place had to be reclaimed or was not found, the earlier ones
    // are reported along with it.
    if (full || place != Place::Free) pending_ = true;
    // told_ lets the first line out at once, when lineMs_ does not yet hold the time of a line.
    // After that a burst waits out the period and stays pending for Due.
    if (!pending_ || (told_ && now - lineMs_ < kPeriodMs)) return {};
    return Line(tableSize, now);
}

std::string TableFillReport::Due(int tableSize) {
    const std::int64_t now = clock_.TickCountMs();
    // A burst is still pending here only when NewSpeaker held it back after an earlier line, so
    // lineMs_ is a real time and told_ needs no test.
    if (!pending_ || now - lineMs_ < kPeriodMs) return {};
    return Line(tableSize, now);
}

}  // namespace sonvira
