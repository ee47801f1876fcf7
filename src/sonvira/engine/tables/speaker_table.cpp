// The speaker table: records, look-ups, status reports, calls and sources.
#include <cstdio>

#include "platform/random.h"
#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/sip/sip_text.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {
namespace {

std::uint32_t RandomU32() {
    std::uint32_t value = 0;
    platform::FillRandom(&value, sizeof value);
    return value;
}

// What a speaker's held switch changes saw.
constexpr std::uint8_t kHeldShort = 1;
// The two lower bits record which states were seen and the third which came last. Short then open
// gives 7, open then short gives 3; without the third bit both would be 3.
constexpr std::uint8_t kHeldOpen = 2;
constexpr std::uint8_t kHeldLastOpen = 4;

// The speaker index at the start of a Call-ID the server made ("%04x-...").
int IndexOfCallId(std::string_view callId) { return static_cast<int>(hex_to_u32(callId.substr(0, 4))); }

}  // namespace

// Resets each speaker once so that every record knows its own index and has an ended source list.
// The server's tag is not made here but in DeviceTableInit.
MusicTables::MusicTables(EngineView& view, const platform::Clock& clock) : view_(view), clock_(clock) {
    for (std::size_t i = 0; i < speakers_.size(); ++i) SpeakerReset(speakers_[i], static_cast<int>(i));
    for (std::size_t g = 0; g < groups_.size(); ++g) groups_[g].Number = static_cast<int>(g);
}

std::unique_ptr<MusicTables> MakeMusicTables(EngineView& view, const platform::Clock& clock) {
    return std::make_unique<MusicTables>(view, clock);
}

LocalFileTime MusicTables::Now() const { return LocalFileTimeNow(clock_); }

// A message is dropped without notice while no sender is set. PostToLoader, in contrast, returns
// false for that and for a refused post, so its caller can react.
void MusicTables::PostToSender(std::uint32_t id, int param) {
    if (sender_ != nullptr) sender_->Post(id, static_cast<std::uint32_t>(param));
}

bool MusicTables::PostToLoader(std::uint32_t id, int param) {
    return loader_ != nullptr && loader_->Post(id, static_cast<std::uint32_t>(param));
}

// The text is formatted into a fixed buffer, and vsnprintf cuts anything beyond 2047 bytes while
// still ending it with a zero.
void MusicTables::EventLog(const char* format, ...) {
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    EventLogText(message);
}

void MusicTables::EventLogText(std::string_view message) {
    const platform::LocalDateTime t = clock_.LocalNow();
    char time[32];
    format_into(time, sizeof time, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    // Repeats the 2047-byte limit because EventLine and other direct callers do not pass through
    // EventLog's buffer.
    view_.EventLogLine(time, message.substr(0, 2047));
}

void MusicTables::EventLine(WideView text, std::initializer_list<std::string_view> values, std::string_view end) {
    EventLogText(fill_text(text, values).append(end));
}

// Returns a record to its start state but keeps its place in the table. It clears Enable without
// touching header_.EnabledCount, so a caller that resets an enabled speaker has to correct the
// count itself.
void MusicTables::SpeakerReset(SpeakerRecord& speaker, int index) {
    // Forgets switch changes still held for the old speaker; otherwise ApplyHeldSwitchChanges
    // could apply them to the next speaker that takes this record.
    heldSwitches_[static_cast<std::size_t>(index)] = 0;
    speaker = SpeakerRecord{};
    speaker.Index = index;
    // A zeroed array would name list 0, which is a real list, so every entry is set to the end
    // mark.
    speaker.Sources.fill(kNoSource);
    // Must follow the assignment above, which would otherwise wipe the fresh stream values.
    RtpStreamReset(speaker);
}

// Starts a new RTP stream with random sequence, timestamp and source identifier. The sequence
// keeps just the low 16 bits of its random value, the width of the RTP field.
void MusicTables::RtpStreamReset(SpeakerRecord& speaker) {
    speaker.Stream.Sequence = static_cast<std::uint16_t>(RandomU32());
    speaker.Stream.Timestamp = RandomU32();
    speaker.Stream.Ssrc = RandomU32();
    ++speaker.Stream.Generation;
}

void MusicTables::DeviceTableInit() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint8_t r[8];
    platform::FillRandom(r, sizeof r);
    char tag[9];
    // The low four bits of each random byte pick one hex digit, so a byte 0xA7 gives '7'. Eight
    // digits and the final zero fill the nine characters of ServerToTag.
    for (int i = 0; i < 8; ++i) tag[i] = kHex[r[i] & 15];
    tag[8] = '\0';
    header_.ServerToTag.Assign(tag);
    // Set to zero by hand because SpeakerReset clears the Enable flags without counting them down.
    header_.EnabledCount = 0;
    for (std::size_t i = 0; i < speakers_.size(); ++i) SpeakerReset(speakers_[i], static_cast<int>(i));
}

