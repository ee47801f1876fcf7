// The nonce cache on a clock the test moves: binding to the address, life, sweep,
// single use and the bounds under a flood.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "orvanta/registration/nonce_cache.h"
#include "orvanta/runtime/zone_time.h"
#include "platform/clock.h"
#include "platform/thread.h"

namespace orvanta {
namespace {

class NonceCacheTest : public ::testing::Test {
protected:
    NonceCacheTest() : zone_(clock_) { cache_.SetClock(&zone_); }

    void AdvanceSeconds(int seconds) {
        clock_.AdvanceMs(seconds * 1000LL);
    }

    platform::ManualClock clock_;
    ZoneTimeData zone_;
    NonceKeyCache cache_;
};

constexpr const char* kNonce = "0123456789abcdef0123456789abcdef";

TEST_F(NonceCacheTest, BoundToTheAddressAndFoundAgainWithinItsLife) {
    cache_.AddPubKey(kNonce, "192.168.1.20", "192.168.1.10");
    EXPECT_TRUE(cache_.FindPubKey(kNonce, "192.168.1.20"));
    EXPECT_TRUE(cache_.FindPubKey(kNonce, "192.168.1.20"));
    EXPECT_FALSE(cache_.FindPubKey(kNonce, "192.168.1.21"));
    EXPECT_FALSE(cache_.FindPubKey("fedcba9876543210fedcba9876543210", "192.168.1.20"));
    // Letter case of the hexadecimal digits does not matter.
    EXPECT_TRUE(cache_.FindPubKey("0123456789ABCDEF0123456789ABCDEF", "192.168.1.20"));
    EXPECT_EQ(cache_.FindPubKeyRealm(kNonce, "192.168.1.20"), "192.168.1.10");
    EXPECT_EQ(cache_.FindPubKeyRealm(kNonce, "192.168.1.21"), std::nullopt);
}

TEST_F(NonceCacheTest, LivesFiveSecondsAndTheSweepForgetsIt) {
    cache_.AddPubKey(kNonce, "10.0.0.1");
    AdvanceSeconds(4);
    cache_.PubKeyTimeOut();
    EXPECT_TRUE(cache_.FindPubKey(kNonce, "10.0.0.1"));
    AdvanceSeconds(1);
    // Too old even before a sweep has run.
    EXPECT_FALSE(cache_.FindPubKey(kNonce, "10.0.0.1"));
    EXPECT_EQ(cache_.GetCount(), 1u);
    cache_.PubKeyTimeOut();
    EXPECT_EQ(cache_.GetCount(), 0u);
}

TEST_F(NonceCacheTest, RecordingAgainKeepsOneEntryWithTheLaterTime) {
    cache_.AddPubKey(kNonce, "10.0.0.1");
    AdvanceSeconds(3);
    cache_.AddPubKey(kNonce, "10.0.0.1");
    EXPECT_EQ(cache_.GetCount(), 1u);
    AdvanceSeconds(3);
    cache_.PubKeyTimeOut();
    EXPECT_TRUE(cache_.FindPubKey(kNonce, "10.0.0.1"));
}

TEST_F(NonceCacheTest, RemovingUsesTheNonceUpOnce) {
    cache_.AddPubKey(kNonce, "10.0.0.1");
    EXPECT_FALSE(cache_.RemovePubKey(kNonce, "10.0.0.2"));
    EXPECT_TRUE(cache_.RemovePubKey(kNonce, "10.0.0.1"));
    EXPECT_FALSE(cache_.RemovePubKey(kNonce, "10.0.0.1"));
    EXPECT_FALSE(cache_.FindPubKey(kNonce, "10.0.0.1"));
    // An expired one cannot be used up either.
    cache_.AddPubKey(kNonce, "10.0.0.1");
    AdvanceSeconds(5);
    EXPECT_FALSE(cache_.RemovePubKey(kNonce, "10.0.0.1"));
}

std::string NonceNumber(int i) {
    std::string text = std::to_string(i);
    return std::string(32 - text.size(), '0') + text;
}

TEST_F(NonceCacheTest, AFloodFromOneAddressDisplacesOnlyItsOwnNonces) {
    cache_.AddPubKey(kNonce, "192.168.1.20");
    for (int i = 0; i < 5000; ++i) cache_.AddPubKey(NonceNumber(i), "10.9.9.9");
    EXPECT_EQ(cache_.GetCount(), NonceKeyCache::kMaxEntriesPerAddress + 1);
    EXPECT_TRUE(cache_.FindPubKey(kNonce, "192.168.1.20"));
    EXPECT_TRUE(cache_.FindPubKey(NonceNumber(4999), "10.9.9.9"));
    EXPECT_FALSE(cache_.FindPubKey(NonceNumber(0), "10.9.9.9"));
}

TEST_F(NonceCacheTest, AFloodFromManyAddressesStaysWithinTheBound) {
    const int total = static_cast<int>(NonceKeyCache::kMaxEntries) + 5000;
    for (int i = 0; i < total; ++i) {
        cache_.AddPubKey(NonceNumber(i), "10." + std::to_string(i / 65536) + "." + std::to_string((i / 256) % 256) +
                                             "." + std::to_string(i % 256));
    }
    EXPECT_EQ(cache_.GetCount(), NonceKeyCache::kMaxEntries);
    // The oldest went first; the newest challenges still answer.
    EXPECT_FALSE(cache_.FindPubKey(NonceNumber(0), "10.0.0.0"));
    const int last = total - 1;
    EXPECT_TRUE(cache_.FindPubKey(NonceNumber(last), "10." + std::to_string(last / 65536) + "." +
                                                         std::to_string((last / 256) % 256) + "." +
                                                         std::to_string(last % 256)));
    AdvanceSeconds(5);
    cache_.PubKeyTimeOut();
    EXPECT_EQ(cache_.GetCount(), 0u);
}

// Which nonce a full cache drops: the fill is `others` nonces on addresses of 1000 each,
// then `own` on 10.0.0.1, numbered in that order; `again` is recorded once more; then two
// more nonces come from 10.0.0.1 (or a new address). The two dropped are the oldest in
// order of recording of the bound that was reached.
TEST_F(NonceCacheTest, AFullCacheDropsTheOldestOfTheBoundReachedAndARecordingAgainIsTheNewest) {
    struct Case {
        const char* name;
        int others;
        int own;
        int again;  // -1: none
        bool fromOwnAddress;
        int firstDropped;
        int kept;
    };
    const Case cases[] = {
        {.name = "one address", .others = 0, .own = 1024, .again = -1, .fromOwnAddress = true,
         .firstDropped = 0, .kept = 2},
        {.name = "one address, recorded again", .others = 0, .own = 1024, .again = 0, .fromOwnAddress = true,
         .firstDropped = 1, .kept = 0},
        {.name = "all", .others = 19000, .own = 1000, .again = -1, .fromOwnAddress = false,
         .firstDropped = 0, .kept = 2},
        {.name = "all, recorded again", .others = 19000, .own = 1000, .again = 0, .fromOwnAddress = false,
         .firstDropped = 1, .kept = 0},
        {.name = "an address at its bound in a full cache", .others = 18976, .own = 1024, .again = -1,
         .fromOwnAddress = true, .firstDropped = 18976, .kept = 0},
        {.name = "an address at its bound in a full cache, recorded again", .others = 18976, .own = 1024,
         .again = 18976, .fromOwnAddress = true, .firstDropped = 18977, .kept = 18976},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NonceKeyCache cache;
        cache.SetClock(&zone_);
        const auto addressOf = [&](int i) {
            return i < c.others ? "10.1." + std::to_string(i / 1000) + ".1" : std::string("10.0.0.1");
        };
        for (int i = 0; i < c.others + c.own; ++i) cache.AddPubKey(NonceNumber(i), addressOf(i));
        if (c.again >= 0) cache.AddPubKey(NonceNumber(c.again), addressOf(c.again));
        const std::string extraAddress = c.fromOwnAddress ? "10.0.0.1" : "10.2.0.1";
        cache.AddPubKey("extra1", extraAddress);
        cache.AddPubKey("extra2", extraAddress);
        EXPECT_EQ(cache.GetCount(), static_cast<std::size_t>(c.others + c.own));
        EXPECT_FALSE(cache.FindPubKey(NonceNumber(c.firstDropped), addressOf(c.firstDropped)));
        EXPECT_FALSE(cache.FindPubKey(NonceNumber(c.firstDropped + 1), addressOf(c.firstDropped + 1)));
        EXPECT_TRUE(cache.FindPubKey(NonceNumber(c.kept), addressOf(c.kept)));
        EXPECT_TRUE(cache.FindPubKey("extra1", extraAddress));
        EXPECT_TRUE(cache.FindPubKey("extra2", extraAddress));
    }
}

// Stations on four addresses refresh with a few challenges in flight while a fifth
// address is challenged and never answers: the cache reuses its memory round after round
// and still answers exactly what is recorded.
TEST_F(NonceCacheTest, ALongRefreshRunFromAFewAddressesKeepsTheCountAndTheOrder) {
    constexpr int kRegistrations = 50000;
    constexpr int kInFlight = 64;
    const auto station = [](int i) { return "192.168.7." + std::to_string(i % 4); };
    const auto silent = [](int i) { return "silent" + std::to_string(i); };
    int used = 0;
    for (int i = 0; i < kRegistrations; ++i) {
        cache_.AddPubKey(NonceNumber(i), station(i), "192.168.1.10");
        cache_.AddPubKey(silent(i), "10.66.0.1");
        if (i >= kInFlight) used += cache_.RemovePubKey(NonceNumber(i - kInFlight), station(i - kInFlight)) ? 1 : 0;
    }
    EXPECT_EQ(used, kRegistrations - kInFlight) << "nonces used up of " << kRegistrations - kInFlight;
    EXPECT_EQ(cache_.GetCount(), kInFlight + NonceKeyCache::kMaxEntriesPerAddress);
    const int last = kRegistrations - 1;
    EXPECT_EQ(cache_.FindPubKeyRealm(NonceNumber(last - kInFlight + 1), station(last - kInFlight + 1)),
              "192.168.1.10");
    EXPECT_FALSE(cache_.FindPubKey(NonceNumber(last - kInFlight), station(last - kInFlight)));
    const int oldestSilent = last - static_cast<int>(NonceKeyCache::kMaxEntriesPerAddress) + 1;
    EXPECT_TRUE(cache_.FindPubKey(silent(oldestSilent), "10.66.0.1"));
    EXPECT_FALSE(cache_.FindPubKey(silent(oldestSilent - 1), "10.66.0.1"));
    // A look-up of any length answers no.
    EXPECT_FALSE(cache_.RemovePubKey(std::string(60000, 'a'), "10.66.0.1"));
    AdvanceSeconds(5);
    cache_.PubKeyTimeOut();
    EXPECT_EQ(cache_.GetCount(), 0u);
    cache_.AddPubKey(kNonce, "192.168.7.1");
    EXPECT_EQ(cache_.GetCount(), 1u);
    EXPECT_TRUE(cache_.RemovePubKey(kNonce, "192.168.7.1"));
}

TEST(NonceKeyTimerThread, StopsAtOnceWhileWaitingForItsPeriod) {
    NonceKeyCache cache;
    NonceKeyTimerThread sweeper;
    sweeper.SetCache(&cache);
    sweeper.Start();
    const auto before = std::chrono::steady_clock::now();
    sweeper.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(NonceKeyTimerThread::kPeriodMs));
    EXPECT_TRUE(sweeper.Finished());
}

// The sweeper rests while the cache is empty; a nonce recorded then wakes it, so the
// nonce's memory is still freed once its life has ended.
TEST_F(NonceCacheTest, TheSweeperRestingOnAnEmptyCacheSweepsANonceRecordedLater) {
    NonceKeyTimerThread sweeper;
    sweeper.SetCache(&cache_);
    sweeper.Start();
    platform::SleepMs(50);  // the sweeper found the cache empty
    cache_.AddPubKey(kNonce, "192.168.1.20");
    AdvanceSeconds(6);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (cache_.GetCount() != 0 && std::chrono::steady_clock::now() < deadline) platform::SleepMs(20);
    EXPECT_EQ(cache_.GetCount(), 0u);
    sweeper.Stop();
}

}  // namespace
}  // namespace orvanta
