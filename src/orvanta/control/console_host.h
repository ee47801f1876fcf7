// ConsoleHost: what the run-time control needs of the main window. The control runs the
// steps of the start-up, the run-time start and the shutdown in their order; where a
// step is a window's concern (a caption, a grid, a message box, a timer of the window)
// it asks the host. Tests answer with a fake host.
//
// Threads: PostWindowMessage and ShowInformation may be called from any thread (the
// receive thread, seats); the host hands them to the window thread. Every other method
// is called on the window thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "orvanta/runtime/sntp.h"
#include "orvanta/runtime/window_messages.h"

namespace orvanta {

// Plain: a message with an OK button; Information and Error carry their icon.
enum class MessageKind { Plain, Information, Error };

class ConsoleHost {
public:
    virtual ~ConsoleHost() = default;

    // Any thread.
    virtual void PostWindowMessage(std::int32_t message) = 0;
    // The monitor's information line (the routing's overload lines).
    virtual void ShowInformation(const std::string& text) = 0;
    // What the status line or the seat display shows may have changed
    // (RunTimeControl::TakeDisplayChanges): the window looks within its display period.
    virtual void DisplayChanged() {}

    // Window thread: start-up.
    virtual void ApplyLanguage() = 0;
    virtual void SetQuickSlotCaptions(const std::array<std::string, 12>& names) = 0;
    virtual void ShowMessage(MessageKind kind, const std::string& text) = 0;
    virtual void SetupSeatGrid(std::int32_t calledLegs) = 0;
    virtual void ShowSntpSettings(const SNTP_SETTINGS& settings) = 0;
    virtual void ShowEarthquakePresence(bool presence) = 0;
    // Shows the start-up countdown modally; false when the operator pressed Exit (the
    // program is then to end without its run-time start).
    virtual bool RunCountdown(std::int64_t count, const std::string& version) = 0;

    // Window thread: run-time start and shutdown.
    virtual void AddSeatBlockItem(const std::string& text) = 0;
    // PresentTimer (seat display) and Timer1 (status line), in this order.
    virtual void EnableDisplayTimers(bool enabled) = 0;
    virtual void SetRegisterTimer(bool enabled, std::int32_t intervalMs) = 0;
    // Puts the password into the login page's password field and presses its button.
    virtual void AutoLogin(const std::string& password) = 0;
    virtual void ShowLoginPage() = 0;
    // The shutdown's OK / Cancel question (Cancel the default); true for OK.
    virtual bool Confirm(const std::string& text, const std::string& caption) = 0;

    // Any thread: every broadcast was cut; the two live pages return to idle, on the
    // window thread, in order (at once when called there).
    virtual void ResetLivePages() {}
};

}  // namespace orvanta
