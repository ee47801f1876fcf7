// Thread message ids of the music server's workers.
#pragma once

#include <cstdint>

namespace sonvira {

// To the SIP sender; the parameter is a speaker index.
inline constexpr std::uint32_t kSendInvite = 1026;
inline constexpr std::uint32_t kSendByeAll = 1027;
inline constexpr std::uint32_t kSendBye = 1028;
inline constexpr std::uint32_t kSendPlayMessage = 1030;
inline constexpr std::uint32_t kSendAckMessage = 1031;
inline constexpr std::uint32_t kSenderWake = 1053;

// To the song loader; the parameter is a list index.
inline constexpr std::uint32_t kLoaderWake = 1039;
inline constexpr std::uint32_t kLoadNextSong = 1040;
inline constexpr std::uint32_t kStopSong = 1041;
// To the song loader; the parameter is list index x 128 + song slot.
inline constexpr std::uint32_t kTestSong = 4041;

}  // namespace sonvira
