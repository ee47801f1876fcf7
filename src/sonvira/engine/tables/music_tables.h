// MusicTables: the speaker, group and list tables with the operations that other parts
// perform on single records (registration, switch triggers, source selection, call
// starts and stops, song-slot edits, list enabling) and the formatters of the list
// views.
//
// Threads: the tables are shared by the window thread and every worker thread. Every
// read and write of a record, and every operation below, happens with Mutex() held;
// the operations call the view and post thread messages, never take another lock that
// could wait for the table lock.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "sonvira/engine/base/engine_view.h"
#include "sonvira/engine/base/message_queue.h"
#include "sonvira/engine/tables/list_rows.h"
#include "sonvira/engine/tables/tables.h"

namespace sonvira {

// A list record's index.
inline bool ValidList(int list) { return list >= 0 && list < kListCount; }

// Program-wide words of the event log and the status page.
struct EventWords {
    WideString Short = u"short";
    WideString Open = u"open";
    WideString Offline = u"offline";
    WideString Trigger = u"trigger";
    WideString OnOff = u"ON/OFF";
    // The ends of the online line and the word of the switch line.
    WideString OnlineWord = u"online";
    WideString OfflineWord = u"offline";
    WideString SwitchWord = u"switch";
    // The engine's own lines of the event log, "%1".. for their values (fill_text). The
    // built-in texts are the English lines; a language file words them for its readers
    // and may leave a value out.
    WideString RtpOpened = u"open_udp_rtp(): rtp_sck=%1, port=%2, OK.";
    WideString RtpNotOpened = u"open_udp_rtp(): rtp_sck=%1, port=%2, failed.";
    WideString SipNoSocket = u"Failed socket()";
    WideString SipNotOpened = u"Failed bind()";  // %1 the port
    WideString FirstDelay = u"t_first_delay=%1";
    WideString SongLoading = u"%1 loading...";
    WideString SongPlaying = u"[%1] %2 playing";  // %3 the path
    WideString SongNotConverted = u"song file error 1";  // %1 the path
    WideString SongNotRead = u"song file error 2";  // %1 the path
    WideString StunDisabled = u"STUN server disabled.";
    WideString StunNotOpened = u"STUN: Can't open %1";
    WideString StunOpened = u"Opened %1, info.myFd=%2.";
    WideString StunAlternateOpened = u"Opened %1, info.altPortFd=%2.";
    WideString StunStarted = u"Start STUN server (port %1, %2)";
    WideString RegistrationsKept = u"Speaker registrations kept over the restart: %1";
};

// The table lock. It counts the holds that may have changed what the text API lists:
// every release counts but that of a hold declared to change nothing it lists, so a
// reply made at one count is still right while the count stays.
class TableMutex {
public:
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() {
        if (listedUnchanged_) {
            listedUnchanged_ = false;
        } else {
            version_.fetch_add(1, std::memory_order_release);
        }
        mutex_.unlock();
    }
    // With the lock held: this hold changes nothing the text API lists (it reads, or
    // writes only counters and flags no reply shows).
    void ListedUnchanged() { listedUnchanged_ = true; }
    // Any thread: the count of holds so far that may have changed what is listed.
    std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

private:
    std::mutex mutex_;
    std::atomic<std::uint64_t> version_{0};
    bool listedUnchanged_ = false;
};

class MusicTables {
public:
    MusicTables(EngineView& view, const platform::Clock& clock);
    MusicTables(const MusicTables&) = delete;
    MusicTables& operator=(const MusicTables&) = delete;

    TableMutex& Mutex() { return mutex_; }
    EngineView& View() { return view_; }
    const platform::Clock& Clock() const { return clock_; }

    // Where commands go; a command posted while none is set is lost.
    void SetSender(MessageQueue* sender) { sender_ = sender; }
    void SetLoader(MessageQueue* loader) { loader_ = loader; }
    void PostToSender(std::uint32_t id, int param);
    // False when the message was lost (no loader, or its queue is full).
    bool PostToLoader(std::uint32_t id, int param);
    // What the send thread plays from changed (a call's media started or ended): the
    // watcher republishes it. Called with Mutex() held.
    void SetMediaWatcher(std::function<void()> watcher) { mediaWatcher_ = std::move(watcher); }
    void MediaChanged() {
        if (mediaWatcher_) mediaWatcher_();
    }

    // One event log row with the current local time; the message is UTF-8, at most
    // 2 KiB once formatted.
    void EventLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void EventLogText(std::string_view message);
    // One event log row of one of Words() with its values, `end` (the "\n" some lines
    // carry) after it.
    void EventLine(WideView text, std::initializer_list<std::string_view> values = {}, std::string_view end = {});

