#include "orvanta/registration/registrar_worker.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/server_transactions.h"
#include "orvanta/store/database.h"

namespace orvanta {
namespace {

thread_local HeldAnswers* t_heldAnswers = nullptr;
thread_local std::optional<std::chrono::steady_clock::time_point> t_busyDeadline;

}  // namespace

HeldAnswers* HeldAnswers::Current() { return t_heldAnswers; }

HeldAnswers::Scope::Scope(HeldAnswers& answers) { t_heldAnswers = &answers; }

HeldAnswers::Scope::~Scope() { t_heldAnswers = nullptr; }

std::optional<std::chrono::steady_clock::time_point> SharedBusyDeadline::Current() { return t_busyDeadline; }

SharedBusyDeadline::Scope::Scope(std::chrono::steady_clock::time_point until) { t_busyDeadline = until; }

SharedBusyDeadline::Scope::~Scope() { t_busyDeadline.reset(); }

void HeldAnswers::Add(const SipSendEvent* send, ServerTransactionCache* transactions,
                      std::optional<ServerTransactionCache::RequestKey> key, std::string remoteIp,
                      std::int32_t remotePort, AnswerText text, AnswerText ifNotCommitted) {
    Answers.push_back(Answer{.Send = send,
                             .Transactions = transactions,
                             .Key = key,
                             .RemoteIp = std::move(remoteIp),
                             .RemotePort = remotePort,
                             .Text = std::move(text),
                             .IfNotCommitted = std::move(ifNotCommitted)});
}

void HeldAnswers::Release(bool committed, const SipBatchSendEvent* sendMany) {
    if (!committed) {
        for (Answer& answer : Answers) {
            if (!answer.IfNotCommitted.Empty()) answer.Text = std::move(answer.IfNotCommitted);
        }
    }
    const bool batched = sendMany != nullptr && *sendMany;
    if (batched) {
        std::vector<OutgoingSip> batch;
        batch.reserve(Answers.size());
        for (const Answer& answer : Answers) {
            if (answer.Send != nullptr && *answer.Send) {
                batch.push_back({answer.RemoteIp, answer.Text.Text(), answer.RemotePort});
            }
        }
        if (!batch.empty()) (*sendMany)(batch);
    }
    for (Answer& answer : Answers) {
        if (!batched && answer.Send != nullptr && *answer.Send) {
            (*answer.Send)(answer.RemoteIp, answer.Text, answer.RemotePort);
        }
        // The memory shares the text sent: no copy.
        if (answer.Transactions != nullptr && answer.Key) {
            answer.Transactions->Answer(*answer.Key, std::move(answer.Text));
        }
    }
    Answers.clear();
}

RegistrarWorker::~RegistrarWorker() { Stop(); }

void RegistrarWorker::Ready(SessionThread& session) {
    bool wake = false;
    {
        std::lock_guard lock(Lock);
        Waiting.push_back(&session);
        wake = ShouldWake();
    }
    if (wake) Posted.notify_one();
}

void RegistrarWorker::Stop() {
    {
        std::lock_guard lock(Lock);
        Terminate();
    }
    Posted.notify_all();
    if (Started()) WaitFor();
}

void RegistrarWorker::Execute() {
    for (int i = 1; i < kThreads; ++i) {
        Helpers.push_back(std::make_unique<Helper>(*this));
        Helpers.back()->Start();
    }
    Run();
    Helpers.clear();  // each waits for its thread
    // Sessions left unserved can be handed to a scheduler again.
    std::lock_guard lock(Lock);
    for (SessionThread* session : Waiting) session->Unschedule();
    Waiting.clear();
}

bool RegistrarWorker::ShouldWake() {
    const int asleep = Sleepers - Wakes;
    if (Waiting.empty() || asleep == 0) return false;
    // A busy thread finds the work when it looks again: another is woken only when none
    // is awake, or more waits than the awake ones take in a look. A wake for each
    // REGISTER would cost more than the work it shares.
    const int awake = kThreads - asleep;
    if (awake > 0 && Waiting.size() < kWaitingPerAwake * static_cast<std::size_t>(awake)) return false;
    ++Wakes;
    return true;
}

bool RegistrarWorker::TakeWork(std::vector<SessionThread*>& taken) {
    std::unique_lock lock(Lock);
    while (Waiting.empty() && !Terminated()) {
        ++Sleepers;
        Posted.wait(lock);
        --Sleepers;
        if (Wakes > 0) --Wakes;
    }
    if (Terminated()) return false;
    // A share for each thread, so a burst is spread over them; the rest may wake another.
    const std::size_t share =
        std::min({Waiting.size(), kSessionsPerCommit,
                  std::max(kWaitingPerAwake, (Waiting.size() + kThreads - 1) / kThreads)});
    TakeFirst(taken, share);
    const bool wake = ShouldWake();
    lock.unlock();
    if (wake) Posted.notify_one();
    return true;
}

bool RegistrarWorker::TakeMoreWork(std::vector<SessionThread*>& taken, std::size_t most) {
    std::unique_lock lock(Lock);
    if (Waiting.empty() || Terminated()) return false;
    TakeFirst(taken, std::min(Waiting.size(), most));
    return true;
}

void RegistrarWorker::TakeFirst(std::vector<SessionThread*>& taken, std::size_t count) {
    const auto end = Waiting.begin() + static_cast<std::ptrdiff_t>(count);
    taken.assign(Waiting.begin(), end);
    Waiting.erase(Waiting.begin(), end);
}

void RegistrarWorker::Run() {
    std::vector<SessionThread*> taken;
    while (TakeWork(taken)) Serve(taken);
}

void RegistrarWorker::ServePass(const std::vector<SessionThread*>& sessions, std::vector<SessionThread*>& parked) {
    // The answers that need no database (challenges, repeated answers) leave together
    // once the sessions are served this far.
    HeldAnswers early;
    {
        HeldAnswers::Scope scope(early);
        for (SessionThread* session : sessions) {
            if (session->ServeQueued() == SessionThread::Served::Parked) parked.push_back(session);
        }
    }
    early.Release(true, &SendMany);
}

void RegistrarWorker::Serve(std::vector<SessionThread*>& sessions) {
    std::vector<SessionThread*> parked;
    std::vector<SessionThread*> more;
    for (;;) {
        parked.clear();
        ServePass(sessions, parked);
        if (parked.empty()) return;
        if (Terminated()) {
            for (SessionThread* session : parked) session->Unschedule();
            return;
        }
        // While the other thread's transaction is open, this one takes more sessions
        // rather than sleep on it: its own transaction then holds more of them, and a
        // burst costs fewer commits and fewer wakes.
        std::unique_lock turn(CommitTurn, std::try_to_lock);
        while (!turn.owns_lock()) {
            if (parked.size() >= kSessionsPerCommit || !TakeMoreWork(more, kSessionsPerCommit - parked.size())) {
                turn.lock();
                break;
            }
            ServePass(more, parked);
            turn.try_lock();
        }
        Commit(parked, std::move(turn));
        // Still in this thread's hands: what they queued meanwhile is served next.
        sessions.swap(parked);
    }
}

void RegistrarWorker::Commit(const std::vector<SessionThread*>& sessions, std::unique_lock<std::mutex> turn) {
    HeldAnswers answers;
    bool committed = false;
    {
        // Only a database no other thread holds: a broadcast may hold it for a while, and
        // the challenges must not wait for that.
        std::unique_lock<DatabaseLock> held;
        std::optional<DatabaseAccess> access;
        std::optional<DatabaseTransaction> transaction;
        if (Database != nullptr) {
            held = std::unique_lock<DatabaseLock>(Database->Lock(), std::try_to_lock);
            if (held.owns_lock()) {
                access.emplace(*Database);
                // Stations register again after a power cut: no sync per group.
                if (access->IsOpen()) transaction.emplace(access->Connection(), Durability::KilledProgram);
            }
        }
        if (!transaction || !transaction->Begun()) {
            // Each session stores on its own (and waits outside the lock for a file that
            // another process holds).
            transaction.reset();
            access.reset();
            if (held.owns_lock()) held.unlock();
            turn.unlock();
            const SharedBusyDeadline::Scope deadline(
                std::chrono::steady_clock::now() + std::chrono::milliseconds(CallRegisterSession::kRegisterBusyPatienceMs));
            for (SessionThread* session : sessions) session->CompleteParked();
            return;
        }
        HeldAnswers::Scope scope(answers);
        for (SessionThread* session : sessions) session->CompleteParked();
        committed = transaction->Commit();
    }
    turn.unlock();
    // Sent without the database lock, while another thread may hold it.
    answers.Release(committed, &SendMany);
}

}  // namespace orvanta