// Finds the first record not in use and returns it reset, or null when the table is full. Used
// stays false: until the caller sets it, another call returns the same record.
SpeakerRecord* MusicTables::DeviceAlloc() {
    for (SpeakerRecord& speaker : speakers_) {
        if (speaker.Used) continue;
        // A record that was never used may still count as enabled (a file can say so).
        const bool wasEnabled = speaker.Enable;
        // The index is passed by value, so it survives the overwriting of the record it was read
        // from.
        SpeakerReset(speaker, speaker.Index);
        if (wasEnabled && header_.EnabledCount > 0) --header_.EnabledCount;
        return &speaker;
    }
    return nullptr;
}

// Falls back, when no record is free, on the speaker with the lowest nonzero ProvisionalOrder.
// With orders 0, 7 and 4 the record with 4 gives way; 0 marks a speaker the table keeps. Null when
// there is no provisional one. As with DeviceAlloc, the caller sets Used.
SpeakerRecord* MusicTables::DeviceAllocReclaiming() {
    if (SpeakerRecord* free = DeviceAlloc()) return free;
    SpeakerRecord* oldest = nullptr;
    for (SpeakerRecord& speaker : speakers_) {
        if (speaker.ProvisionalOrder == 0) continue;
        if (oldest == nullptr || speaker.ProvisionalOrder < oldest->ProvisionalOrder) oldest = &speaker;
    }
    if (oldest == nullptr) return nullptr;
    if (oldest->Alive) {
        oldest->Alive = false;
        // Written before the reset, since the line shows the speaker's account and site, and after
        // Alive is cleared, so that it says offline.
        DeviceOnlineLine(*oldest);
    }
    // Remembered now because the reset clears the call, and MediaChanged should run only once the
    // record no longer shows media.
    const bool hadMedia = oldest->Call.Playing;
    // Goes through DeviceSetEnable, before the reset, so that EnabledCount drops with the flag.
    DeviceSetEnable(*oldest, false);
    SpeakerReset(*oldest, oldest->Index);
    view_.SpeakerRowChanged(oldest->Index);
    if (hadMedia) MediaChanged();
    return oldest;
}

SpeakerRecord* MusicTables::DeviceFindByZid(std::string_view zid) {
    // Speakers made by DeviceFindOrAddByUri have no Zid, so an empty key would match the first of
    // them.
    if (zid.empty()) return nullptr;
    for (SpeakerRecord& speaker : speakers_) {
        if (speaker.Used && speaker.Zid.View() == zid) return &speaker;
    }
    return nullptr;
}

SpeakerRecord* MusicTables::DeviceFindByUri(std::string_view uri) {
    if (uri.empty()) return nullptr;
    for (SpeakerRecord& speaker : speakers_) {
        if (speaker.Used && speaker.Uri.View() == uri) return &speaker;
    }
    return nullptr;
}

SpeakerRecord* MusicTables::DeviceFindByUriUser(std::string_view user) {
    if (user.empty()) return nullptr;
    for (SpeakerRecord& speaker : speakers_) {
        if (speaker.Used && speaker.User.View() == user) return &speaker;
    }
    return nullptr;
}

