/*
 * Accepts TCP connections for the text API and gives each one a single request and at most one
 * reply. Start binds the port and runs the library's accept loop on its own thread; there each
 * socket passes Admit (the address's share) and then Offer (a free worker), or is closed at once.
 * The worker runs Serve: ReadRequest, http_respond, SendAll, a short drain. Both the address count
 * and the worker slot are taken on the accepting thread and given back by the worker after the
 * socket is closed. Stop raises stopping_ first, since the read and send loops watch it.
 */
#include "sonvira/engine/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <deque>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/secret_box.h"
#include "platform/system_log.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/settings.h"

namespace sonvira {
namespace {

// The longest single poll. The read and send loops look at stopping_ between polls, so a stop is
// noticed after about 100 ms even when RxTimeout is far longer.
constexpr int kSliceMs = 100;
// The system log's category of failed logins (as the registrar's).
constexpr std::uint16_t kLoginCategory = 300;

std::int64_t NowMs() { return platform::DefaultClock().TickCountMs(); }

// Keeps the socket out of programs this process executes; an inherited copy would hold the port or
// the connection open after we close ours. The other descriptor flags are kept, and a failure is
// ignored.
void SetCloseOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// A result of -1 is outside the range both callers accept, so they turn it into their own default.
int SettingNumber(platform::IniFile& settings, std::string_view key, std::string_view defaultValue) {
    int value = -1;
    settings.Update([&](platform::IniDocument& doc) {
        bool added = false;
        value = ini_get_int(doc, "HTTP", key, defaultValue, -1, added);
        return added;
    });
    return value;
}

}  // namespace

// 0 is a valid setting: Start then binds whatever port the system picks. 65535 and -1 both give
// 8888.
int http_port_setting(platform::IniFile& settings) {
    const int port = SettingNumber(settings, "Port", "8888");
    return port < 0 || port > 65534 ? 8888 : port;
}

// A value out of range is replaced, not moved to the nearest limit: 1000 gives 15000, not 1500.
int http_rx_timeout_setting(platform::IniFile& settings) {
    const int timeout = SettingNumber(settings, "RxTimeout", "15000");
    return timeout < 1500 || timeout > 150000 ? 15000 : timeout;
}

// When a protected password cannot be read, the result is default credentials, whose Set() is
// false, so the server can still start.
HttpCredentials http_credentials_load(platform::IniFile& settings, std::string_view keyApplication,
                                      MusicTables& tables) {
    std::string user;
    std::string stored;
    settings.Update([&](platform::IniDocument& doc) {
        bool added = false;
        user = ini_get_string(doc, "HTTP", "AuthUser", "", 255, added);
        stored = ini_get_string(doc, "HTTP", "AuthPassword", "", 4096, added);
        return added;
    });
    std::string password;
    // Three cases: protected text is decoded, other text is taken as the password itself, and an
    // empty value leaves the password empty.
    if (platform::IsProtectedText(stored)) {
        platform::UnprotectedText clear = platform::UnprotectText(keyApplication, stored);
        if (!clear.Ok) {
            std::lock_guard lock(tables.Mutex());
            tables.EventLog("[HTTP] AuthPassword cannot be read: %s", clear.Error.c_str());
            return HttpCredentials();
        }
        password = std::move(clear.Text);
    } else if (!stored.empty()) {
        password = stored;
        // A failure here is only logged: the password typed in the file still counts for this run.
        try {
            settings.WriteString("HTTP", "AuthPassword", platform::ProtectText(keyApplication, password));
        } catch (const std::exception& e) {
            std::lock_guard lock(tables.Mutex());
            tables.EventLog("[HTTP] AuthPassword cannot be protected: %s", e.what());
        }
    }
    HttpCredentials credentials(user, password);
    // Only after the constructor has read the password. `stored` is wiped as well because a value
    // typed by hand leaves the same clear password in it.
    wipe_text(stored);
    wipe_text(password);
    return credentials;
}

// The hold is over at exactly HeldUntilMs. The failure count outlives it, so the next failure
// after a hold lengthens the following one instead of starting again.
bool AuthThrottle::Held(std::uint32_t address, std::int64_t nowMs) {
    std::lock_guard lock(lock_);
    const auto it = entries_.find(address);
    return it != entries_.end() && nowMs < it->second.HeldUntilMs;
}

// With the default options the first 5 failures cost nothing; the 6th holds the address for 1000
// ms, the 7th for 2000, the 10th for 16000, and from the 11th on (32000 cut to the limit) for
// 30000.
void AuthThrottle::Failed(std::uint32_t address, std::int64_t nowMs) {
    std::lock_guard lock(lock_);
    // Only a new address can make the table grow, so a known one never pushes another out.
    if (entries_.size() >= kMaxEntries && entries_.find(address) == entries_.end()) {
        // Forget the addresses no longer held; when all still are, the one idle longest.
        std::erase_if(entries_, [&](const auto& e) { return e.second.HeldUntilMs <= nowMs; });
        if (entries_.size() >= kMaxEntries) {
            auto oldest = entries_.begin();
            for (auto it = entries_.begin(); it != entries_.end(); ++it) {
                if (it->second.LastMs < oldest->second.LastMs) oldest = it;
            }
            entries_.erase(oldest);
        }
    }
    Entry& entry = entries_[address];
    // The cap keeps the count from overflowing. It also means that a FreeFailures of 1000 or more
    // would never lead to a hold.
    entry.Failures = std::min(entry.Failures + 1, 1000);
    entry.LastMs = nowMs;
    const int over = entry.Failures - freeFailures_;
    if (over <= 0) return;
    std::int64_t hold = firstHoldMs_;
    // Doubling stops once the limit is reached, so the hold cannot overflow however high the count
    // is.
    for (int i = 1; i < over && hold < longestHoldMs_; ++i) hold *= 2;
    entry.HeldUntilMs = nowMs + std::min<std::int64_t>(hold, longestHoldMs_);
}

// Dropping the entry gives the address its full number of free failures again.
void AuthThrottle::Succeeded(std::uint32_t address) {
    std::lock_guard lock(lock_);
    entries_.erase(address);
}

// The workers the connections run on. The library hands each accepted connection over
// on its accepting thread, where the listener admits it or closes it at once; an admitted
// one that finds no worker free is closed too, rather than wait in a queue with its
// socket open.
class HttpServer::ConnectionPool final : public httplib::TaskQueue {
public:
    // The threads start in the body, after all members are initialised, because Work uses the
    // mutex and the queue at once.
    explicit ConnectionPool(int workers) : free_(workers) {
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~ConnectionPool() override { shutdown(); }

    // Runs the library's task right here on the accepting thread, so process_and_close_socket
    // decides about one connection before the next is accepted.
    void enqueue(std::function<void()> fn) override { fn(); }

    // False when every worker has a connection (or the pool stops). A worker still
    // starting counts as free: its connection waits for it.
    bool Offer(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || free_ == 0) return false;
            // The worker is reserved now, not when it wakes. Otherwise several offers in a row
            // could count the same idle worker and leave a connection waiting in jobs_.
            --free_;
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
        return true;
    }

