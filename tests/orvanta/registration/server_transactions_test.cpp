// The registrar's transaction memory on a clock the test moves: an answer is given again
// for its whole life whatever other requests come and go meanwhile, then forgotten; a
// flood stays within the bound and keeps its newest requests.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "orvanta/registration/server_transactions.h"
#include "platform/clock.h"

namespace orvanta {
namespace {

using State = ServerTransactionCache::State;

ServerTransactionCache::RequestKey KeyOf(int n) {
    return ServerTransactionCache::Key("call-" + std::to_string(n) + "@192.168.1.50", 1, "REGISTER",
                                       "192.168.1.50:5062;branch=z9hG4bK" + std::to_string(n), "192.168.1.50", 5062);
}

class ServerTransactionsTest : public ::testing::Test {
protected:
    platform::ManualClock clock_;
    platform::ScopedClockOverride useClock_{clock_};
    ServerTransactionCache cache_;
};

// A request's key takes every field into account, the branch alone from the Via, and no
// two lists of fields read alike when their texts are run together.
TEST_F(ServerTransactionsTest, RequestsThatDifferInAnyFieldHaveKeysOfTheirOwn) {
    struct Fields {
        const char* Name;
        std::string_view CallId;
        std::int64_t CSeq;
        std::string_view Method;
        std::string_view Via;
        std::string_view Ip;
        std::int32_t Port;
    };
    const Fields base{"base", "call@host", 7, "REGISTER", "10.0.0.5:5060;branch=z9hG4bKab;rport", "10.0.0.5", 5060};
    const auto key = [](const Fields& f) {
        return ServerTransactionCache::Key(f.CallId, f.CSeq, f.Method, f.Via, f.Ip, f.Port);
    };
    struct Change {
        Fields Request;
        bool SameKey;
    };
    const Change changes[] = {
        {{"another sent-by, same branch", "call@host", 7, "REGISTER", "10.0.0.6:5062;branch=z9hG4bKab", "10.0.0.5",
          5060},
         true},
        {{"Call-ID", "call@hosu", 7, "REGISTER", base.Via, "10.0.0.5", 5060}, false},
        {{"CSeq", "call@host", 8, "REGISTER", base.Via, "10.0.0.5", 5060}, false},
        {{"method", "call@host", 7, "INVITE", base.Via, "10.0.0.5", 5060}, false},
        {{"branch", "call@host", 7, "REGISTER", "10.0.0.5:5060;branch=z9hG4bKac", "10.0.0.5", 5060}, false},
        {{"address", "call@host", 7, "REGISTER", base.Via, "10.0.0.50", 5060}, false},
        {{"port", "call@host", 7, "REGISTER", base.Via, "10.0.0.5", 5061}, false},
        {{"Call-ID running into the method", "call@hostR", 7, "EGISTER", base.Via, "10.0.0.5", 5060}, false},
        {{"address running into the port", "call@host", 7, "REGISTER", base.Via, "10.0.0.51", 60}, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.Request.Name);
        EXPECT_EQ(key(change.Request) == key(base), change.SameKey);
    }
    // Without a branch the whole Via tells requests apart.
    EXPECT_NE(ServerTransactionCache::Key("c", 1, "REGISTER", "10.0.0.5:5060", "10.0.0.5", 5060),
              ServerTransactionCache::Key("c", 1, "REGISTER", "10.0.0.5:5062", "10.0.0.5", 5060));
}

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
        const ServerTransactionCache::RequestKey key = KeyOf(0);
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
    const ServerTransactionCache::RequestKey pending = KeyOf(1);
    const ServerTransactionCache::RequestKey answered = KeyOf(2);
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
        const ServerTransactionCache::RequestKey key = KeyOf(n);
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