// Finds a speaker by account and by where the request came from. Accounts need not be unique, so
// the search goes on past a record whose address does not fit.
SpeakerRecord* MusicTables::DeviceFindByAccountAt(std::string_view user, const Ipv4Address& source) {
    if (user.empty()) return nullptr;
    const LocalFileTime now = Now();
    for (SpeakerRecord& speaker : speakers_) {
        if (!speaker.Used || speaker.User.View() != user) continue;
        // With a password, the unexpired registration must match the whole source address. Without
        // one, the speaker must be alive and unexpired, and only the host is compared.
        const bool from = speaker.HasPassword()
                              ? speaker.RegisteredUntil > now && speaker.RegisteredAddress == source
                              : speaker.Alive && speaker.ExpiryTime > now && speaker.SipAddress.Ip == source.Ip;
        if (from) return &speaker;
    }
    return nullptr;
}

// A speaker added here keeps ProvisionalOrder 0, so DeviceAllocReclaiming never takes it back.
// Null when the URI is new and no record is free; no provisional speaker is displaced for it.
SpeakerRecord* MusicTables::DeviceFindOrAddByUri(std::string_view uri) {
    SpeakerRecord* speaker = DeviceFindByUri(uri);
    if (speaker == nullptr) {
        speaker = DeviceAlloc();
        if (speaker == nullptr) return nullptr;
        speaker->Used = true;
        DeviceSetEnable(*speaker, true);
        speaker->Uri.Assign(uri);
    }
    view_.SpeakerRowChanged(speaker->Index);
    return speaker;
}

// Reads the speaker's index from the first four hex digits of the Call-ID, so "001f-..." leads
// straight to record 31 without a search.
SpeakerRecord* MusicTables::DeviceFindByCallId(std::string_view headers) {
    const std::optional<std::string> callId = find_call_id(headers);
    if (!callId || callId->empty()) return nullptr;
    const int index = IndexOfCallId(*callId);
    if (index >= kSpeakerCount) return nullptr;
    SpeakerRecord& speaker = speakers_[static_cast<std::size_t>(index)];
    // The digits alone prove nothing: another party's Call-ID, or one from an earlier call, can
    // begin with the same index, so the whole text must match.
    return speaker.CallId == *callId ? &speaker : nullptr;
}

// Clears the call state of the speaker that owns this Call-ID. Null means that no current call has
// it and nothing was changed.
SpeakerRecord* MusicTables::DeviceCallEnded(std::string_view callId) {
    if (callId.empty()) return nullptr;
    const int index = IndexOfCallId(callId);
    if (index >= kSpeakerCount) return nullptr;
    SpeakerRecord& speaker = speakers_[static_cast<std::size_t>(index)];
    if (!(speaker.CallId == callId)) return nullptr;
    SpeakerCall& call = speaker.Call;
    call.InviteAttempts = 0;
    // Taken before Playing is cleared: it is true only when this call really went from playing to
    // stopped.
    call.PlayingChanged = call.Playing;
    call.Playing = false;
    call.FirstRtpReceived = false;
    call.InProgress = false;
    if (call.ShownPlaying) {
        call.ShownPlaying = false;
        view_.SpeakerRowChanged(speaker.Index);
    }
    MediaChanged();
    return &speaker;
}

// Prepares a request record for the next datagram. Only the fields named here are reset; others,
// such as StartLineLength and ExpiryTime, keep their earlier values until the parser sets them.
void MusicTables::DeviceRequestReset(RequestRecord& request, const Ipv4Address& source, std::string_view localContact) {
    request.SipAddress = source;
    request.SourceAddress = source;
    request.Reply = source;
    request.Site.clear();
    request.CallId.Clear();
    request.User.Clear();
    request.Zid.Clear();
    request.RegistrationName.Clear();
    request.ExpirySeconds = 0;
    request.Free = false;
    request.Voice = false;
    request.SwitchPresent = false;
    request.SwitchOpen = false;
    request.SipReg = false;
    request.SdpFlag = false;
    request.StatusText.clear();
    request.UserAgent.clear();
    request.FromValue.clear();
    request.ToValue.clear();
    request.ContactValue.clear();
    request.RequestLine.clear();
    request.Branch.clear();
    // Minus one cannot be a real length, so a request without the header stays distinct from one
    // that states 0.
    request.ContentLength = -1;
    // A default for requests that name no URI: the sender's address and port as text.
    request.Uri.Assign(AddressText(source));
    request.LocalContact.Assign(localContact);
    request.ViaSentBy.Assign(request.LocalContact);
}