    // Jobs already accepted are still run before the workers end. A second call, such as the
    // destructor's, finds no threads and returns.
    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && threads_.empty()) return;
            stopping_ = true;
        }
        wake_.notify_all();
        // Joined without the mutex, which the workers need in order to finish.
        for (std::thread& t : threads_) {
            if (t.joinable()) t.join();
        }
        threads_.clear();
    }

private:
    void Work() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Checks the queue, not stopping_: a queued job owns an open socket and an address
            // count, and only running it gives them back.
            if (jobs_.empty()) return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
            // Only after the job has returned, so a worker counts as free once its socket is
            // closed and its address released.
            ++free_;
        }
    }

    // Guards jobs_, free_ and stopping_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    int free_;
    bool stopping_ = false;
};

// The library's listening socket and accept loop, and in front of the workers the
// admission of each accepted connection: its address's share and a free worker.
class HttpServer::Listener final : public httplib::Server {
public:
    explicit Listener(HttpServer& owner) : owner_(owner) {
        // SO_REUSEADDR only: a second server must not share the port (SO_REUSEPORT would).
        set_socket_options([](socket_t fd) {
            int yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            SetCloseOnExec(fd);
        });
        // The library calls this as its accept loop begins, so pool_ is set before the first
        // connection arrives.
        new_task_queue = [this] {
            pool_ = new ConnectionPool(owner_.options_.ConnectionLimit);
            return pool_;
        };
    }

