// RegistrarWorker: the threads that serve the registrar sessions. A session handed a
// REGISTER tells the worker it has work (SessionScheduler::Ready) instead of waking a
// thread of its own; one of the worker's threads takes it and handles its queue as far
// as it goes without the database (decoding, the 401s, the digest of a station already
// known, the answers made ready). The sessions a thread took that need the database are
// then handled inside one transaction and committed once, one thread's transaction at a
// time, and their answers let out after the commit by that thread (HeldAnswers) while
// the other threads go on with theirs. So a burst of REGISTERs costs few wakes, locks and
// commits, not one of each per REGISTER, and no 200 leaves before its row is committed:
// when the commit fails (a full disk), each 200 of the pass goes out as the 500 with
// Retry-After its session made for that case, so the station comes back later rather
// than repeating a request whose nonce is used up (which would earn it a 401).
//
// A session is in one thread's hands at a time (SessionThread::MarkScheduled): its
// records are handled in order.
//
// When the database is held by another thread, or the transaction cannot begin (the file
// is locked by another process, or read-only), the sessions of that pass are handled as
// they would be on their own: each stores through ConfigDatabase::RunShared and answers
// at once. Their waits for a file another process holds end at one moment for the whole
// pass (SharedBusyDeadline): served one after another, each waiting its own, the last of a
// burst would be answered seconds late.
//
// Threads: Ready from any thread; Stop from the owner; the rest on the worker's threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/registration/server_transactions.h"
#include "orvanta/registration/session_thread.h"
#include "orvanta/registration/session_values.h"
#include "platform/thread.h"

namespace orvanta {

class ConfigDatabase;

// The answers of the sessions handled in one transaction, held back until it has ended.
// Installed for the worker's thread only while that transaction is open.
class HeldAnswers {
public:
    // The holder of the calling thread, or null: answers go out at once.
    static HeldAnswers* Current();

    // Holds one answer: `text` once the transaction is committed, `ifNotCommitted` when
    // it is not (none: `text` either way, for an answer that claims nothing stored); sent
    // with `send` and then kept under `key` (when given) for the request's
    // retransmissions. `send` and `transactions` outlive the holder.
    void Add(const SipSendEvent* send, ServerTransactionCache* transactions,
             std::optional<ServerTransactionCache::RequestKey> key, std::string remoteIp,
             std::int32_t remotePort, AnswerText text, AnswerText ifNotCommitted = {});
    // Sends each answer in the form `committed` calls for. With `sendMany`, the answers
    // whose session can send go out through it in one batch.
    void Release(bool committed, const SipBatchSendEvent* sendMany = nullptr);
    bool Empty() const { return Answers.empty(); }

    // Makes `answers` the holder of this thread for its life.
    class Scope {
    public:
        explicit Scope(HeldAnswers& answers);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

private:
    struct Answer {
        const SipSendEvent* Send;
        ServerTransactionCache* Transactions;
        std::optional<ServerTransactionCache::RequestKey> Key;
        std::string RemoteIp;
        std::int32_t RemotePort;
        AnswerText Text;
        AnswerText IfNotCommitted;
    };
    std::vector<Answer> Answers;
};

// When the work of this thread that waits for a locked "Config.a" must give up, if a pass
// of the worker has set it.
class SharedBusyDeadline {
public:
    static std::optional<std::chrono::steady_clock::time_point> Current();

    // Sets `until` for this thread for its life.
    class Scope {
    public:
        explicit Scope(std::chrono::steady_clock::time_point until);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

class RegistrarWorker final : public platform::Thread, public SessionScheduler {
public:
    // Sessions handled in one transaction at most, so the database lock is never held
    // for long.
    static constexpr std::size_t kSessionsPerCommit = 64;
    // Threads that serve the sessions: while one holds the transaction, the other
    // decodes, challenges and sends. Measured on two and on eight cores, a third and a
    // fourth thread add no rate but a third more processor time per registration (wakes
    // and lock hand-offs between them).
    static constexpr int kThreads = 2;
    // Sessions waiting per awake thread before a sleeping one is woken.
    static constexpr std::size_t kWaitingPerAwake = 4;

    explicit RegistrarWorker(ConfigDatabase* database) : Database(database) {}
    ~RegistrarWorker() override;

    // Before Start: the sender that stands for every session's own when the answers of
    // a commit leave together (a burst's 200s in one system call).
    void SetOnSendMany(SipBatchSendEvent sendMany) { SendMany = std::move(sendMany); }

    void Ready(SessionThread& session) override;
    // Ends the loop and waits for it; sessions still listed are not handled.
    void Stop();

protected:
    void Execute() override;

private:
    class Helper final : public platform::Thread {
    public:
        explicit Helper(RegistrarWorker& owner) : Owner(owner) {}
        ~Helper() override { WaitFor(); }

    protected:
        void Execute() override { Owner.Run(); }

    private:
        RegistrarWorker& Owner;
    };

    // One serving thread's loop.
    void Run();
    // Waits for sessions with work and takes this thread's share of them into `taken`;
    // false once the worker stops.
    bool TakeWork(std::vector<SessionThread*>& taken);
    // Without waiting: takes up to `most` sessions with work into `taken`; false when none
    // waits.
    bool TakeMoreWork(std::vector<SessionThread*>& taken, std::size_t most);
    // Under Lock: moves the first `count` waiting sessions into `taken`.
    void TakeFirst(std::vector<SessionThread*>& taken, std::size_t count);
    // Under Lock: whether a sleeping thread is to be woken for the sessions waiting
    // (counted as woken when it is).
    bool ShouldWake();
    // Handles the taken sessions' queues until each is given back; what needs the
    // database goes through Commit, pass after pass.
    void Serve(std::vector<SessionThread*>& sessions);
    // Serves the sessions' queues as far as they go without the database; those that must
    // wait for it are added to `parked`.
    void ServePass(const std::vector<SessionThread*>& sessions, std::vector<SessionThread*>& parked);
    // Finishes the parked records of `sessions` in one transaction where it can, then
    // lets their answers out.
    // `turn`: CommitTurn, held.
    void Commit(const std::vector<SessionThread*>& sessions, std::unique_lock<std::mutex> turn);

    ConfigDatabase* Database;
    SipBatchSendEvent SendMany;
    std::mutex CommitTurn;  // one transaction at a time among the threads
    std::mutex Lock;
    std::condition_variable Posted;
    std::vector<SessionThread*> Waiting;  // sessions with work, in the order they said so
    int Sleepers = 0;                     // threads waiting on Posted
    int Wakes = 0;                        // of them, woken and not yet running
    std::vector<std::unique_ptr<Helper>> Helpers;
};

}  // namespace orvanta
