/*
 * Brings the whole music server up and down. The start loads the tables from their files, opens
 * the RTP and SIP sockets and hands the workers' queues to the tables. From then on datagrams on
 * the SIP socket are offered to the STUN client first and to the SIP agent second, while a status
 * thread refreshes the view and ends the calls of silent speakers. The workers share the tables,
 * whose mutex is taken in short blocks; the status texts have a lock of their own. Order matters:
 * a queue is set in the tables once its worker object exists and withdrawn after that worker has
 * stopped.
 */
#include "sonvira/engine/music_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/files.h"
#include "platform/socket_util.h"
#include "platform/system_log.h"
#include "sonvira/engine/base/commands.h"
#include "sonvira/engine/base/language.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/cfg_files.h"
#include "sonvira/engine/tables/registration_file.h"

namespace sonvira {
namespace {

// The receive asks for a few bytes more than the largest datagram the loop accepts: a result of
// 16376 to 16380 bytes is thereby known to be too long and is dropped, not parsed as if it were
// complete.
constexpr std::size_t kReceiveBuffer = 16384;
constexpr std::size_t kReceiveLimit = 16380;
constexpr long kLargestDatagram = 16375;

}  // namespace

std::string make_title_text() {
    return "Sonvira Music/Audio Server " + program_version_text() + " - (" + __DATE__ + ", " + __TIME__ + ")";
}

// Members are initialised in the order the header declares them: options_ is filled before paths_
// reads it, and the two worker threads come after the objects their loops use. Unset options get
// their defaults in the body, before the objects that take them are made.
MusicServer::MusicServer(EngineView& view, const platform::Clock& clock, ServerOptions options)
    : view_(view),
      clock_(clock),
      options_(std::move(options)),
      paths_(program_paths(options_.ProgramFolder, options_.ExecutableName)),
      tables_(MakeMusicTables(view, clock)),
      logs_(paths_, clock),
      nonces_(clock),
      sipReceiver_([this](ThreadControl& control) { SipReceiveLoop(control); }),
      statusThread_([this](ThreadControl& control) { StatusLoop(control); }) {
    if (!options_.LocalAddress) options_.LocalAddress = SystemLocalAddressFinder();
    if (!options_.Capture.DeviceNames) options_.Capture = SystemCaptureBackend();
    inputs_ = std::make_unique<AudioInputSlots>(options_.Capture, [](const std::string& text) { debug_trace("%s", text.c_str()); });
    rtp_ = std::make_unique<RtpEngine>(*tables_, *inputs_);
    songTest_ = std::make_unique<SongTestPlayer>(options_.SongTestOutput);
    program_folders_init(paths_);
    language_ = language_load(paths_);
    if (options_.ShippedLanguageFolder.empty()) options_.ShippedLanguageFolder = platform::ExecutableFolder() + "lang/";
    const std::string shipped = platform::WithTrailingSlash(options_.ShippedLanguageFolder) + language_.Name + ".ini";
    if (!platform::FileExists(language_.File) && platform::FileExists(shipped)) {
        std::string error;
        platform::CopyFileReplacing(shipped, language_.File, error);
    } else if (platform::FileExists(shipped)) {
        // A file of an earlier version takes the texts it lacks; what a site changed stays.
        const platform::IniDocument texts = platform::IniFile(shipped).Read();
        platform::IniFile(language_.File).Update([&](platform::IniDocument& doc) {
            bool added = false;
            for (const std::string& section : texts.ReadSections()) {
                for (const auto& [key, value] : texts.ReadSectionValues(section)) {
                    // WriteString stands left of the `||` so that it is called for each missing
                    // key; the other way round, the first text added would stop all further ones
                    // from being written.
                    if (!doc.ValueExists(section, key)) added = doc.WriteString(section, key, value) || added;
                }
            }
            return added;
        });
    }
    // The client is given the SIP socket here although SipStart opens it only later; that is why
    // NetworkServicesStart, which starts the client, comes at the end of Start.
    stunClient_ = std::make_unique<StunClient>(*tables_, logs_, sipSocket_, paths_.SettingsFile, options_.StunTiming);
    stunServer_ = std::make_unique<StunServer>(*tables_, paths_.SettingsFile);
    options_.Http.KeyStoreApplication = options_.KeyStoreApplication;
    httpServer_ = std::make_unique<HttpServer>(*tables_, view_, paths_.SettingsFile, options_.Http);
}

MusicServer::~MusicServer() { Stop(); }

// Called from the owner's thread and from workers. The last text of each part is kept, so an
// unchanged one costs the view nothing; the stored texts begin empty, so a first empty text is not
// passed on either. A part outside the array is ignored.
void MusicServer::StatusText(int part, const std::string& text) {
    if (part < 0 || part >= static_cast<int>(statusTexts_.size())) return;
    {
        std::lock_guard lock(statusLock_);
        std::string& last = statusTexts_[static_cast<std::size_t>(part)];
        if (last == text) return;
        last = text;
    }
    // Outside the lock, so a slow view does not hold up another thread that only wants to compare
    // its text.
    view_.StatusBarText(part, text);
}

// Works once per object: started_ is never reset, so a stopped server cannot be started again. The
// tables are filled in several locked blocks instead of one, because speakers are already served
// between them.
void MusicServer::Start() {
    if (started_) return;
    started_ = true;
    const platform::IniDocument settings = platform::IniFile(paths_.SettingsFile).Read();
    soxPath_ = sox_path_load(settings);
    logs_.LoadSwitches();
    {
        std::lock_guard lock(tables_->Mutex());
        MusicTables& tables = *tables_;
        tables.ListTableInit();
        tables.DeviceTableInit();
        // The realm is the server's own address; the HA1 of the passwords is made with it.
        std::string realm;
        local_ipv4_for_peer(realm, std::nullopt);
        tables.Header().Realm.Assign(realm == "0.0.0.0" ? "127.0.0.1" : realm);
        settings_load_main(settings, tables.Settings(), windowSettings_);
        // RtpStart and SipStart take their ports from the header filled here.
        settings_load_ports(settings, tables.Header());
        platform::IniFile settingsFile(paths_.SettingsFile);
        tables.Header().NewSpeakersPerAddress = new_speakers_per_address_setting(settingsFile);
        device_cfg_load(tables, paths_.DeviceFile, options_.KeyStoreApplication);
        // The speakers are answered before the capture devices are listed and the lists
        // read (the sound library probes every device of the machine, which takes a
        // second or more): a switch change meanwhile waits for its lists.
        tables.HoldSwitchChanges();
    }
    LoadLanguageTexts();
    {
        // The registrations of the copy that ran before a restart, before any speaker is
        // answered.
        std::lock_guard lock(tables_->Mutex());
        const int kept = registrations_restore(*tables_, paths_.RegistrationFile);
        if (kept > 0) tables_->EventLine(tables_->Words().RegistrationsKept, {std::to_string(kept)});
    }
    RtpStart();
    // Nothing plays before the lists below are loaded (the loader and the scheduler start
    // after them).
    SipStart();
    inputs_->Setup();
    {
        std::lock_guard lock(tables_->Mutex());
        MusicTables& tables = *tables_;
        // The lists look up their audio inputs through this finder, so inputs_->Setup() has to run
        // before they are loaded.
        const CaptureDeviceFinder findSlot = [this](const WideString& name) { return inputs_->FindSlot(name); };
        quicklist_cfg_load(tables, paths_.QuickListFile, findSlot);
        playlist_cfg_load(tables, paths_.PlaylistFile, findSlot);
        group_cfg_load(tables, paths_.GroupFile);
        // The counterpart of HoldSwitchChanges above: only now are the lists there that a held
        // change refers to.
        tables.ApplyHeldSwitchChanges();
    }
    SongCacheSettings cache;
    cache.SoxPath = soxPath_;
    cache.TempFolder = paths_.TempFolder;
    cache.TimeLimitMs = options_.SoxTimeLimitMs;
    loader_ = std::make_unique<SongLoader>(*tables_, *rtp_, cache);
    loader_->SetTester(songTest_.get());
    {
        std::lock_guard lock(tables_->Mutex());
        // Set before the loader thread starts and under the tables' lock, since the SIP threads
        // are already running and may use the tables at this moment.
        tables_->SetLoader(&loader_->Queue());
    }
    loader_->Start();
    // Made even when RunScheduler is off, because Schedule() hands out a reference to it; only its
    // thread is left out then.
    scheduler_ = std::make_unique<Scheduler>(*tables_, rtp_.get(), inputs_.get(),
                                             [this](int part, const std::string& text) { StatusText(part, text); });
    if (options_.RunScheduler) scheduler_->Start();
    statusThread_.StartWorker();
    NetworkServicesStart();
}

// The STUN client, the STUN server (when switched on) and the HTTP server.
void MusicServer::NetworkServicesStart() {
    stunClient_->Start();
    stunServer_->Enable();
    // A failed bind leaves the rest of the server running; the port is read from the settings file
    // again just to name it in the message.
    if (!httpServer_->Start()) {
        platform::IniFile settings(paths_.SettingsFile);
        StartFailure("HTTP port " + std::to_string(http_port_setting(settings)) + " (TCP) could not be bound", false);
    }
}

// The text is kept in either case, as StartFailures() must list every socket that failed; `said`
// only prevents a second report of the same failure.
void MusicServer::StartFailure(const std::string& failure, bool said) {
    startFailures_.push_back(failure);
    if (said) return;
    platform::WriteStandardErrorLine("Error: " + failure);
    platform::ReportSystemEvent(platform::EventLogType::Error, 0, failure);
}

void MusicServer::NetworkServicesStop() {
    httpServer_->Stop();
    stunServer_->Stop();
    stunClient_->Stop();
}

bool MusicServer::StunAnswer(std::span<const std::uint8_t> datagram, const Ipv4Address& source) {
    return stunClient_->OnAnswer(datagram, source);
}

// Opens the RTP socket and connects it with the tables and the STUN client. The engine is started
// even after a failed open, so the rest of the start-up needs no special case.
void MusicServer::RtpStart() {
    std::uint16_t port = 0;
    {
        std::lock_guard lock(tables_->Mutex());
        port = tables_->Header().RtpPort;
    }
    // The configured port is kept for the failure messages, while `port` is what gets recorded and
    // shown after Open.
    const std::uint16_t wanted = port;
    const RtpEngine::OpenResult opened = rtp_->Open(port);
    // Saved at once, because the calls that follow may overwrite errno before the failure text is
    // made.
    const int error = errno;
    if (opened == RtpEngine::OpenResult::BindFailed) {
        char text[128];
        format_into(text, sizeof text, "RTP can't be bound to %s:%d !! Please check RTP settings.", "INADDR_ANY", wanted);
        view_.ErrorBox("Error:", text);
    }
    if (opened != RtpEngine::OpenResult::Ok) {
        StartFailure("RTP port " + std::to_string(wanted) + ": " + std::strerror(error),
                     opened == RtpEngine::OpenResult::BindFailed);
    }
    {
        const EventWords& words = tables_->Words();
        tables_->EventLine(opened == RtpEngine::OpenResult::Ok ? words.RtpOpened : words.RtpNotOpened,
                           {std::to_string(rtp_->Fd()), std::to_string(port)}, "\n");
    }
    {
        std::lock_guard lock(tables_->Mutex());
        tables_->Header().RtpSocket = rtp_->Fd();
        if (opened == RtpEngine::OpenResult::Ok) tables_->Header().RtpPort = port;
        // Watcher and first Publish share one lock, so no change of the tables can slip in between
        // them and stay unpublished.
        tables_->SetMediaWatcher([this] { rtp_->Publish(*tables_); });
        rtp_->Publish(*tables_);
    }
    StatusText(4, "RTP: " + std::to_string(port));
    // The STUN client also asks from the RTP socket; its answers arrive there.
    rtp_->SetStunHandler([this](std::span<const std::uint8_t> datagram, const Ipv4Address& source) {
        StunAnswer(datagram, source);
    });
    // Last, so that the receive side finds its STUN handler in place from the first datagram on.
    rtp_->Start();
}

// Fills a fresh EventWords from the language file. Each lookup passes the word's present text as
// the fallback, so a missing key keeps the built-in wording. The file is read without the tables'
// lock; only the finished set is swapped in under it.
void MusicServer::LoadLanguageTexts() {
    EventWords words;
    LangSection switchSet(language_.File, "SwitchSet");
    words.Short = switchSet.GetText("short", words.Short);
    words.Open = switchSet.GetText("open", words.Open);
    words.Offline = switchSet.GetText("offline", words.Offline);
    words.Trigger = switchSet.GetText("trigger", words.Trigger);
    words.OnOff = switchSet.GetText("on_off", words.OnOff);
    LangSection events(language_.File, "DeviceEvent");
    words.OnlineWord = events.GetText("online", words.OnlineWord);
    words.OfflineWord = events.GetText("offline", words.OfflineWord);
    words.SwitchWord = events.GetText("switch", words.SwitchWord);
    LangSection lines(language_.File, "EventLine");
    // Each entry pairs a key with the address of the word it replaces. The first one spells out
    // std::pair, which gives the list its element type; the others can then be plain braces. A new
    // event text needs an entry here or it stays untranslated.
    for (auto [key, text] : {std::pair{"RtpOpened", &words.RtpOpened}, {"RtpNotOpened", &words.RtpNotOpened},
                             {"SipNoSocket", &words.SipNoSocket}, {"SipNotOpened", &words.SipNotOpened},
                             {"FirstDelay", &words.FirstDelay}, {"SongLoading", &words.SongLoading},
                             {"SongPlaying", &words.SongPlaying}, {"SongNotConverted", &words.SongNotConverted},
                             {"SongNotRead", &words.SongNotRead}, {"StunDisabled", &words.StunDisabled},
                             {"StunNotOpened", &words.StunNotOpened}, {"StunOpened", &words.StunOpened},
                             {"StunAlternateOpened", &words.StunAlternateOpened}, {"StunStarted", &words.StunStarted},
                             {"RegistrationsKept", &words.RegistrationsKept}}) {
        *text = lines.GetText(key, *text);
    }
    std::lock_guard lock(tables_->Mutex());
    tables_->SetWords(std::move(words));
}

// Opens the SIP socket, then builds the agent and the sender on it. A failed open is reported and
// the start-up goes on without the receive thread, so the tables still get a sender queue to post
// to.
void MusicServer::SipStart() {
    std::uint16_t port = 0;
    {
        std::lock_guard lock(tables_->Mutex());
        port = tables_->Header().SipPort;
    }
    const std::uint16_t wanted = port;
    const SipSocket::OpenResult opened = sipSocket_.Open(port);
    // As with RTP, errno has to be read before anything else runs.
    const int error = errno;
    if (opened != SipSocket::OpenResult::Ok) {
        StartFailure("SIP port " + std::to_string(wanted) + ": " + std::strerror(error),
                     opened == SipSocket::OpenResult::BindFailed);
    }
    if (opened == SipSocket::OpenResult::SocketFailed) {
        tables_->EventLine(tables_->Words().SipNoSocket, {}, " \n");
    } else if (opened == SipSocket::OpenResult::BindFailed) {
        tables_->EventLine(tables_->Words().SipNotOpened, {std::to_string(wanted)}, " \n");
        char text[128];
        format_into(text, sizeof text, "SIP can't be bound to %s:%d !! Please check SIP port.", "INADDR_ANY", wanted);
        view_.ErrorBox("Error:", text);
    }
    {
        std::lock_guard lock(tables_->Mutex());
        tables_->Header().SipSocket = sipSocket_.Fd();
        if (opened == SipSocket::OpenResult::Ok) tables_->Header().SipPort = port;
    }
    StatusText(3, "SIP: " + std::to_string(opened == SipSocket::OpenResult::Ok ? port : wanted));
    // Where the speakers must register, also for a server run without its window.
    if (opened == SipSocket::OpenResult::Ok) platform::WriteStandardErrorLine("SIP signalling on UDP port " + std::to_string(port));
    // The receive loop uses agent_ without a check, so it must exist before sipReceiver_ starts
    // below.
    agent_ = std::make_unique<SipAgent>(*tables_, logs_, sipSocket_, nonces_, options_.LocalAddress);
    sender_ = std::make_unique<SipSender>(*tables_, logs_, sipSocket_, options_.LocalAddress);
    {
        std::lock_guard lock(tables_->Mutex());
        tables_->SetSender(&sender_->Queue());
    }
    // Without a socket a receive thread would only spin on failing calls.
    if (opened == SipSocket::OpenResult::Ok) sipReceiver_.StartWorker();
    sender_->Start();
}

// Takes one datagram at a time and handles it on this thread, so the next one waits until the
// agent has finished. The buffer is reused, and the agent sees only a view of it that lasts for
// the call.
void MusicServer::SipReceiveLoop(ThreadControl& control) {
    std::vector<std::uint8_t> buffer(kReceiveBuffer);
    while (!control.Stop.load()) {
        platform::DatagramSource from;
        const long n = platform::ReceiveDatagram(sipSocket_.Fd(), buffer.data(), kReceiveLimit, from);
        // Looked at again after the blocking receive: what woke the thread may be the datagram
        // SipReceiveStop sent, which is not to be handled.
        if (control.Stop.load()) break;
        if (n < 1 || n > kLargestDatagram) continue;
        const Ipv4Address source{from.Address, from.Port};
        // The STUN client asks from this same socket, so its answers arrive among the SIP messages
        // and must be taken out before the agent parses them.
        if (StunAnswer(std::span(buffer.data(), static_cast<std::size_t>(n)), source)) continue;
        agent_->Receive(std::string_view(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n)),
                        source);
    }
}

