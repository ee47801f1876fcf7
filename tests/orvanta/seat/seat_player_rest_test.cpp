// The seat's players at rest: a player that plays nothing sleeps until Play wakes it, so
// the seats cost nothing between broadcasts.
#include "orvanta/seat/seat_fixture.h"

#include <fstream>

#include "orvanta/media/wave_file_reader.h"
#include "orvanta/registration/peer_support.h"

namespace orvanta::test {
namespace {

// The context switches of one thread of this process so far.
std::int64_t Switches(std::int64_t threadId) {
    std::ifstream status("/proc/self/task/" + std::to_string(threadId) + "/status");
    std::int64_t total = 0;
    std::string line;
    while (std::getline(status, line)) {
        if (line.find("ctxt_switches:") != std::string::npos) total += std::stoll(line.substr(line.find(':') + 1));
    }
    return total;
}

class SeatPlayerRestTest : public SeatTest {};

TEST_F(SeatPlayerRestTest, PlayersThatPlayNothingDoNotWake) {
    for (WaveFileReader* player : {seat_->GetCalledPlayer(), seat_->GetCallerPlayer()}) {
        ASSERT_NE(player, nullptr);
        ASSERT_TRUE(WaitUntil([&] { return player->ThreadId() != 0; }, 2000));
    }
    // Let both threads reach their wait first.
    platform::SleepMs(50);
    const std::int64_t calledBefore = Switches(seat_->GetCalledPlayer()->ThreadId());
    const std::int64_t callerBefore = Switches(seat_->GetCallerPlayer()->ThreadId());
    // Half a second: a player on a 10 ms wait would have woken about 50 times.
    platform::SleepMs(500);
    EXPECT_LT(Switches(seat_->GetCalledPlayer()->ThreadId()) - calledBefore, 5);
    EXPECT_LT(Switches(seat_->GetCallerPlayer()->ThreadId()) - callerBefore, 5);
}

}  // namespace
}  // namespace orvanta::test
