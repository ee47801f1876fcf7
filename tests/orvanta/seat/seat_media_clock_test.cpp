// The media clock and the seat's players: a tick wakes a player only while it plays, so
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

class SeatMediaClockTest : public SeatTest {};

TEST_F(SeatMediaClockTest, TicksWakeNoPlayerThatPlaysNothing) {
    WaveFileReader* player = seat_->GetCalledPlayer();
    ASSERT_TRUE(WaitUntil([&] { return player->ThreadId() != 0; }, 2000));
    const std::int64_t before = Switches(player->ThreadId());
    // One second of the 2 ms clock: 500 ticks.
    for (int tick = 0; tick < 500; ++tick) {
        seat_->WakePlayers();
        platform::SleepMs(2);
    }
    // Only its own 10 ms wait runs out (about 100 times a second, and never more).
    EXPECT_LT(Switches(player->ThreadId()) - before, 250);
}

}  // namespace
}  // namespace orvanta::test
