// The arithmetic of one RTP frame: the A-law table and encoder, the mix of a speaker's
// sources and the frame a list plays from its song or its audio input. Plain functions
// over caller-owned buffers: nothing here allocates or locks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sonvira {

inline constexpr int kFrameSamples = 160;
inline constexpr int kFrameBytes = 320;
inline constexpr int kRtpHeaderBytes = 12;
inline constexpr int kRtpPacketBytes = 172;
inline constexpr std::uint8_t kPayloadAlaw = 8;

using Frame = std::array<float, kFrameSamples>;

// The A-law codes of the magnitudes 0..32767 in steps of 16 (the code of a non-negative
// sample; bit 7 cleared gives the negative one).
const std::array<std::uint8_t, 2048>& alaw_table();

// Limits each sample to -32767..32767, truncates it toward zero and writes its A-law code.
void rtp_alaw_encode(const float* samples, std::uint8_t* codes);

// The mix of a main frame and the other sources' frames: without others the main frame
// as it is; with them, their sum scaled by `subFactor` (when `subMix`) plus the main one.
// `others` holds `count` frames.
void rtp_mix_sources(const float* main, const float* const* others, int count, bool subMix, float subFactor,
                     float* mix);

// The sample-wise sum of `count` frames (at least one).
void rtp_sum_frames(const float* const* frames, int count, float* sum);

// The mix from the sum of the other sources, or, with `withMain`, from the sum of all
// sources of which the main one is among them (it is taken out again).
void rtp_mix_with_sum(const float* main, const float* sum, bool withMain, bool subMix, float subFactor, float* mix);

// 160 little-endian 16-bit samples times the gain.
void frame_from_pcm(const std::uint8_t* pcm, float gain, float* frame);

// The RTP header of a PCMA packet: version 2, payload type 8, the marker, sequence,
// timestamp and SSRC in network order.
void rtp_write_header(std::uint8_t* packet, bool marker, std::uint16_t sequence, std::uint32_t timestamp,
                      std::uint32_t ssrc);

}  // namespace sonvira
