// AudioInformation: the system's codec offer (which payload types the seats offer and
// accept) and the telephone-event payload type. Filled once at start-up, before any seat
// exists, and only read afterwards.
#pragma once

#include <cstdint>

namespace orvanta {

class AudioInformation {
public:
    void SetPCMA(std::uint8_t value) { PCMA = value; }
    std::uint8_t GetPCMA() const { return PCMA; }
    void SetPCMU(std::uint8_t value) { PCMU = value; }
    std::uint8_t GetPCMU() const { return PCMU; }
    void SetG729(std::uint8_t value) { G729 = value; }
    std::uint8_t GetG729() const { return G729; }
    void SetG723(std::uint8_t value) { G723 = value; }
    std::uint8_t GetG723() const { return G723; }
    void SetTelephoneEvent(std::uint8_t value) { TelephoneEvent = value; }
    std::uint8_t GetTelephoneEvent() const { return TelephoneEvent; }
    void SetTelephoneEventPayloadType(std::uint16_t value) { TelephoneEventPayloadType = value; }
    std::uint16_t GetTelephoneEventPayloadType() const { return TelephoneEventPayloadType; }

    // The fixed start-up offer: PCMA and telephone-event 101.
    void SetStartupValues() {
        PCMA = 1;
        PCMU = 0;
        G729 = 0;
        G723 = 0;
        TelephoneEvent = 1;
        TelephoneEventPayloadType = 101;
    }

private:
    std::uint8_t PCMA = 0;
    std::uint8_t PCMU = 0;
    std::uint8_t G729 = 0;
    std::uint8_t G723 = 0;
    std::uint8_t TelephoneEvent = 0;
    std::uint16_t TelephoneEventPayloadType = 101;
};

}  // namespace orvanta
