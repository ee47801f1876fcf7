// The HTTP server of the text API: the [HTTP] settings, the listening socket and its
// accepting thread (the HTTP library's), and the connections, each served on a thread
// of a fixed set: one request read until its header ends, at most one reply, then the
// connection is closed.
//
// What bounds a connection: a fixed number run at once, and fewer from one address (a
// further one is closed as soon as it is accepted, without taking a worker); a
// connection that sends nothing within a short first-byte time is closed, and a request
// must be complete within RxTimeout and is read up to a size limit; reply buffers exist
// only once a request was read; an address whose credentials failed several times in a
// row is answered 401 unchecked for a while that doubles with each further failure. So
// one client holding idle connections cannot starve the others.
//
// Threads: Start and Stop on the owner's thread; the library's accepting thread admits
// or closes each connection; the workers serve them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include <netinet/in.h>

#include "platform/ini_file.h"
#include "sonvira/engine/base/engine_view.h"
#include "sonvira/engine/base/worker_thread.h"
#include "sonvira/engine/http/api_reply.h"
#include "sonvira/engine/http/http_request.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

struct HttpServerOptions {
    // Connections served at once, and from one address.
    int ConnectionLimit = 64;
    int AddressConnectionLimit = 8;
    // A connection that sends nothing for this long is closed (RxTimeout when shorter).
    int FirstByteMs = 2000;
    // The most of a request that is read.
    std::size_t RequestLimit = 64 * 1024;
    // Failed authorisations from one address before it is held, and the first hold.
    int FreeFailures = 5;
    int FirstHoldMs = 1000;
    int LongestHoldMs = 30000;
    std::string KeyStoreApplication = "sonvira";
};

// [HTTP] Port: 8888 unless 0..65534.
int http_port_setting(platform::IniFile& settings);
// [HTTP] RxTimeout in ms: 15000 unless 1500..150000.
int http_rx_timeout_setting(platform::IniFile& settings);
// [HTTP] AuthUser and AuthPassword. The password is kept protected with the key store; a
// clear value (typed into the file by hand) is accepted and written back protected.
HttpCredentials http_credentials_load(platform::IniFile& settings, std::string_view keyApplication,
                                      MusicTables& tables);

// Failed authorisations by address.
class AuthThrottle {
public:
    AuthThrottle(int freeFailures, int firstHoldMs, int longestHoldMs)
        : freeFailures_(freeFailures), firstHoldMs_(firstHoldMs), longestHoldMs_(longestHoldMs) {}
    // Whether requests from the address are answered 401 without looking at them.
    bool Held(std::uint32_t address, std::int64_t nowMs);
    void Failed(std::uint32_t address, std::int64_t nowMs);
    void Succeeded(std::uint32_t address);

private:
    struct Entry {
        int Failures = 0;
        std::int64_t LastMs = 0;
        std::int64_t HeldUntilMs = 0;
    };
    static constexpr std::size_t kMaxEntries = 4096;

    std::mutex lock_;
    std::unordered_map<std::uint32_t, Entry> entries_;
    int freeFailures_;
    int firstHoldMs_;
    int longestHoldMs_;
};

class HttpServer {
public:
    HttpServer(MusicTables& tables, EngineView& view, std::string settingsFile, HttpServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Reads the settings, shows "HTTP: <port>" in the status bar, binds every local
    // address and starts accepting. False when the port could not be bound.
    bool Start();
    void Stop();
    // The bound port (0 before Start or when binding failed).
    std::uint16_t Port() const { return port_.load(); }

private:
    class Listener;
    class ConnectionPool;

    // On the accepting thread: whether a connection from the address may be served; a
    // yes counts it until Release.
    bool Admit(std::uint32_t address);
    void Release(std::uint32_t address);
    // On the accepting thread: a refused connection's console line, at most one a second.
    void RefusedLine(int socket, const std::string& reason);
    void Serve(int socket, const sockaddr_in& peer);
    bool ReadRequest(int socket, int timeoutMs, std::string& request);
    bool SendAll(int socket, std::string_view data, int timeoutMs);
    void Console(const char* format, ...) __attribute__((format(printf, 2, 3)));

    MusicTables& tables_;
    EngineView& view_;
    std::string settingsFile_;
    HttpServerOptions options_;
    HttpCredentials credentials_;
    AuthThrottle throttle_;
    ApiReplyCache replies_;
    std::mutex connectionsLock_;
    std::unordered_map<std::uint32_t, int> connections_;
    std::int64_t lastRefusedLineMs_ = 0;
    int refusedUntold_ = 0;
    std::unique_ptr<Listener> listener_;
    WorkerThread acceptThread_;
    std::atomic<std::uint16_t> port_{0};
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

}  // namespace sonvira
