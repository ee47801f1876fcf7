// Base64 of the stored credentials: the platform's codec under the store's names.
#pragma once

#include "platform/base64.h"

namespace orvanta {

using platform::Base64Decode;
using platform::Base64Encode;

}  // namespace orvanta