// Gives the worker two ways out of a blocking receive: an empty datagram to the server's own port
// over loopback, and shutting down the receiving side of the socket.
void MusicServer::SipReceiveStop() {
    Ipv4Address self;
    self.Ip = htonl(INADDR_LOOPBACK);
    self.Port = sipSocket_.Port();
    sipReceiver_.StopWorker(
        3,
        [&] {
            // Port 0 means the socket was never opened, so there is nothing to send to.
            if (self.Port == 0) return;
            sipSocket_.SendDatagram(self, {});
            logs_.SipSent(self, {});
        },
        [&] { sipSocket_.ShutdownReceive(); });
}

// Spreads the periodic work over ten ticks of 100 ms, so each phase comes round about once a
// second and no tick carries all of it. Phases 6 and 8 are idle. Stop is looked at after each
// tick, so a shutdown waits for one sleep and one phase at most.
void MusicServer::StatusLoop(ThreadControl& control) {
    int phase = 0;
    while (true) {
        platform::SleepMs(100);
        switch (phase) {
            case 0: {
                const platform::LocalDateTime t = clock_.LocalNow();
                char text[64];
                format_into(text, sizeof text, "%04u/%02u/%02u %02u:%02u:%02u", static_cast<unsigned>(t.year),
                            static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
                            static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
                StatusText(0, text);
                break;
            }
            case 1: logs_.RotateSwitch(); break;
            case 2: StatusRtpWatch(); break;
            case 3: logs_.TrafficCountersShow(*tables_); break;
            // Two phases five ticks apart, so the play positions move about every half second.
            case 4:
            case 9: view_.RefreshPlayPositions(); break;
            case 5: {
                int enabled = 0;
                {
                    // Only the number is copied under the lock; text and view call follow after it
                    // is released.
                    std::lock_guard lock(tables_->Mutex());
                    enabled = tables_->Header().EnabledCount;
                }
                StatusText(1, "VD: " + std::to_string(enabled) + "/" + std::to_string(kSpeakerCount));
                break;
            }
            case 7: view_.RefreshPlaylistMarker(); break;
            default: break;
        }
        phase = (phase + 1) % 10;
        if (control.Stop.load()) break;
    }
}

// Called once per round of StatusLoop, so MissedRtp counts seconds. RtpSeen is used up here: a
// pass that finds it set clears it and puts the count back to 0. With no RTP at all the count
// reads 1 to 8 on the first eight passes, and the ninth makes it 9 and posts the BYE.
void MusicServer::StatusRtpWatch() {
    std::lock_guard lock(tables_->Mutex());
    for (SpeakerRecord& speaker : tables_->Speakers()) {
        if (!speaker.Used || !speaker.Call.Playing) continue;
        if (speaker.Call.RtpSeen) {
            speaker.Call.RtpSeen = false;
            speaker.Call.MissedRtp = 0;
            continue;
        }
        // A speaker that sends nothing back for more than 8 s has gone: end its call,
        // again every second until it has ended.
        if (++speaker.Call.MissedRtp > 8) tables_->PostToSender(kSendBye, speaker.Index);
    }
}

// Has to come before Stop, which ends the sender thread that works off these posts. Blocks its
// caller for about 300 ms, and does nothing when Start never made a sender.
void MusicServer::ConfirmedExit() {
    if (!sender_) return;
    for (int i = 0; i < 3; ++i) {
        sender_->Queue().Post(kSendByeAll, 0);
        platform::SleepMs(100);
    }
}

// Only checks and queues; the loader does the conversion later, so true means the order was
// accepted, not that sound is playing. The path is checked under the lock, which is released
// before posting.
bool MusicServer::TestSong(int list, int slot) {
    if (list < 0 || list >= kListCount || slot < 0 || slot >= kSongSlotCount || !loader_ || stopped_) return false;
    {
        std::lock_guard lock(tables_->Mutex());
        const SongSlot& song = tables_->List(list).Songs[static_cast<std::size_t>(slot)];
        if (!song.Used || !song_path_acceptable(wide_to_utf8(song.Path))) return false;
    }
    // List and slot travel as one number: list 2, slot 3 becomes 2 * kSongSlotCount + 3. The range
    // checks above keep the number unambiguous.
    return loader_->Queue().Post(kTestSong, static_cast<std::uint32_t>(list * kSongSlotCount + slot));
}

// Takes the workers down so that none still running depends on one already gone. The destructor
// calls it too, so a second call returns at once, and a server never started writes no files.
void MusicServer::Stop() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    NetworkServicesStop();
    statusThread_.StopWorker(5);
    if (scheduler_) scheduler_->Stop();
    if (loader_) loader_->Stop();
    {
        std::lock_guard lock(tables_->Mutex());
        // The queue belongs to the loader, so the tables must let go of it before other threads
        // can post again.
        tables_->SetLoader(nullptr);
    }
    // After the loader, which hands the test player its songs.
    songTest_->Stop();
    if (sender_) sender_->StopSender();
    {
        std::lock_guard lock(tables_->Mutex());
        tables_->SetSender(nullptr);
    }
    // Must be over before the registrations are saved, since received messages could otherwise
    // still change them.
    SipReceiveStop();
    {
        // No speaker changes them any more: the next start takes them over.
        std::lock_guard lock(tables_->Mutex());
        if (!registrations_save(*tables_, paths_.RegistrationFile)) {
            tables_->EventLog("%s cannot be written: the speakers are offline after the next start until they report",
                              paths_.RegistrationFile.c_str());
        }
    }
    rtp_->Stop();
    {
        std::lock_guard lock(tables_->Mutex());
        // The watcher calls into rtp_, so it is removed once the engine has stopped.
        tables_->SetMediaWatcher({});
    }
    inputs_->CloseAll();
    {
        std::lock_guard lock(tables_->Mutex());
        platform::IniFile settings(paths_.SettingsFile);
        settings_save(settings, tables_->Settings(), windowSettings_);
        settings_save_ports(settings, tables_->Header());
    }
    language_save(paths_, language_);
}

}  // namespace sonvira
