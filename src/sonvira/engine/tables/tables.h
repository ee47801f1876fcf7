// The music server's state: the speaker table (a header and 256 speaker records), the
// group table (32 groups) and the list table (shared list settings, 16 tab names, a
// spare record and 256 lists of 128 song slots; lists 0..15 are quick lists, 16..255
// playlists). Every record exists from start-up; adding a speaker or a list takes a
// record whose in-use flag is clear. Speakers, groups and lists are addressed by index.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "sonvira/engine/base/fixed_text.h"
#include "sonvira/engine/base/types.h"

namespace sonvira {

// What the STUN client learnt: the public addresses of the SIP and RTP sockets as the
// STUN server saw them, and the server it asks.
struct StunResults {
    Ipv4Address SipMapped;
    Ipv4Address RtpMapped;
    bool SipKnown = false;
    bool RtpKnown = false;
    bool ClientEnabled = false;
    Ipv4Address Server;
};

// How many new speakers the status reports from one address may make in 10 minutes
// ([SIP] NewSpeakersPerAddress) unless the settings file says otherwise.
inline constexpr int kNewSpeakersPerAddressDefault = 8;

struct SpeakerHeader {
    std::string AgentName = "Qorvel-Agent";
    std::string ServerName = "Qorvel-Server";
    std::string UserName = "Username";
    std::string DisplayName = "Displayname";
    // The one tag behind ";tag=" in the To header of every answer that adds one.
    FixedText<9> ServerToTag;
    // The registrar's realm (a dotted IPv4 address), fixed for the run.
    FixedText<16> Realm;
    int EnabledCount = 0;
    std::uint16_t RtpPort = 0;
    std::uint16_t SipPort = 0;
    int NewSpeakersPerAddress = kNewSpeakersPerAddressDefault;
    int RtpSocket = -1;
    int SipSocket = -1;
    StunResults Stun;
};

struct SpeakerCall {
    int MessageCSeq = 0;    // 1..99, a MESSAGE's own counter
    int CSeq = 0;           // of the server's dialog
    int InviteAttempts = 0;
    int MissedRtp = 0;
    int StartAttempts = 0;
    bool RtpSeen = false;
    bool InProgress = false;
    bool Playing = false;   // the media answer was received
    bool FirstRtpReceived = false;
    bool ShownPlaying = false;
    bool PlayingChanged = false;
    // An outstanding INVITE was cancelled: a 200 that still comes is acknowledged and
    // the call ended at once.
    bool Cancelled = false;
};

struct RtpStreamState {
    std::uint32_t Timestamp = 0;
    std::uint32_t Ssrc = 0;
    std::uint16_t Sequence = 0;
    // Counts the resets, so the send thread sees that a new stream began.
    std::uint32_t Generation = 0;
};

// Ends a speaker's list of sources.
inline constexpr std::int16_t kNoSource = -1;

struct SpeakerRecord {
    int Index = 0;
    Uuid OpenList;
    Uuid ShortList;
    Uuid OfflineList;
    bool Used = false;
    bool Enable = false;
    bool Free = false;
    bool Alive = false;
    std::int32_t ExpirySeconds = 0;
    LocalFileTime ExpiryTime = 0;
    FixedText<256> Uri;           // user@host[:port], or the sender's address and port
    FixedText<256> LocalContact;  // the server's own address and port toward the speaker
    int MainSource = kNoSource;   // a list index
    std::array<std::int16_t, 257> Sources{};  // list indices ended by kNoSource
    RtpPacketConstants Rtp;
    std::uint32_t GroupMask = 0;
    std::array<std::uint8_t, 256> ListMembership{};
    bool SipReg = false;
    bool Voice = false;
    bool SwitchPresent = false;
    bool SwitchOpen = false;  // 1 = "open", 0 = "short"
    bool SwitchExclusive = false;
    FixedText<256> ViaSentBy;
    FixedText<32> RegistrationName;
    FixedText<32> User;
    // The SIP password is kept as the digest's HA1 (MD5 of user:realm:password) for the
    // registrar and in its protected stored form for the file, never in the clear.
    FixedText<33> PassHa1;
    std::string PassProtected;
    WideString Site;  // at most 63 units
    FixedText<32> Zid;
    SpeakerCall Call;
    std::uint32_t RtpSent = 0;
    std::uint32_t RtpReceived = 0;
    std::uint32_t RtpSentLogged = 0;
    std::uint32_t RtpReceivedLogged = 0;
    std::uint16_t SdpMediaPort = 0;
    bool SpeakerVolumeEnable = false;
    int SpeakerVolume = 32;
    FixedText<128> ViaBranch;
    FixedText<128> CallId;
    FixedText<128> RemoteTag;
    FixedText<128> LocalTag;
    Ipv4Address SipAddress;
    Ipv4Address RtpAddress;
    Ipv4Address SourceAddress;  // of the datagram that built a request record
    // The address of the last accepted digest REGISTER and the end of that registration
    // (0: none): a speaker with a password is changed only from there.
    Ipv4Address RegisteredAddress;
    LocalFileTime RegisteredUntil = 0;
    // A record that one status report made, not yet confirmed by a second report or a
    // registration, gives way to a newer speaker when the table is full: the order in
    // which reports made such records (0: a speaker the table keeps).
    std::uint64_t ProvisionalOrder = 0;
    RtpStreamState Stream;

