// Digest answers masked in the texts that go to the reports: the platform's masking
// under the runtime's names.
#pragma once

#include "platform/digest_mask.h"

namespace orvanta {

using platform::kMaskedDigestResponse;
using platform::MaskDigestResponses;

}  // namespace orvanta
