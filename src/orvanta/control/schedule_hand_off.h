// The schedule runner's hand-off of a due row to a seat, over the console's seat pool.
#pragma once

#include <functional>

#include "orvanta/schedules/plan_hand_off.h"

namespace orvanta {

class SeatPool;

class SeatPlanHandOff final : public PlanSeatHandOff {
public:
    SeatPlanHandOff(SeatPool& seats, std::function<std::int32_t()> languageIndex)
        : Seats(seats), Language(std::move(languageIndex)) {}
    // Takes an idle seat, fills its CustomerInfo from the row and posts the request; the
    // event goes out only after every field is written.
    std::int32_t StartPlanBroadcast(const PlanBroadcastRequest& request) override;
    std::int32_t LanguageIndex() const override { return Language(); }

private:
    SeatPool& Seats;
    std::function<std::int32_t()> Language;
};

}  // namespace orvanta
