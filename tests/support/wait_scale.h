// How much longer a test waits before it gives up on something that should happen.
#pragma once

namespace testsupport {

// ThreadSanitizer runs the threaded tests 5 to 15 times slower, more on a loaded
// machine: a wait that gives up only on a fault gives up later there.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kWaitScale = 5;
#else
inline constexpr int kWaitScale = 1;
#endif

}  // namespace testsupport
