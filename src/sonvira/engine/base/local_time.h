// Local dates and times as 100 ns counts since 1601: the time of a list pass, a
// speaker's expiry, a repeat's due time. The count is made from the local date and time
// fields, so it compares the way the local clock reads.
#pragma once

#include "platform/clock.h"
#include "sonvira/engine/base/types.h"

namespace sonvira {

LocalFileTime ToLocalFileTime(const platform::LocalDateTime& t);
// Fields of a count; the weekday is filled in (0 Sunday).
platform::LocalDateTime FromLocalFileTime(LocalFileTime time);
LocalFileTime LocalFileTimeNow(const platform::Clock& clock);
// Whole days since 1601-01-01 of a local date and time.
std::int64_t DayNumber(const platform::LocalDateTime& t);

}  // namespace sonvira
