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
                      std::int32_t remotePort, std::string text, std::string ifNotCommitted) {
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
        for (Answer& answer : Answers) answer.Text = std::move(answer.IfNotCommitted);
    }
    const bool batched = sendMany != nullptr && *sendMany;
    if (batched) {
        std::vector<OutgoingSip> batch;
        batch.reserve(Answers.size());
        for (const Answer& answer : Answers) {
            if (answer.Send != nullptr && *answer.Send) batch.push_back({answer.RemoteIp, answer.Text, answer.RemotePort});
        }
        if (!batch.empty()) (*sendMany)(batch);
    }
    for (Answer& answer : Answers) {
        if (!batched && answer.Send != nullptr && *answer.Send) {
            (*answer.Send)(answer.RemoteIp, answer.Text, answer.RemotePort);
        }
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
        // A busy worker finds it when it looks again: no wake for each REGISTER of a burst.
        wake = std::exchange(Sleeping, false);
    }
    if (wake) Posted.notify_one();
}

void RegistrarWorker::Stop() {
    {
        std::lock_guard lock(Lock);
        Terminate();
    }
    Posted.notify_one();
    if (Started()) WaitFor();
}

void RegistrarWorker::Execute() {
    std::vector<SessionThread*> taken;
    std::vector<SessionThread*> pass;
    while (!Terminated()) {
        {
            std::unique_lock lock(Lock);
            while (Waiting.empty() && !Terminated()) {
                Sleeping = true;
                Posted.wait(lock);
            }
            Sleeping = false;
            if (Terminated()) return;
            taken.swap(Waiting);
        }
        for (std::size_t at = 0; at < taken.size() && !Terminated(); at += kSessionsPerCommit) {
            pass.assign(taken.begin() + static_cast<std::ptrdiff_t>(at),
                        taken.begin() + static_cast<std::ptrdiff_t>(std::min(taken.size(), at + kSessionsPerCommit)));
            Serve(pass);
        }
        taken.clear();
    }
}

void RegistrarWorker::Serve(const std::vector<SessionThread*>& sessions) {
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
            const SharedBusyDeadline::Scope deadline(
                std::chrono::steady_clock::now() + std::chrono::milliseconds(CallRegisterSession::kRegisterBusyPatienceMs));
            for (SessionThread* session : sessions) session->ProcessQueue();
            return;
        }
        HeldAnswers::Scope scope(answers);
        for (SessionThread* session : sessions) session->ProcessQueue();
        committed = transaction->Commit();
    }
    // Sent without the database lock.
    answers.Release(committed, &SendMany);
}

}  // namespace orvanta
