// MusicServer: the music server without its windows. It starts every table, file,
// socket and worker thread in the program's order and stops them in the reverse order:
// the settings and folders, the log switches, the tables and their files, the language
// texts, the SIP socket with its receive and sender threads, and the status thread that
// refreshes the status bar and the pages. The windows (or a headless run) own one and
// see it through the EngineView they give it.
//
// Threads: the constructor, Start, ConfirmedExit and Stop run on the owner's thread
// (the window thread); everything else runs on the workers it starts.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sonvira/engine/base/engine_view.h"
#include "sonvira/engine/base/worker_thread.h"
#include "sonvira/engine/http/http_server.h"
#include "sonvira/engine/media/audio_input.h"
#include "sonvira/engine/media/rtp_engine.h"
#include "sonvira/engine/sip/digest_nonce.h"
#include "sonvira/engine/sip/sip_agent.h"
#include "sonvira/engine/sip/sip_sender.h"
#include "sonvira/engine/sip/sip_socket.h"
#include "sonvira/engine/sip/traffic_log.h"
#include "sonvira/engine/songs/scheduler.h"
#include "sonvira/engine/songs/song_loader.h"
#include "sonvira/engine/songs/song_test.h"
#include "sonvira/engine/stun/stun_client.h"
#include "sonvira/engine/stun/stun_server.h"
#include "sonvira/engine/tables/music_tables.h"
#include "sonvira/engine/tables/settings.h"

namespace sonvira {

struct ServerOptions {
    std::string ProgramFolder;              // ends with '/'
    std::string ExecutableName = "sonvira";  // names the settings file
    std::string KeyStoreApplication = "sonvira";
    // The PC's own address toward a peer; default: its network interfaces.
    LocalAddressFinder LocalAddress;
    // Where the shipped language files are; a program folder without its language file
    // gets a copy. Default: "lang/" beside the executable.
    std::string ShippedLanguageFolder;
    // The HTTP server's bounds and the STUN client's pauses.
    HttpServerOptions Http;
    StunClientTiming StunTiming;
    // The capture devices; default: the sound library's.
    CaptureBackend Capture;
    // Each sox conversion may take this long.
    std::int64_t SoxTimeLimitMs = 60000;
    // Off only where a test places and ends the calls itself.
    bool RunScheduler = true;
    // The sound output "test this song" plays on; default: the sound library's.
    SongTestPlayer::OutputOpener SongTestOutput;
};

// "Sonvira Music/Audio Server <version> - (<build date>, <build time>)".
std::string make_title_text();

class MusicServer {
public:
    MusicServer(EngineView& view, const platform::Clock& clock, ServerOptions options);
    ~MusicServer();
    MusicServer(const MusicServer&) = delete;
    MusicServer& operator=(const MusicServer&) = delete;

    // The start-up; a step that fails reports itself and the next one runs.
    void Start();
    // The exit was confirmed: every speaker in a call gets its BYE (three times, 100 ms apart).
    void ConfirmedExit();
    // The shutdown, in the reverse order; saves the settings and the language choice.
    void Stop();

    MusicTables& Tables() { return *tables_; }
    const ProgramPaths& Paths() const { return paths_; }
    const LanguageChoice& Language() const { return language_; }
    const std::string& SoxPath() const { return soxPath_; }
    // The window settings the settings dialog edits, and the language of the next start
    // (both written at the end of the program).
    WindowSettings& Window() { return windowSettings_; }
    void SetNextLanguage(int index) { language_.Index = index == 1 ? 1 : 0; }
    TrafficLogs& Logs() { return logs_; }
    // The bound SIP port (0 when the socket could not be opened).
    std::uint16_t SipPort() const { return sipSocket_.Port(); }
    bool SipOpen() const { return sipSocket_.Fd() >= 0; }
    RtpEngine& Rtp() { return *rtp_; }
    AudioInputSlots& AudioInputs() { return *inputs_; }
    Scheduler& Schedule() { return *scheduler_; }
    // "Test this song": song `slot` of list `list` converted by the song loader and played
    // on this machine's sound output. False when the slot holds no song file the loader
    // may convert, or the loader does not run.
    bool TestSong(int list, int slot);
    SongTestPlayer& SongTester() { return *songTest_; }

    // Writes a status bar part when its text changed.
    void StatusText(int part, const std::string& text);

    // What the start-up could not open of the sockets the server cannot work without
    // (SIP, RTP, HTTP), one text each ("SIP port 6060: Address already in use"); empty
    // when all are open. Each was said on standard error and in the system log.
    const std::vector<std::string>& StartFailures() const { return startFailures_; }

    // The HTTP server's and the STUN server's bound ports (0 when not listening).
    std::uint16_t HttpPort() const { return httpServer_->Port(); }
    std::uint16_t StunPort() const { return stunServer_->Port(); }
    // For the RTP receive thread: hands a datagram that may answer the STUN client to it;
    // true when it did.
    bool StunAnswer(std::span<const std::uint8_t> datagram, const Ipv4Address& source);

private:
    void LoadLanguageTexts();
    void RtpStart();
    void SipStart();
    void SipReceiveLoop(ThreadControl& control);
    void SipReceiveStop();
    void StatusLoop(ThreadControl& control);
    void NetworkServicesStart();
    void NetworkServicesStop();
    void StatusRtpWatch();
    // Keeps a socket the start-up could not open; `said` is false when the view has not
    // already written it to standard error and the system log.
    void StartFailure(const std::string& failure, bool said);

    EngineView& view_;
    const platform::Clock& clock_;
    ServerOptions options_;
    ProgramPaths paths_;
    LanguageChoice language_;
    WindowSettings windowSettings_;
    std::string soxPath_;
    std::unique_ptr<MusicTables> tables_;
    std::unique_ptr<AudioInputSlots> inputs_;
    std::unique_ptr<RtpEngine> rtp_;
    std::unique_ptr<SongLoader> loader_;
    std::unique_ptr<SongTestPlayer> songTest_;
    std::unique_ptr<Scheduler> scheduler_;
    TrafficLogs logs_;
    DigestNonces nonces_;
    SipSocket sipSocket_;
    std::unique_ptr<SipAgent> agent_;
    std::unique_ptr<SipSender> sender_;
    // The STUN client and server and the HTTP server: made with the server, started at the
    // end of the start-up and stopped first.
    std::unique_ptr<StunClient> stunClient_;
    std::unique_ptr<StunServer> stunServer_;
    std::unique_ptr<HttpServer> httpServer_;
    WorkerThread sipReceiver_;
    WorkerThread statusThread_;
    std::mutex statusLock_;
    std::array<std::string, 7> statusTexts_;
    std::vector<std::string> startFailures_;
    bool started_ = false;
    bool stopped_ = false;
};

}  // namespace sonvira
