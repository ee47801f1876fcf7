// The requests the server sends a speaker and the SDP it offers and answers with.
// Callers hold the table lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "sonvira/engine/sip/sip_text.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

// The PC's own address (text) in the subnet of a peer ("0.0.0.0" when none).
using LocalAddressFinder = std::function<std::string(std::uint32_t peerIp)>;
LocalAddressFinder SystemLocalAddressFinder();

// The Request-URI and To of requests to a speaker: "user@" (when it has a user) and its
// SIP address.
std::string speaker_request_uri(const SpeakerRecord& speaker);
// Fills the speaker's local contact (the server's address toward it and the SIP port)
// and Via sent-by text when they are empty.
void fill_local_contact(const MusicTables& tables, SpeakerRecord& speaker, const LocalAddressFinder& localAddress);
// The request line and the common headers; the caller adds the body headers and the
// empty line. `branch` replaces the speaker's Via branch when not empty.
void sip_build_request(std::string_view method, const SpeakerRecord& speaker, TextWriter& out,
                       std::string_view branch = {});
// The SDP body (PCMA, the server's RTP port) of an INVITE answer or offer.
std::string sdp_build(const MusicTables& tables, const SpeakerRecord& record, const LocalAddressFinder& localAddress);

}  // namespace sonvira