// Copies a request into a speaker record, new or known. A record not yet in use also gets its Zid,
// is enabled and becomes provisional; a known one is confirmed by the same call.
void MusicTables::DeviceRegister(const RequestRecord& request, SpeakerRecord& speaker) {
    speaker.Uri.Assign(request.Uri);
    speaker.LocalContact.Assign(request.LocalContact);
    speaker.ViaSentBy.Assign(request.ViaSentBy);
    speaker.Site = request.Site;
    // The account of a speaker with a password is the one its password belongs to.
    if (!speaker.HasPassword()) speaker.User.Assign(request.User);
    speaker.SipAddress = request.SourceAddress;
    speaker.Free = request.Free;
    speaker.Voice = request.Voice;
    speaker.SwitchPresent = request.SwitchPresent;
    speaker.SipReg = request.SipReg;
    speaker.ExpirySeconds = request.ExpirySeconds;
    speaker.ExpiryTime = request.ExpiryTime;
    speaker.Alive = true;
    if (!speaker.Used) {
        speaker.Zid.Assign(request.Zid);
        DeviceSetEnable(speaker, true);
        speaker.Used = true;
        speaker.Alive = true;
        // Counts up before assigning, so the first order is 1 and 0 remains free to mean a kept
        // speaker.
        speaker.ProvisionalOrder = ++provisionalMade_;
        DeviceOnlineLine(speaker);
    } else {
        speaker.ProvisionalOrder = 0;
    }
    // A fresh record starts with SwitchOpen false, so a first report of an open switch counts as a
    // change and triggers its list, while a first report of a short one does not.
    if (speaker.SwitchPresent && request.SwitchOpen != speaker.SwitchOpen) {
        // Must be stored first: both the log line and the trigger read the state from the record.
        speaker.SwitchOpen = request.SwitchOpen;
        DeviceSwitchLine(speaker);
        DeviceSwitchTrigger(speaker);
    }
    view_.SpeakerRowChanged(speaker.Index);
}

void MusicTables::DeviceCopyAddresses(const RequestRecord& request, SpeakerRecord& speaker) {
    speaker.SourceAddress = request.SourceAddress;
    speaker.SipAddress = request.SourceAddress;
}

void MusicTables::DeviceSdpPort(std::string_view portText, SpeakerRecord& speaker) {
    int port = 0;
    parse_int(port, portText);
    // A port outside 1..65535 is stored as 0 rather than cut to 16 bits; 70000 would otherwise
    // become 4464.
    speaker.RtpAddress.Port = port > 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
    SpeakerCall& call = speaker.Call;
    call.MissedRtp = 0;
    // Evaluated before Playing is set, so a repeated answer within the same call does not count as
    // a change.
    call.PlayingChanged = !call.Playing;
    call.Playing = true;
    if (!call.ShownPlaying) {
        call.ShownPlaying = true;
        view_.SpeakerRowChanged(speaker.Index);
    }
    MediaChanged();
}

void MusicTables::DeviceSdpAddress(std::string_view sdpText, SpeakerRecord& speaker) {
    const std::size_t at = sdpText.find("IN IP4 ");
    if (at == std::string_view::npos) return;
    // Seven is the length of "IN IP4 ", so parsing starts at the address itself. Without that text
    // the earlier address stays.
    speaker.RtpAddress.Ip = ipv4_parse(sdpText.substr(at + 7));
}

