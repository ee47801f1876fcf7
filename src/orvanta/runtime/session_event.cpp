#include "orvanta/runtime/session_event.h"

#include "orvanta/runtime/helpers.h"
#include "platform/datetime.h"

namespace orvanta {

CallSessionEventData::~CallSessionEventData() {
    (void)SpareInteger;
    (void)SpareText;
    if (m_pExtenedData != nullptr) {
        // Reported, never thrown: a destructor must not throw.
        DebugTrace(platform::DefaultDateTimeText(), "CallSessionEventData::~CallSessionEventData", __LINE__,
                   " m_pExtenedData is not null.Memory leak..");
    }
}

}  // namespace orvanta
