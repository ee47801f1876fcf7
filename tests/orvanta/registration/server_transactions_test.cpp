// The registrar's transaction memory on a clock the test moves: an answer is given again
// for its whole life whatever other requests come and go meanwhile, then forgotten; a
// flood stays within the bound and keeps its newest requests.
#include <gtest/gtest.h>

#include <string>

#include "orvanta/registration/server_transactions.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

using State = ServerTransactionCache::State;

std::string KeyOf(int n) {
    return ServerTransactionCache::Key("call-" + std::to_string(n) + "@192.168.1.50", 1, "REGISTER",
                                       "192.168.1.50:5062;branch=z9hG4bK" + std::to_string(n), "192.168.1.50", 5062);
}

class ServerTransactionsTest : public ::testing::Test {
protected:
    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_{clock_};
    ServerTransactionCache cache_;
};

TEST_F(ServerTransactionsTest, AnAnswerIsGivenAgainForItsWholeLifeThenTheRequestIsNew) {
    // Each row: seconds after the answer when a retransmission comes, and whether the
    // answer is still given. Other requests arrive every second in between, so the
    // memory moves on several times.
    struct Case {
        int SecondsAfterAnswer;
        bool Answered;
    };
    const Case cases[] = {{1, true}, {20, true}, {31, true}, {33, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.SecondsAfterAnswer);
        ServerTransactionCache cache;
        const std::string key = KeyOf(0);
        ASSERT_EQ(cache.Begin(key).Kind, State::New);
        // Answered late in the life of the memory's current part, so the memory moves on
        // soon after and the answer must outlast that.
        clock_.AdvanceMs(30000);
        EXPECT_EQ(cache.Begin(key).Kind, State::Pending) << "a copy while it is answered is absorbed";
        cache.Answer(key, "SIP/2.0 200 OK\r\n\r\n");
        for (int s = 1; s <= c.SecondsAfterAnswer; ++s) {
            clock_.AdvanceMs(1000);
            EXPECT_EQ(cache.Begin(KeyOf(s)).Kind, State::New);
        }
        const ServerTransactionCache::Lookup again = cache.Begin(key);
        if (c.Answered) {
            EXPECT_EQ(again.Kind, State::Answered);
            EXPECT_EQ(again.Response, "SIP/2.0 200 OK\r\n\r\n");
        } else {
            EXPECT_EQ(again.Kind, State::New);
        }
    }
}

TEST_F(ServerTransactionsTest, AnUnansweredRequestIsAbandonedButAnAnsweredOneStays) {
    const std::string pending = KeyOf(1);
    const std::string answered = KeyOf(2);
    ASSERT_EQ(cache_.Begin(pending).Kind, State::New);
    ASSERT_EQ(cache_.Begin(answered).Kind, State::New);
    cache_.Answer(answered, "SIP/2.0 401 Unauthorized\r\n\r\n");
    // Late in their life, with the memory moved on in between.
    clock_.AdvanceMs(ServerTransactionCache::kLifeMs - 1000);
    ASSERT_EQ(cache_.Begin(KeyOf(3)).Kind, State::New);
    cache_.Abandon(pending);
    cache_.Abandon(answered);
    EXPECT_EQ(cache_.Begin(pending).Kind, State::New);
    EXPECT_EQ(cache_.Begin(answered).Kind, State::Answered);
}

TEST_F(ServerTransactionsTest, AFloodStaysWithinTheBoundAndKeepsItsNewestRequests) {
    const int flood = static_cast<int>(ServerTransactionCache::kMaxEntries) * 2 + 7;
    for (int n = 0; n < flood; ++n) {
        const std::string key = KeyOf(n);
        ASSERT_EQ(cache_.Begin(key).Kind, State::New) << n;
        cache_.Answer(key, "SIP/2.0 200 OK\r\n\r\n");
        ASSERT_LE(cache_.GetCount(), ServerTransactionCache::kMaxEntries) << n;
    }
    for (int n = flood - static_cast<int>(ServerTransactionCache::kMaxEntries) / 2; n < flood; ++n) {
        ASSERT_EQ(cache_.Begin(KeyOf(n)).Kind, State::Answered) << n;
    }
}

}  // namespace
}  // namespace orvanta
