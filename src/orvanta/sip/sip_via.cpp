/*
 * Decodes one Via value into fields and writes such a value again from them. Decode peels off the
 * protocol, the comment and the sent-by, then walks the parameters; a caller may change fields
 * through the setters before BulidValue joins them in a fixed order, not in the order received.
 * Decode appends to Parameters and does not reset fields that the text lacks, so it expects a
 * fresh object.
 */
#include "orvanta/sip/sip_via.h"

#include "orvanta/runtime/helpers.h"
#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_text.h"

namespace orvanta {

using namespace siptext;

namespace {

// Rport starts at 0, below this minimum, so 0 doubles as "no port set" when the value is written.
constexpr std::int32_t kMinRport = 1;
constexpr std::int32_t kMaxRport = 65534;

}  // namespace

void SipViaValue::Decode(std::string_view text) {
    HeaderText = text;
    // Views below point into HeaderText, which is not written again.
    std::string_view s = Trim(HeaderText);
    // The test is case-sensitive: "SIP/2.0/UDP host" passes, "sip/2.0/UDP host" throws.
    if (!s.starts_with("SIP")) throw SipError("The protocol name is invalid.");
    if (const auto blank = s.find(' '); blank != std::string_view::npos) {
        Protocol = s.substr(0, blank);
        s = s.substr(blank + 1);
    } else {
        // Without a blank there is no protocol to store; decoding goes on, but BulidValue refuses
        // the empty Protocol.
        Protocol.clear();
    }
    // Cut before the search for ';', so a semicolon inside the comment does not start a parameter.
    if (const auto open = s.find('('); open != std::string_view::npos) {
        // Everything after the first "(" is comment, parameters included.
        SetComment(Trim(s.substr(open + 1)));
        s = s.substr(0, open);
    }
    const auto semi = s.find(';');
    if (semi == std::string_view::npos) {
        SetSentBy(Trim(s));
        return;
    }
    SetSentBy(Trim(s.substr(0, semi)));
    ForEachParam(s.substr(semi + 1), [this](std::string_view p) {
        const NameValue nv = SplitParam(p);
        if (EqualsLower(nv.Name, "ttl")) {
            SetTtl(nv.Value);
        } else if (EqualsLower(nv.Name, "maddr")) {
            SetMaddr(nv.Value);
        } else if (EqualsLower(nv.Name, "received")) {
            SetReceived(nv.Value);
        } else if (EqualsLower(nv.Name, "branch")) {
            SetBranch(nv.Value);
        } else if (EqualsLower(nv.Name, "comp")) {
            SetComp(nv.Value);
        } else if (EqualsLower(nv.Name, "rport")) {
            SetRportText(nv.Value);
            // Set even for a bare "rport" without a value, which leaves Rport at its old number. A
            // later SetRport(5060) is then enough for BulidValue to write ";rport=5060".
            RportPresent = 1;
        } else if (!nv.Value.empty()) {
            // Rebuilt from the trimmed halves, so "a = b" is stored as "a=b"; "a=" has no value
            // and is stored below as "a".
            std::string joined(nv.Name);
            joined.append("=").append(nv.Value);
            Parameters.push_back(std::move(joined));
        } else {
            Parameters.emplace_back(nv.Name);
        }
    });
}

std::string SipViaValue::BulidValue() const {
    if (Protocol.empty()) throw SipError("No protocol for Via header value on SipViaValue::BulidValue");
    const std::string sentBy = GetSentBy();
    if (sentBy.empty()) throw SipError("No sent-by for Via header value on SipViaValue::BulidValue");
    std::string value = Protocol;
    value.append(" ").append(sentBy);
    if (!Ttl.empty()) value.append(";ttl=").append(Ttl);
    if (!Maddr.empty()) value.append(";maddr=").append(Maddr);
    if (!Received.empty() && RportPresent != 0) value.append(";received=").append(Received);
    if (!Branch.empty()) value.append(";branch=").append(Branch);
    if (!Comp.empty()) value.append(";comp=").append(Comp);
    // A bare "rport" with no number set is left out of the result.
    if (Rport >= kMinRport && RportPresent != 0) value.append(";rport=").append(std::to_string(Rport));
    for (const auto& p : Parameters) value.append(";").append(p);
    if (!Comment.empty()) value.append(" (").append(Comment).append(")");
    return value;
}

std::string SipViaValue::GetSentBy() const {
    if (Host.empty()) return {};
    if (Port > 0) return Host + ":" + std::to_string(Port);
    return Host;
}

std::string SipViaValue::GetParameter(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= Parameters.size()) return {};
    return Parameters[static_cast<std::size_t>(index)];
}

void SipViaValue::SetSentBy(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        Host = Trim(text);
        Port = 0;
        return;
    }
    Host = Trim(text.substr(0, colon));
    // Host is already replaced when this conversion throws, while Port still holds the earlier
    // number.
    Port = SipStrToInt(Trim(text.substr(colon + 1)));
}

void SipViaValue::SetRport(std::int32_t port) {
    // A number outside the range leaves the previous Rport unchanged.
    if (port >= kMinRport && port <= kMaxRport) Rport = port;
}

void SipViaValue::SetRportText(std::string_view text) {
    const std::string_view digits = Trim(text);
    if (digits.empty() || !IsAllDigits(digits)) return;
    SetRport(SipStrToInt(digits));
}

void SipViaValue::SetComment(std::string_view text) {
    std::string_view comment = text;
    // Decode has already cut at "(", so from there only the ")" is left to remove. BulidValue adds
    // the pair again.
    if (comment.starts_with('(')) comment.remove_prefix(1);
    if (comment.ends_with(')')) comment.remove_suffix(1);
    Comment = comment;
}

}  // namespace orvanta
