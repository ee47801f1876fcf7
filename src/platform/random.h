// Random bytes from the kernel: keys, salts, nonces and generated passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Fills `size` bytes from getrandom(2). Throws std::system_error when the kernel gives none.
void FillRandom(void* out, std::size_t size);

// A value drawn uniformly from 0 .. bound-1; bound must be at least 1.
std::uint32_t RandomBelow(std::uint32_t bound);

// 128 random bits as 32 upper-case hexadecimal digits: the form of a GUID without braces
// and hyphens, for names no other thread or program picks at the same time.
std::string RandomGuidText();

}  // namespace platform
