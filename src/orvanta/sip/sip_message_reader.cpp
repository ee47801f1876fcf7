#include "orvanta/sip/sip_message_reader.h"

#include <algorithm>

#include "orvanta/runtime/helpers.h"

namespace orvanta {

std::string SipReadResult::Text() const {
    switch (What) {
        case Outcome::Read: return "Read.";
        case Outcome::NotSip: return "No SIP start line.";
        case Outcome::Malformed: break;
    }
    return "Malformed SIP message: " + std::string(platform::SipHeaderFaultText(Fault)) + " (line " +
           std::to_string(Line) + ").";
}

std::string_view SipViaSentBy(std::string_view value) {
    constexpr std::size_t kTransportLength = 11;  // "SIP/2.0/UDP"
    value = Trim(value);
    return Trim(value.substr(std::min(kTransportLength, value.size())));
}

}  // namespace orvanta
