// RunTimeParts: the parts of the run time the control creates, handed to the main window
// once; the window gives each page the few it uses. The routing, the registration pool
// and the timers no page needs are here for the tests. The references live as long as
// the control.
#pragma once

namespace orvanta {

class ConsoleOptions;
class ConsoleStatus;
class LiveBroadcasts;
class OperatorLogin;
class QuickSlotStore;
class RegistrationPool;
class SeatPool;
class SeatTimerEvents;
class SeatTimers;
class SipRouting;
class StationSounds;
struct RunTimeRecords;

struct RunTimeParts {
    RunTimeRecords& Records;
    SeatPool& Seats;
    RegistrationPool& Registrations;
    SipRouting& Routing;
    SeatTimers& Timers;
    SeatTimerEvents& TimerEvents;
    OperatorLogin& Operator;
    ConsoleOptions& Options;
    QuickSlotStore& QuickSlots;
    LiveBroadcasts& Live;
    ConsoleStatus& Status;
    StationSounds& Sounds;
};

}  // namespace orvanta