// Meant to be called repeatedly until the call is in progress. The first attempt begins a new RTP
// stream, and only odd attempts post a message: 1, 3 and 5 send, 2 and 4 just wait. DeviceStopCall
// sets the count back to 0.
void MusicTables::DeviceStartCall(SpeakerRecord& speaker) {
    SpeakerCall& call = speaker.Call;
    if (call.InProgress) return;
    if (call.StartAttempts == 0) {
        RtpStreamReset(speaker);
        call.InviteAttempts = 0;
    }
    ++call.StartAttempts;
    if (call.StartAttempts % 2 == 1) PostToSender(speaker.SipReg ? kSendInvite : kSendPlayMessage, speaker.Index);
}

void MusicTables::DeviceStopCall(SpeakerRecord& speaker) {
    speaker.Call.StartAttempts = 0;
    // A call that is playing gets a BYE; an INVITE still unanswered gets a CANCEL.
    const bool inviteOutstanding = speaker.Call.InviteAttempts > 0 && !speaker.Call.ShownPlaying;
    if (speaker.Call.Playing || inviteOutstanding) PostToSender(kSendBye, speaker.Index);
}

// Collects the active lists that reach this speaker, by group bit or by name, and returns the most
// recently activated one, or kNoSource. The lists' speaker counters are added to and not zeroed
// here. With no source, MainSource keeps its previous value.
int MusicTables::DeviceSelectSources(SpeakerRecord& speaker) {
    int count = 0;
    int main = kNoSource;
    LocalFileTime latest = 0;
    for (ListRecord& list : lists_.Lists) {
        if (!list.Active) continue;
        const bool byGroup = (list.GroupMask & speaker.GroupMask) != 0;
        const bool byName = speaker.ListMembership[static_cast<std::size_t>(list.Index)] != 0;
        if (!byGroup && !byName) continue;
        ++list.SpeakersReached;
        if (speaker.Call.Playing && speaker.Call.FirstRtpReceived) ++list.SpeakersPlaying;
        speaker.Sources[static_cast<std::size_t>(count++)] = static_cast<std::int16_t>(list.Index);
        const auto time = static_cast<std::uint64_t>(list.ActivationTime);
        // Because equal times also pass, the higher index wins a tie: lists 3 and 20 activated at
        // the same time give 20.
        if (main == kNoSource || time >= static_cast<std::uint64_t>(latest)) {
            main = list.Index;
            latest = list.ActivationTime;
        }
    }
    speaker.Sources[static_cast<std::size_t>(count)] = kNoSource;
    if (main == kNoSource) return kNoSource;
    speaker.MainSource = main;
    return main;
}

void MusicTables::DeviceSwitchTrigger(SpeakerRecord& speaker) {
    if (!speaker.Used || !speaker.SwitchPresent) return;
    if (switchesHeld_) {
        std::uint8_t& held = heldSwitches_[static_cast<std::size_t>(speaker.Index)];
        // The last-state bit is replaced while the seen bits accumulate. Open then short goes from
        // 6 to 3: both seen, short last.
        held = static_cast<std::uint8_t>((held & ~kHeldLastOpen) |
                                         (speaker.SwitchOpen ? kHeldOpen | kHeldLastOpen : kHeldShort));
        return;
    }
    SwitchApply(speaker, speaker.SwitchOpen);
}

void MusicTables::SwitchApply(SpeakerRecord& speaker, bool open) {
    ListRecord* openList = ListFindByUuid(speaker.OpenList);
    ListRecord* shortList = ListFindByUuid(speaker.ShortList);
    ListRecord* on = open ? openList : shortList;
    ListRecord* off = open ? shortList : openList;
    // The disabling comes first, so if both switch states name the same list, it ends enabled.
    if (speaker.SwitchExclusive && off != nullptr) ListDisable(*off);
    if (on != nullptr) ListEnable(*on);
}

void MusicTables::HoldSwitchChanges() { switchesHeld_ = true; }

