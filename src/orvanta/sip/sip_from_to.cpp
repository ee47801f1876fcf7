/*
 * Splits a From or To line into its parts and, for To, builds a line from them again. Decode
 * copies the line, drops the header name, lets DecodeNameAddr read display name and URI, and sorts
 * the parameters it returns into the tag and the rest. Parameters are appended and a missing tag
 * leaves the old one, so Clear has to run before an object takes another line.
 */
#include "orvanta/sip/sip_from_to.h"

#include "orvanta/sip/sip_errors.h"
#include "orvanta/sip/sip_name_addr.h"
#include "orvanta/sip/sip_text.h"

namespace orvanta {

using namespace siptext;

namespace {

// A header object keeps a pointer to one of these, so they must outlive it.
const SipNameAddrHeader::Names kFromNames{"from", "f", "Unavailable From Value.", "Unavailable From uri."};
const SipNameAddrHeader::Names kToNames{"to", "t", "Unavailable To Value.", "Unavailable To uri."};

}  // namespace

void SipNameAddrHeader::Decode(std::string_view line) {
    HeaderText = line;
    // Views below point into HeaderText, which is not written again.
    std::string_view s = DropLineEnd(HeaderText);
    if (Contains(s, ':')) {
        const std::string_view name = Trim(Before(s, ':'));
        if (EqualsLower(name, names_->LongName)) {
            s = Trim(After(s, ':'));
            CompactForm = 0;
        } else if (EqualsLower(name, names_->CompactName)) {
            s = Trim(After(s, ':'));
            CompactForm = 1;
        }
    }
    s = Trim(s);
    // A recognised name has lost its colon by now, so the value needs one of its own: From: bob
    // fails here, From: sip:bob@h passes.
    if (!Contains(s, ':')) throw SipError(std::string(names_->ValueError));

    const auto params = DecodeNameAddr(s, DisplayName, QuotedDisplayName, Uri, {names_->ValueError, names_->UriError});
    if (!params) {
        // A bare URI owns every parameter after it, a tag too.
        Tag.clear();
        Parameters.clear();
        return;
    }
    ForEachParam(*params, [this](std::string_view p) {
        const NameValue nv = SplitParam(p);
        // A parameter without '=' is dropped here, so Encode cannot write it back.
        if (!nv.HasEquals) return;
        if (EqualsLower(nv.Name, "tag")) {
            Tag = nv.Value;
        } else {
            Parameters.emplace_back(p);
        }
    });
}

void SipNameAddrHeader::Clear() {
    CompactForm = 0;
    DisplayName.clear();
    QuotedDisplayName = 0;
    Uri.Clear();
    Tag.clear();
    Parameters.clear();
    HeaderText.clear();
}

std::string SipNameAddrHeader::GetHeaderValue() const {
    const std::string_view text = HeaderText;
    // The name may be followed by blanks before its colon, as every decoder of received
    // headers allows.
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return HeaderText;
    const std::string_view name = TrimRight(text.substr(0, colon));
    // A bare value such as <sip:bob@h> has a colon too, but <sip is no header name, so it comes
    // back whole.
    if (EqualsLower(name, names_->LongName) || EqualsLower(name, names_->CompactName)) {
        return std::string(text.substr(colon + 1));
    }
    return HeaderText;
}

SipFromHeader::SipFromHeader() : SipNameAddrHeader(kFromNames) {}

SipToHeader::SipToHeader() : SipNameAddrHeader(kToNames) {}

std::string SipToHeader::Encode() const {
    std::string line = CompactForm == 1 ? "t: " : "To: ";
    if (!DisplayName.empty()) {
        if (QuotedDisplayName != 0) {
            line.append("\"").append(DisplayName).append("\" ");
        } else {
            line.append(DisplayName).append(" ");
        }
    }
    // No brackets are added: DecodeNameAddr passes them to the URI decoder as part of its text.
    line.append(Uri.GetText());
    if (!Tag.empty()) line.append(";tag=").append(Tag);
    for (const auto& p : Parameters) {
        if (!p.empty()) line.append(";").append(p);
    }
    return line;
}

}  // namespace orvanta
