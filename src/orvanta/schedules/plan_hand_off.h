// What the schedule runner asks of the seats. The runner does not know the seat pool:
// the console implements PlanSeatHandOff over it, so the runner links neither the seats
// nor the console.
#pragma once

#include <cstdint>
#include <string>

namespace orvanta {

// What a due row asks of a seat. Field names are the seat's CustomerInfo names.
struct PlanBroadcastRequest {
    std::int32_t PlanLogID = -1;
    std::int32_t BroadcastTargetType = 0;  // 3 group, 4 station
    std::string PlanTargetIDs;
    std::string PlanRunTime;  // "yyyy/mm/dd hh:nn:ss": the pass that handed the row over
    std::int32_t PlanKind = -1;
    std::string PlanKindName;
    std::int32_t PlaySource = 0;
    std::int32_t DelayPlayTime = 0;
    std::int32_t RepeatTime = 0;
    std::string PromptMusic, PlanMusic, PlanMusic2, PlanMusic3, EndMusic, MicrophoneSource;
    std::int32_t PlayMicrophoneTime = 0;
    std::int32_t Volume = 0;  // -1: every station plays at its own volume

    bool operator==(const PlanBroadcastRequest&) const = default;
};

// Called on the runner's thread while it holds DatabaseLock (the lock order lets it take
// the seat-pool lock and a seat's queue lock under it).
class PlanSeatHandOff {
public:
    virtual ~PlanSeatHandOff() = default;
    // Takes an idle seat (FindIdleHandleForPlanBroadcast), fills it, posts
    // BroadcastRequestEvent. The seat index, or -1 when no seat is idle.
    virtual std::int32_t StartPlanBroadcast(const PlanBroadcastRequest& request) = 0;
    virtual std::int32_t LanguageIndex() const = 0;  // 0 English, 1 Traditional Chinese
};

}  // namespace orvanta
