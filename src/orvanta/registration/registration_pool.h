// RegistrationPool: the registration sessions that answer the stations' REGISTERs and
// the PBX registration client, and the searches that hand a session out. A search marks
// the session it finds in the same step, under the seat pool's lock, as the seat searches
// do. The pool is a fixed array of atomic pointers filled before the signalling socket
// opens: a reader finds a session or null, never a half-made one. Beside it each session's
// dialog keeps the digest of its Call-ID, so the search for a REGISTER's dialog reads 100
// adjacent numbers and looks at a session only where its digest matches.
//
// Threads: the receive thread searches and dispatches; the window thread fills, stops and
// frees the pool; tests fill it too.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orvanta {

class CallRegisterSession;
class RegisterClient;
class ReportErrorThread;

class RegistrationPool {
public:
    static constexpr std::int32_t kSize = 100;
    // REGISTERs that wait behind a busy registration session, at most, when none is idle.
    static constexpr std::int32_t kMaxQueuedPerSession = 64;

    explicit RegistrationPool(std::mutex& searchLock);
    ~RegistrationPool();
    RegistrationPool(const RegistrationPool&) = delete;
    RegistrationPool& operator=(const RegistrationPool&) = delete;

    void SetErrorReport(ReportErrorThread* report) { ErrorReport = report; }
    // Each object is handed over complete (and started, when it is to run).
    void SetRegisterSession(std::int32_t index, std::unique_ptr<CallRegisterSession> session);
    void SetRegisterClient(std::unique_ptr<RegisterClient> client);
    CallRegisterSession* GetRegisterSession(std::int32_t index) const;
    RegisterClient* GetRegisterClient() const { return RegisterClientObject.load(); }

    // The creation: the next search starts at the first session.
    void ResetCursor() { RegisterCursor = 0; }
    // An idle session, marked REGISTING; -1 when none.
    std::int32_t FindIdleHandleForRegister();
    std::int32_t FindIndexByCallIDForRegister(const std::string& callId, const std::string& tag);
    // The session a new REGISTER waits at when none is idle: the one with the shortest
    // queue, -1 when every queue is full.
    std::int32_t FindQueueForRegister() const;
    bool IsRegisterClientDialog(const std::string& callId, const std::string& tag) const;
    // Sessions that are registering a station now (the status line).
    std::int32_t CountRegistering() const;

    // The shutdown, in its order: nobody finds a session any more; the sessions and the
    // client stop; they are freed.
    void Forget();
    void StopAll();
    void Free();

private:
    std::mutex& SearchLock;
    ReportErrorThread* ErrorReport = nullptr;
    std::int32_t RegisterCursor = 0;
    std::array<std::atomic<CallRegisterSession*>, kSize> RegisterPool{};
    // The digest of the Call-ID each session's dialog holds, 0 while it holds none;
    // written by the dialog itself.
    alignas(64) std::array<std::atomic<std::uint64_t>, kSize> DialogDigests{};
    std::vector<std::unique_ptr<CallRegisterSession>> RegisterSessions;
    std::atomic<RegisterClient*> RegisterClientObject{nullptr};
    std::unique_ptr<RegisterClient> RegisterClientOwner;
};

}  // namespace orvanta
