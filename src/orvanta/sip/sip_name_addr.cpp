/*
 * Separates display name, URI and trailing parameters of an address value by looking at the text
 * before its first colon. The branches set the name and leave s at the URI; whether that is
 * bracketed then decides who gets the parameters, the caller or the URI decoder.
 */
#include "orvanta/sip/sip_name_addr.h"

#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_text.h"

namespace orvanta::siptext {

std::optional<std::string_view> DecodeNameAddr(std::string_view s, std::string& displayName,
                                               std::uint8_t& quotedDisplayName, UniformResourceLocators& uri,
                                               const NameAddrErrors& errors) {
    // Only the text before the first ':' is searched for a display name.
    const std::string_view p = Trim(Before(s, ':'));
    bool bracketed = false;
    if (p.starts_with('"')) {
        const std::string_view q = p.substr(1);
        const auto closeQuote = q.find('"');
        if (closeQuote == std::string_view::npos) throw SipError(std::string(errors.Value));
        displayName = q.substr(0, closeQuote);
        quotedDisplayName = 1;
        // s still begins with the opening quote, so that one is skipped to find the closing one.
        s = Trim(After(s.substr(1), '"'));
        bracketed = s.starts_with('<');
    } else if (Contains(p, ' ') && !Contains(p, '<')) {
        displayName = Before(p, ' ');
        quotedDisplayName = 0;
        s = Trim(After(s, ' '));
    } else if (Contains(p, '<')) {
        std::string_view name = Before(p, '<');
        if (name.ends_with(' ')) name.remove_suffix(1);
        displayName = name;
        quotedDisplayName = 0;
        // Searched in s, since p ends before the colon and lacks the rest of the URI.
        s = Trim(s.substr(s.find('<')));
        bracketed = true;
    } else {
        displayName.clear();
        quotedDisplayName = 0;
    }
    if (!bracketed) {
        uri.DecodeUrl(s);
        return std::nullopt;
    }
    const auto close = s.find('>');
    if (close == std::string_view::npos) throw SipError(std::string(errors.Uri));
    uri.DecodeUrl(Trim(s.substr(0, close + 1)));
    std::string_view params = Trim(s.substr(close + 1));
    if (params.starts_with(';')) params.remove_prefix(1);
    // Empty when nothing follows '>', which is still not nullopt, the sign of a bare URI.
    return params;
}

}  // namespace orvanta::siptext
