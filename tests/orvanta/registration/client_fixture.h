// A program folder with RegisterClient wired as the run-time start wires it, on the
// test's clock: its SIP
// timer (not started; AdvanceMs scans it as its thread would every 100 ms) posts each
// expiry back as a TimerADoneEvent, as the console's RegisterTimer1OnTime does.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "orvanta/registration/register_client.h"
#include "orvanta/registration/registration_fixture.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/sip/sip_timer.h"
#include "orvanta/store/store_fixture.h"

namespace orvanta::test {

class RegisterClientFixture : public ProgramFolderTest {
protected:
    void SetUp() override {
        ProgramFolderTest::SetUp();
        settings_.SetSeatCount(5);
        timer_.SetClock(&time_.zone);
        timer_.SetOnTimer([this](std::int32_t id, const std::string& key) {
            fired_.push_back(id);
            auto event = std::make_unique<CallSessionEventData>();
            event->SetEventType(TimerADoneEvent);
            event->SetKey(key);
            client_.DispatchNewMem(std::move(event));
        });
        client_.SetSeatId(4000 + settings_.GetSeatCount());
        client_.SetClock(&time_.zone);
        client_.SetSettings(&settings_);
        client_.SetReports(errors_.Report(), nullptr, nullptr);
        client_.SetPbxInfo(&pbx_);
        client_.SetSipTimer(&timer_);
    }

    // Moves the clock in 100 ms steps; the client handles what each scan posts.
    void AdvanceMs(std::int64_t ms) {
        for (std::int64_t done = 0; done < ms; done += 100) {
            time_.AdvanceMs(100);
            timer_.Scan();
            client_.ProcessQueue();
        }
    }

    ManualTime time_;
    SipTimer timer_;
    SharedPbxInfo pbx_;
    MiscellaneousInfo settings_;
    ErrorCapture errors_;
    std::vector<std::int32_t> fired_;
    RegisterClient client_;
};

}  // namespace orvanta::test