    // The largest backlog the system allows.
    void WidenBacklog() { ::listen(svr_sock_, SOMAXCONN); }

protected:
    // On the accepting thread; the socket is closed here or by the worker that serves it.
    bool process_and_close_socket(socket_t sock) override {
        // An accepted socket does not take this flag over from the listening one.
        SetCloseOnExec(sock);
        sockaddr_in peer{};
        socklen_t peerLength = sizeof peer;
        // Fails when the client has already gone. Nothing has been counted yet, so there is
        // nothing to release.
        if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
            ::close(sock);
            return true;
        }
        // Stays in network byte order; it serves as a map key and as input to IpText. The IPv4
        // structure fits because Start binds an IPv4 address.
        const std::uint32_t address = peer.sin_addr.s_addr;
        if (!owner_.Admit(address)) {
            owner_.RefusedLine(sock, std::to_string(owner_.options_.AddressConnectionLimit) + " connections from " +
                                         IpText(address) + " are served already");
            ::close(sock);
            return true;
        }
        // `peer` is copied because the job outlives this call. The socket is closed before
        // Release, so the address's count never falls below its open sockets.
        const bool offered = pool_->Offer([this, sock, peer, address] {
            owner_.Serve(sock, peer);
            ::close(sock);
            owner_.Release(address);
        });
        if (offered) {
            owner_.Console("waiting for a connection, port %d\r\n", owner_.Port());
            return true;
        }
        // The refused job never runs, so the count taken by Admit and the socket have to be given
        // back here.
        owner_.Release(address);
        owner_.RefusedLine(sock, std::to_string(owner_.options_.ConnectionLimit) + " connections are served already");
        ::close(sock);
        return true;
    }

private:
    HttpServer& owner_;
    ConnectionPool* pool_ = nullptr;  // owned by the library's accept loop, which calls us
};

// throttle_ is built from options_, so options_ must stay declared before it.
HttpServer::HttpServer(MusicTables& tables, EngineView& view, std::string settingsFile, HttpServerOptions options)
    : tables_(tables),
      view_(view),
      settingsFile_(std::move(settingsFile)),
      options_(std::move(options)),
      throttle_(options_.FreeFailures, options_.FirstHoldMs, options_.LongestHoldMs),
      acceptThread_([this](ThreadControl&) {
          // Blocks on the accepting thread until the library's server is stopped.
          if (listener_) listener_->listen_after_bind();
      }) {}

HttpServer::~HttpServer() { Stop(); }

// Text beyond 511 characters is cut. vsnprintf returns the length it would have needed, for
// example 600, hence the limit on the view.
void HttpServer::Console(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) view_.ConsoleText(std::string_view(text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)));
}

// Works once per object: a later call binds nothing and only tells whether a port is bound now,
// which is false after a failed start or after Stop.
bool HttpServer::Start() {
    if (started_) return port_.load() != 0;
    started_ = true;
    platform::IniFile settings(settingsFile_);
    const int port = http_port_setting(settings);
    // Set before the accepting thread exists and not changed afterwards, so the workers read it
    // without a lock.
    credentials_ = http_credentials_load(settings, options_.KeyStoreApplication, tables_);
    view_.StatusBarText(2, "HTTP: " + std::to_string(port));
    listener_ = std::make_unique<Listener>(*this);
    int bound = 0;
    if (port == 0) {
        bound = listener_->bind_to_any_port("0.0.0.0");
    } else if (listener_->bind_to_port("0.0.0.0", port)) {
        bound = port;
    }
    // Covers both ways of binding: `bound` stays 0 when the fixed port fails, and the library
    // returns a negative number when it finds no port.
    if (bound <= 0) {
        Console("Error binding to socket, make sure nothing else is listening on this port %d\r\n", port);
        listener_.reset();
        return false;
    }
    listener_->WidenBacklog();
    // Before the thread starts, since the accepting thread prints Port() after each connection it
    // hands over.
    port_ = static_cast<std::uint16_t>(bound);
    Console("waiting for a connection, port %d\r\n", bound);
    acceptThread_.StartWorker();
    // The library's stop only acts once its loop runs.
    while (!listener_->is_running() && !acceptThread_.Finished()) platform::SleepMs(1);
    return true;
}

