/*
 * Builds each report entry by appending address, length and message to a copy of the time text.
 * Both functions pass the message through MaskDigestResponses as they append it, so a new kind of
 * line must do the same.
 */
#include "orvanta/control/traffic_lines.h"

namespace orvanta {

std::string ReceivedTrafficLine(std::string_view timeText, std::string_view ip, std::int32_t port,
                                std::int32_t length, std::string_view text) {
    std::string line(timeText);
    line.append(" Recv From:").append(ip).append(":").append(std::to_string(port));
    // The length is printed as the caller gave it, not measured from `text`.
    line.append(" Len:").append(std::to_string(length)).append("Data:\n");
    line.append(MaskDigestResponses(text));
    return line;
}

std::string SentTrafficLine(std::string_view timeText, std::string_view ip, std::int32_t port, std::int32_t length,
                            std::string_view text) {
    std::string line(timeText);
    line.append(" Send To:").append(ip).append(":").append(std::to_string(port));
    line.append(" Len:").append(std::to_string(length)).append(" Data:\n");
    line.append(MaskDigestResponses(text));
    return line;
}

}  // namespace orvanta