    // --- Records (Mutex() held) ---
    SpeakerHeader& Header() { return header_; }
    const SpeakerHeader& Header() const { return header_; }
    SpeakerRecord& Speaker(int index) { return speakers_[static_cast<std::size_t>(index)]; }
    const SpeakerRecord& Speaker(int index) const { return speakers_[static_cast<std::size_t>(index)]; }
    std::span<SpeakerRecord, kSpeakerCount> Speakers() { return speakers_; }
    std::span<const SpeakerRecord, kSpeakerCount> Speakers() const { return speakers_; }
    GroupRecord& Group(int n) { return groups_[static_cast<std::size_t>(n)]; }
    const GroupRecord& Group(int n) const { return groups_[static_cast<std::size_t>(n)]; }
    ListRecord& List(int index) { return lists_.Lists[static_cast<std::size_t>(index)]; }
    const ListRecord& List(int index) const { return lists_.Lists[static_cast<std::size_t>(index)]; }
    std::span<ListRecord, kListCount> Lists() { return lists_.Lists; }
    std::span<const ListRecord, kListCount> Lists() const { return lists_.Lists; }
    // The settings the lists share.
    ListSettings& Settings() { return lists_.Settings; }
    const ListSettings& Settings() const { return lists_.Settings; }
    const EventWords& Words() const { return words_; }
    void SetWords(EventWords words) { words_ = std::move(words); }

    // --- Rows of the list pages (Mutex() held); see ListRows ---
    const ListRows& Rows() const { return rows_; }
    bool RowAppend(int list) { return rows_.Append(lists_, list); }
    bool RowRemove(int list) { return rows_.Remove(lists_, list); }
    bool RowMove(int list, int delta) { return rows_.Move(lists_, list, delta); }
    bool RowMoveToTab(int list, int tab) { return rows_.MoveToTab(lists_, list, tab); }
    bool RowReorder(int tab, const std::vector<int>& order) { return rows_.Reorder(lists_, tab, order); }

    // --- Speakers ---
    void DeviceTableInit();
    // The first unused record, initialised afresh (still unused); none when all are used.
    SpeakerRecord* DeviceAlloc();
    // For a new speaker's report: DeviceAlloc, or else the oldest record a report made
    // and nothing confirmed, dropped and initialised afresh; none when every used record
    // is confirmed.
    SpeakerRecord* DeviceAllocReclaiming();
    // The first used record whose field equals the non-empty text.
    SpeakerRecord* DeviceFindByZid(std::string_view zid);
    SpeakerRecord* DeviceFindByUri(std::string_view uri);
    SpeakerRecord* DeviceFindByUriUser(std::string_view user);
    // The used speaker whose account is `user` and whose live registration was made from
    // `source` (a speaker with a password), or whose live report came from its host (one
    // without); none when no speaker is so.
    SpeakerRecord* DeviceFindByAccountAt(std::string_view user, const Ipv4Address& source);
    // For an incoming INVITE: the speaker with that URI, or a new enabled one.
    SpeakerRecord* DeviceFindOrAddByUri(std::string_view uri);
    // The speaker of a response by its Call-ID header; `headers` is the response after its
    // status line.
    SpeakerRecord* DeviceFindByCallId(std::string_view headers);
    // Ends the call of the speaker whose Call-ID is `callId`; none when no speaker has it.
    SpeakerRecord* DeviceCallEnded(std::string_view callId);
    // Prepares the request record for a datagram from `source`.
    void DeviceRequestReset(RequestRecord& request, const Ipv4Address& source, std::string_view localContact);
    // Copies a status report into a speaker (and takes a new speaker into use).
    void DeviceRegister(const RequestRecord& request, SpeakerRecord& speaker);
    void DeviceCopyAddresses(const RequestRecord& request, SpeakerRecord& speaker);
    // The media answer: the RTP port (marks the speaker playing) and address.
    void DeviceSdpPort(std::string_view portText, SpeakerRecord& speaker);
    void DeviceSdpAddress(std::string_view sdpText, SpeakerRecord& speaker);
    void DeviceStartCall(SpeakerRecord& speaker);
    void DeviceStopCall(SpeakerRecord& speaker);
    // The speaker's sources; the main source's list index or kNoSource.
    int DeviceSelectSources(SpeakerRecord& speaker);
    // Starts the list bound to the speaker's new switch state (and with an exclusive
    // switch stops the other). While switch changes are held, the change is only noted.
    void DeviceSwitchTrigger(SpeakerRecord& speaker);
    // The start-up answers speakers before it reads the list files: a switch change
    // seen meanwhile is held, and applied (in the order seen) when the lists are there.
    void HoldSwitchChanges();
    void ApplyHeldSwitchChanges();
    // Sets the enable flag and keeps the enabled count in step.
    void DeviceSetEnable(SpeakerRecord& speaker, bool enable);
    // A new random RTP stream: sequence, timestamp, SSRC.
    void RtpStreamReset(SpeakerRecord& speaker);
    // Whether a datagram from `source` may change this speaker: a speaker with a
    // password only from the address of its live digest registration (`addressOnly`:
    // the port is not compared); one without a password, while its last report holds,
    // only from the host that report came from.
    bool DeviceTrustsSource(const SpeakerRecord& speaker, const Ipv4Address& source, bool addressOnly = false) const;
    // The online (or offline) line and the switch line of the event log.
    void DeviceOnlineLine(const SpeakerRecord& speaker);
    void DeviceSwitchLine(const SpeakerRecord& speaker);