// The order matters: stopping_ makes busy workers give up, stop() ends the accept loop, which
// joins the workers, and only then may the listener they use be destroyed. A repeated call finds
// no listener and returns.
void HttpServer::Stop() {
    if (!listener_) return;
    stopping_ = true;
    listener_->stop();
    acceptThread_.StopWorker(5);
    listener_.reset();
    port_ = 0;
}

bool HttpServer::Admit(std::uint32_t address) {
    std::lock_guard lock(connectionsLock_);
    int& count = connections_[address];
    if (count >= options_.AddressConnectionLimit) {
        // With a limit of 0 the lookup above has just created this entry; without the erase each
        // refused address would leave one behind.
        if (count == 0) connections_.erase(address);
        return false;
    }
    ++count;
    return true;
}

// Runs on workers and on the accepting thread, hence the lock. Entries go at zero, so the map
// holds only addresses with connections being served.
void HttpServer::Release(std::uint32_t address) {
    std::lock_guard lock(connectionsLock_);
    const auto found = connections_.find(address);
    if (found != connections_.end() && --found->second <= 0) connections_.erase(found);
}

void HttpServer::RefusedLine(int socket, const std::string& reason) {
    // A client that keeps reconnecting must not flood the console as well.
    const std::int64_t now = NowMs();
    // Refusals at 5000, 5300, 5900 and 6100 ms print the first, count the next two and print the
    // fourth with "2 more". Zero means no line was printed yet. No lock is needed, as only the
    // accepting thread comes here.
    if (lastRefusedLineMs_ != 0 && now - lastRefusedLineMs_ < 1000) {
        ++refusedUntold_;
        return;
    }
    lastRefusedLineMs_ = now;
    if (refusedUntold_ > 0) {
        Console("[csock=%d] refused: %s (and %d more refused in the last second)\r\n", socket, reason.c_str(),
                refusedUntold_);
    } else {
        Console("[csock=%d] refused: %s\r\n", socket, reason.c_str());
    }
    refusedUntold_ = 0;
}

