#include "orvanta/seat/called_leg.h"

#include "orvanta/media/udp_source.h"

namespace orvanta {

CalledLeg::CalledLeg() = default;

CalledLeg::~CalledLeg() = default;

}  // namespace orvanta
