// The order of a round-robin search over a fixed pool: the seats and the registration
// sessions each take the next free entry after the one taken last.
#pragma once

#include <cstdint>

namespace orvanta {

// The scan order of a round-robin search from `cursor`: cursor..count-1 then
// 0..cursor-1 (from 0 when the cursor is out of range); the first index `visit` accepts.
template <typename Visit>
std::int32_t ScanFromCursor(std::int32_t cursor, std::int32_t count, Visit visit) {
    const std::int32_t start = (cursor <= 0 || cursor >= count) ? 0 : cursor;
    for (std::int32_t n = 0; n < count; ++n) {
        const std::int32_t index = (start + n) % count;
        if (visit(index)) return index;
    }
    return -1;
}

}  // namespace orvanta