    // A password that cannot be read (another key) still counts: the speaker then
    // accepts no digest and no status report until it is set again.
    bool HasPassword() const { return !PassHa1.Empty() || !PassProtected.empty(); }
};

// The record the SIP layer builds from a received request: a speaker record and what
// belongs to the datagram.
struct RequestRecord : SpeakerRecord {
    Ipv4Address Reply;          // where the answer goes
    int StartLineLength = 0;    // with its CR LF
    bool SdpFlag = false;
    std::string StatusText;     // the rest of a "[PMUZ]" body line
    std::string UserAgent;
    std::string FromValue;
    std::string ToValue;
    std::string ContactValue;
    std::string RequestLine;
    std::string Branch;
    int ContentLength = -1;
};

struct GroupRecord {
    int Number = 0;
    int RowIndex = -1;
    WideString Name;  // at most 63 units
    std::int32_t Value = 0;
};

struct DateBound {
    bool Active = false;
    bool Second = false;
    std::uint16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t Day = 0;
    std::uint16_t DayOfWeek = 0;
    WideString Text;
};

struct TimeBound {
    bool Active = false;
    bool Second = false;
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
    std::uint16_t Seconds = 0;
    WideString Text;
};

struct RepeatPart {
    LocalFileTime NextDue = 0;
    int Count = 1;
    int Done = 0;
    int Period = 1;    // seconds
    int Interval = 1;  // seconds
    bool Enable = false;
    int WaitMode = 1;  // 0 "Period", 1 "Interval"
    bool Waiting = false;
    bool Armed = false;
    WideString Text;
};

struct SongSlot {
    int Index = 0;
    int ListIndex = 0;
    bool Used = false;
    bool Enable = false;
    std::int32_t Value = 0;
    std::int32_t Error = 0;
    WideString Path;
    WideString Folder;
    WideString Note;
};

// What the song loader and the RTP engine use of a list.
struct PlayerPart {
    int ListIndex = 0;
    bool CallPriority = false;
    bool LoaderByte = false;
    bool LiveInput = false;  // plays the audio input instead of songs
    bool IsQuickList = false;
    int WaveInDevId = 0;
    WideString WaveInDevName;
    RtpPacketConstants Rtp;
    GainRecord Gain;
    GainRecord CueGain;
    std::int64_t PlayPosition = 0;  // bytes, 16,000 a second
    // The scheduler's view of the player (the send thread owns the player itself).
    bool LiveNow = false;     // copy of LiveInput taken every list pass
    bool Loading = false;     // a load request is with the song loader
    bool Playing = false;     // a song is loaded and playing
    bool InputReady = false;  // plays live and its audio-input device is open
};

enum class PlayMode : int {
    ListOnceExternal = 0,  // LOO
    ListLoopRestart = 1,   // LLR
    ListLoopNext = 2,      // LLN
    SongRepeatNext = 3,    // SRN
    ListOnceTrigger = 4,   // LOT
    SongOnceTrigger = 5,   // SOT
    VoiceButton = 6,       // BTN
};

enum class PageKind : int { Playlist = 0, QuickList = 1 };

inline constexpr std::uint32_t kRowColourUnloaded = 0xCCCCCC;
inline constexpr std::uint32_t kRowColourDisabled = 0xFFDCCC;
inline constexpr std::uint32_t kRowColourEnabled = 0xCCCCFF;
inline constexpr std::uint32_t kRowColourLive = 0xCCFFCC;

struct ListRecord {
    int Index = 0;
    Uuid Id;
    int Slot = 0;     // position within its tab (playlists) or on the quick-list page
    int TabPage = 0;  // 0..7
    bool Loaded = false;
    bool Enable = false;
    PageKind Kind = PageKind::Playlist;
    int ButtonStep = 0;
    bool CueSound = false;
    // Written by the scheduler.
    bool Active = false;
    bool LastReportedActive = false;
    int ActivePasses = 0;  // consecutive candidate passes, up to 100
    bool StartEdge = false;
    bool BeforeStart = false;
    bool InTime = false;
    int SongsLoaded = 0;
    bool DelayDone = false;
    int FirstDelay = 0;
    int SpeakersReached = 0;
    int SpeakersPlaying = 0;
    int PlayMode = 0;
    int CurrentSong = 0;
    int NextSong = 0;
    int TotalSongs = 0;
    std::uint32_t GroupMask = 0;
    LocalFileTime ActivationTime = 0;
    LocalFileTime PassTime = 0;
    platform::LocalDateTime CreationTime;
    WideString Name;
    WideString RunLabel;
    std::array<bool, 7> Weekly{};  // Sunday first
    DateBound StartDate;
    DateBound EndDate;
    TimeBound StartTime;
    TimeBound EndTime;
    PlayerPart Player;
    std::array<SongSlot, kSongSlotCount> Songs;
    RepeatPart Repeat;
    std::array<std::uint32_t, 5> RowColours{kRowColourUnloaded, kRowColourDisabled, kRowColourEnabled, kRowColourLive, 0};

    bool IsQuickList() const { return Kind == PageKind::QuickList; }
};

// The settings the list table shares (the settings file's bounded entries).
struct ListSettings {
    bool ClickListOnce = false;
    int ClickPlaylist = 0;
    int MaxDelaySteps = 25;  // 200 ms steps
    int BiasDelaySteps = 5;
    bool NormalizeEnable = false;
    int NormalizeDb = -6;
    int RangeMinDb = -40;
    int RangeMaxDb = 10;
    bool SubMixEnable = true;
    int SubVolume = 20;
};

struct ListTable {
    ListSettings Settings;
    std::array<WideString, kQuickListCount> TabNames;
    ListRecord Spare;
    std::array<ListRecord, kListCount> Lists;
    // Where the search for a free list record starts (list files and new lists).
    int NextListCursor = 0;
};

}  // namespace sonvira