    // --- Groups ---
    void GroupTableInit();
    GroupRecord* GroupGet(int n);
    int GroupMemberCount(int n) const;
    WideString GroupMemberCountText(int n) const;

    // --- Lists ---
    void ListTableInit();
    void ListRecordsInit();
    void ListInit(int index, PageKind kind);
    // Makes record `index` a new list at row `slot`.
    void ListNew(int index, int slot);
    ListRecord* ListFindByUuid(const Uuid& id);
    void ListEnable(ListRecord& list);
    void ListDisable(ListRecord& list);
    // A list ends by itself: enable cleared, its row refreshed, and for a quick list the
    // control panel told.
    void ListSwitchOff(ListRecord& list);
    void ListCopyCue(ListRecord& destination, const ListRecord& source);
    bool ListVoiceButtonStep(ListRecord& list);
    int ListLastSong(const ListRecord& list) const;
    int SongAppend(ListRecord& list, WideView path, bool enable, int error);
    bool SongSwap(int list, int a, int b);
    bool SongsCompact(ListRecord& list);
    WideString SongFolder(SongSlot& slot);
    void ListStopRequest(ListRecord& list);
    // Sets the default date window and time window (today, now).
    void ListDefaultDates(ListRecord& list);
    // The first unloaded record of the kind that no page shows, from the program-wide
    // cursor; the cursor moves behind it. -1 when every record of the kind is taken.
    int ListTakeFree(PageKind kind);
    enum class ListCreateFault { TooMany, NoneFree, NoRow };
    // Makes a free record of `kind` a new, disabled list at the end of its rows (on tab
    // `tab` for a playlist; unused for a quick list): its index, or -1 with `fault` set.
    int ListCreate(PageKind kind, int tab, ListCreateFault& fault);

    // Formatters of the list views.
    WideString ListStartDateText(ListRecord& list);
    WideString ListStartTimeText(ListRecord& list);
    WideString ListRepeatText(ListRecord& list);
    void SongElapsedText(ListRecord& list, int seconds, int slot);
    void SongCountdownText(ListRecord& list, int ticks, int slot);
    void SongNoteSet(WideView text, int slot, ListRecord& list);
    WideString ListRunLabel(ListRecord& list);
    std::uint32_t ListRowColour(const ListRecord& list) const;
    void RepeatDueTime(ListRecord& list);

    void ListRefreshRow(const ListRecord& list);
    void ListRefreshPage(const ListRecord& list);
    void GroupRefresh(int group) { view_.GroupChanged(group); }
    void ListRefreshSongRow(const ListRecord& list, int slot);

    // The volume range of the settings applied to a gain.
    void ApplyGain(GainRecord& gain, int volume) const;

private:
    void SpeakerReset(SpeakerRecord& speaker, int index);
    void SwitchApply(SpeakerRecord& speaker, bool open);
    LocalFileTime Now() const;

    SpeakerHeader header_;
    std::array<SpeakerRecord, kSpeakerCount> speakers_;
    std::array<GroupRecord, kGroupCount> groups_;
    ListTable lists_;
    ListRows rows_;
    EventWords words_;
    TableMutex mutex_;
    EngineView& view_;
    const platform::Clock& clock_;
    MessageQueue* sender_ = nullptr;
    MessageQueue* loader_ = nullptr;
    std::function<void()> mediaWatcher_;
    std::uint64_t provisionalMade_ = 0;
    // Per speaker: which switch states were seen while changes were held, and the last.
    bool switchesHeld_ = false;
    std::array<std::uint8_t, kSpeakerCount> heldSwitches_{};
};

// The text API's name of a play mode ("LOO" .. "BTN"), empty above 6.
WideString play_mode_short_name(int mode);
bool uuid_is_null(const Uuid& id);

// The tables are large; they live on the heap.
std::unique_ptr<MusicTables> MakeMusicTables(EngineView& view, const platform::Clock& clock);

}  // namespace sonvira
