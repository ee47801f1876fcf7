// The double beep that tells a live speaker and a caller "you are on the air": two
// beeps of 100 ms at 840 Hz, the second 205 ms after the first, in 402 ms.
#pragma once

#include <cstdint>
#include <vector>

namespace orvanta {

// 3,216 samples of 16-bit little-endian PCM at 8 kHz (6,432 bytes), for the loudspeaker.
const std::vector<std::uint8_t>& DoubleBeepPcm();
// The first 400 ms of the same as A-law (3,200 bytes, 20 packets of 20 ms), for a caller.
const std::vector<std::uint8_t>& DoubleBeepALaw();

}  // namespace orvanta
