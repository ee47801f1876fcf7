/*
 * Draws bytes from the kernel and shapes them. FillRandom is the one source, and both the bounded
 * number and the hexadecimal text are built on it, so its exception passes through to their
 * callers.
 */
#include "platform/random.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace platform {

void FillRandom(void* out, std::size_t size) {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        // getrandom may give fewer bytes than asked for; the loop then goes on behind those
        // already written.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::uint32_t RandomBelow(std::uint32_t bound) {
    if (bound <= 1) return 0;
    // Values at or above the largest multiple of bound are drawn again, so every result
    // is equally likely.
    const std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    // With bound 10 the limit is 4294967290, so the six values from there up are drawn again.
    std::uint32_t value = 0;
    do {
        FillRandom(&value, sizeof value);
    } while (value >= limit);
    return value % bound;
}

std::string RandomGuidText() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    unsigned char bytes[16];
    FillRandom(bytes, sizeof bytes);
    std::string text;
    text.reserve(32);
    for (unsigned char b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace platform