void MusicTables::ApplyHeldSwitchChanges() {
    switchesHeld_ = false;
    for (SpeakerRecord& speaker : speakers_) {
        std::uint8_t& held = heldSwitches_[static_cast<std::size_t>(speaker.Index)];
        if (held == 0) continue;
        const bool lastOpen = (held & kHeldLastOpen) != 0;
        const bool otherSeen = (held & (lastOpen ? kHeldShort : kHeldOpen)) != 0;
        // Cleared even for a record no longer in use, so nothing is left for a later speaker.
        held = 0;
        if (!speaker.Used) continue;
        // Each change only enables its own list (and an exclusive one disables the
        // other), so the other state before the last gives what the whole sequence gave.
        if (otherSeen) SwitchApply(speaker, !lastOpen);
        SwitchApply(speaker, lastOpen);
    }
}

// Keeps EnabledCount in step with the flags. Setting the state a speaker already has changes
// nothing, so repeated calls do not count twice.
void MusicTables::DeviceSetEnable(SpeakerRecord& speaker, bool enable) {
    if (speaker.Enable == enable) return;
    speaker.Enable = enable;
    if (enable) {
        ++header_.EnabledCount;
    } else if (header_.EnabledCount > 0) {
        --header_.EnabledCount;
    }
}

bool MusicTables::DeviceTrustsSource(const SpeakerRecord& speaker, const Ipv4Address& source, bool addressOnly) const {
    if (!speaker.HasPassword()) {
        // Its host, not its port: a speaker may report from a new port after a restart.
        const bool holds = speaker.Alive && speaker.ExpiryTime > Now() && speaker.SipAddress.Ip != 0;
        // Without a current holder any source is accepted; while one holds the record, only its
        // host is.
        return !holds || speaker.SipAddress.Ip == source.Ip;
    }
    if (speaker.RegisteredUntil <= Now()) return false;
    // A password speaker must report from the registered host and, unless addressOnly is set, from
    // the same port.
    return speaker.RegisteredAddress.Ip == source.Ip && (addressOnly || speaker.RegisteredAddress.Port == source.Port);
}

void MusicTables::DeviceOnlineLine(const SpeakerRecord& speaker) {
    const std::string text = "(" + speaker.User.Str() + " " + wide_to_utf8(speaker.Site) + ") " +
                             wide_to_utf8(speaker.Alive ? words_.OnlineWord : words_.OfflineWord);
    // Passed as an argument and not as the format, since a '%' in an account or site name would be
    // read as a conversion.
    EventLog("%s", text.c_str());
    if (speaker.SwitchPresent) view_.SpeakerSwitchChanged(speaker.Index);
}

void MusicTables::DeviceSwitchLine(const SpeakerRecord& speaker) {
    // Short is the default; the tests run in order of precedence, so a missing switch shows "-"
    // even when the speaker is offline, and offline hides the last known state.
    WideView state = words_.Short;
    if (!speaker.SwitchPresent) {
        state = u"-";
    } else if (!speaker.Alive) {
        state = words_.Offline;
    } else if (speaker.SwitchOpen) {
        state = words_.Open;
    }
    const std::string text = "(" + speaker.User.Str() + " " + wide_to_utf8(speaker.Site) + ") " +
                             wide_to_utf8(words_.SwitchWord) + " " + wide_to_utf8(state) + ",";
    EventLog("%s", text.c_str());
}

void MusicTables::GroupTableInit() {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
        groups_[g] = GroupRecord{};
        groups_[g].Number = static_cast<int>(g);
    }
}

GroupRecord* MusicTables::GroupGet(int n) { return n >= 0 && n < kGroupCount ? &groups_[static_cast<std::size_t>(n)] : nullptr; }

int MusicTables::GroupMemberCount(int n) const {
    // The remainder keeps the shift within 0..31, as shifting a 32-bit value further is undefined.
    // Number 33 therefore counts group 1, whereas GroupGet returns null for it.
    const std::uint32_t bit = 1u << (static_cast<unsigned>(n) % 32);
    int count = 0;
    for (const SpeakerRecord& speaker : speakers_) count += (speaker.GroupMask & bit) != 0 ? 1 : 0;
    return count;
}

WideString MusicTables::GroupMemberCountText(int n) const {
    const int count = GroupMemberCount(n);
    // An empty group gives empty text instead of "0".
    return count == 0 ? WideString() : utf8_to_wide(std::to_string(count));
}

}  // namespace sonvira