// True means there is something to answer, not that the header is complete: a client that ends its
// sending early, or a request that reaches RequestLimit, also gives true. The deadline covers the
// whole request, so sending a byte now and then does not extend it.
bool HttpServer::ReadRequest(int socket, int timeoutMs, std::string& request) {
    const std::int64_t start = NowMs();
    const std::int64_t deadline = start + timeoutMs;
    // A client that has sent nothing by then is holding the connection, not sending.
    const std::int64_t firstByteDeadline = start + std::min(timeoutMs, options_.FirstByteMs);
    char chunk[4096];
    int error = 0;
    bool timedOut = false;
    while (request.size() < options_.RequestLimit) {
        // Only what arrived last can complete the header's end.
        const std::size_t from = request.size() > 3 + sizeof chunk ? request.size() - 3 - sizeof chunk : 0;
        if (request.find("\r\n\r\n", from) != std::string::npos) break;
        // The first byte switches the limit from the first-byte time to the full one, by default
        // from 2000 to 15000 ms after the start.
        const std::int64_t left = (request.empty() ? firstByteDeadline : deadline) - NowMs();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{socket, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
        if (stopping_.load()) return false;
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        // Never asks for more than the limit leaves: with 65000 of 65536 bytes read, at most 536.
        const ssize_t n = ::recv(socket, chunk, std::min(sizeof chunk, options_.RequestLimit - request.size()), 0);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
    }
    if (error != 0 || (timedOut && request.empty())) {
        Console("[csock=%d] recv() error code=%d.\r\n", socket, error != 0 ? error : ETIMEDOUT);
        return false;
    }
    if (request.empty()) {
        Console("[csock=%d] recv() none data.\r\n", socket);
        return false;
    }
    Console("[csock=%d] recv() %d bytes.\r\n", socket, static_cast<int>(request.size()));
    // A request still incomplete at the time-out is dropped: the client is idle or slow.
    return !timedOut;
}

// One deadline for the whole reply, however many sends it takes. False may mean that part of it
// has already gone out.
bool HttpServer::SendAll(int socket, std::string_view data, int timeoutMs) {
    const std::int64_t deadline = NowMs() + timeoutMs;
    std::size_t sent = 0;
    while (sent < data.size()) {
        const std::int64_t left = deadline - NowMs();
        if (left <= 0 || stopping_.load()) return false;
        pollfd wait{socket, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
        // A slice without room and a failed poll are both tried again; the deadline ends the loop.
        if (ready <= 0) continue;
        // Without MSG_NOSIGNAL, a client that has closed its end would raise SIGPIPE, which by
        // default ends the process. It may take only part of the data, so `sent` moves on by what
        // was accepted.
        const ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Leaves the socket open on every path; the job that calls it closes it.
void HttpServer::Serve(int socket, const sockaddr_in& peer) {
    Console("accept from %s:%d, csock=%d\r\n", IpText(peer.sin_addr.s_addr).c_str(), ntohs(peer.sin_port), socket);
    int timeoutMs = 15000;
    {
        // Looked up for each connection, unlike the port and the credentials, which Start reads
        // once.
        platform::IniFile settings(settingsFile_);
        timeoutMs = http_rx_timeout_setting(settings);
    }
    Console("[csock=%d] === Handle client sock, wait rx %d ms ===\r\n", socket, timeoutMs);
    std::string request;
    if (ReadRequest(socket, timeoutMs, request)) {
        const std::uint32_t address = peer.sin_addr.s_addr;
        const HttpOutcome outcome = http_respond(tables_, credentials_, request, throttle_.Held(address, NowMs()), &replies_);
        if (outcome.LoginFailed) {
            // One line per checked failure (a held address's requests are not checked),
            // the address before the user name the client chose.
            platform::ReportSystemEvent(platform::EventLogType::Warning, kLoginCategory,
                                        "Failed HTTP login from " + IpText(address) + " port " +
                                            std::to_string(ntohs(peer.sin_port)) + " for user " +
                                            platform::QuotedForLog(outcome.User));
        }
        // Missing credentials count as a failure too, so a client that waits for the challenge
        // uses up one free failure until its login succeeds. An outcome with neither flag leaves
        // the throttle alone.
        if (outcome.AuthFailed) {
            throttle_.Failed(address, NowMs());
        } else if (outcome.Authorised) {
            throttle_.Succeeded(address);
        }
        // `outcome` shares ownership of the reply, so the text stays alive during a slow send even
        // if the cache lets go of it.
        if (outcome.Reply && SendAll(socket, *outcome.Reply, timeoutMs)) {
            Console("[csock=%d] send() %d bytes.\r\n", socket, static_cast<int>(outcome.Reply->size()));
        }
        // Our side ends first; what the client still sends (a body nobody reads) is taken
        // for a moment, so that closing does not reset the reply on its way.
        ::shutdown(socket, SHUT_WR);
        char drain[4096];
        // Bounded so that a client cannot keep the worker: at most 16 reads of 4096 bytes and
        // about 1.6 seconds, ending at the first quiet slice, end of stream or error.
        for (int i = 0; i < 16; ++i) {
            pollfd wait{socket, POLLIN, 0};
            if (::poll(&wait, 1, kSliceMs) <= 0 || ::recv(socket, drain, sizeof drain, 0) <= 0) break;
        }
    }
    Console("[csock=%d] === Close client sock ===\r\n", socket);
}

}  // namespace sonvira
