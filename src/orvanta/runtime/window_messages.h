// The window messages (WM_USER + n) the seats and the countdown post to the main window.
#pragma once

#include <cstdint>

namespace orvanta {

inline constexpr std::int32_t WM_USER = 0x0400;
inline constexpr std::int32_t WM_RUNTIME_START = WM_USER + 2;
inline constexpr std::int32_t WM_GROUP_BROADCAST_FAILED = WM_USER + 3;
inline constexpr std::int32_t WM_GROUP_BROADCAST_OVER = WM_USER + 4;
inline constexpr std::int32_t WM_GROUP_BROADCAST_ONLINE = WM_USER + 5;
inline constexpr std::int32_t WM_STATION_BROADCAST_FAILED = WM_USER + 6;
inline constexpr std::int32_t WM_STATION_BROADCAST_OVER = WM_USER + 7;
inline constexpr std::int32_t WM_STATION_BROADCAST_ONLINE = WM_USER + 8;
inline constexpr std::int32_t WM_REFRESH_DEVICES = WM_USER + 14;

}  // namespace orvanta
