/*
 * Picks the session that takes a REGISTER and finds the one already serving its dialog. Sessions
 * and the client are each held twice: by an owning pointer that keeps the object alive, and by an
 * atomic raw pointer that look-ups read without a lock. SearchLock is taken here only to find an
 * idle session, where finding and marking must be one step. Shutdown depends on the order Forget,
 * StopAll, Free: the raw pointers go before their objects do.
 */
#include "orvanta/registration/registration_pool.h"

#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/register_client.h"
#include "orvanta/runtime/reports.h"
#include "orvanta/runtime/scan_order.h"

namespace orvanta {

RegistrationPool::RegistrationPool(std::mutex& searchLock) : SearchLock(searchLock) {
    for (auto& entry : RegisterPool) entry.store(nullptr);
}

RegistrationPool::~RegistrationPool() {
    Forget();
    StopAll();
    Free();
}

void RegistrationPool::SetRegisterSession(std::int32_t index, std::unique_ptr<CallRegisterSession> session) {
    if (index < 0 || index >= kSize || !session) return;
    CallRegisterSession* raw = session.get();
    const auto slot = static_cast<std::size_t>(index);
    // The replaced session lets go of the slot's digest before the new one is given the same cell.
    // It stays in RegisterSessions, so a thread still holding its pointer has a live object until
    // Free.
    if (CallRegisterSession* replaced = RegisterPool[slot].load()) replaced->PublishDialogDigest(nullptr);
    raw->PublishDialogDigest(&DialogDigests[slot]);
    RegisterSessions.push_back(std::move(session));
    // Stored last: whoever finds the pointer finds a session already owned and tied to its digest.
    RegisterPool[slot].store(raw);
}

void RegistrationPool::SetRegisterClient(std::unique_ptr<RegisterClient> client) {
    // The first client stays; a later one is destroyed with the parameter.
    if (!client || RegisterClientOwner) return;
    RegisterClientOwner = std::move(client);
    RegisterClientObject.store(RegisterClientOwner.get());
}

CallRegisterSession* RegistrationPool::GetRegisterSession(std::int32_t index) const {
    if (index < 0 || index >= kSize) return nullptr;
    return RegisterPool[static_cast<std::size_t>(index)].load();
}

std::int32_t RegistrationPool::FindIdleHandleForRegister() {
    std::lock_guard lock(SearchLock);
    std::int32_t result = -1;
    try {
        result = ScanFromCursor(RegisterCursor, kSize, [&](std::int32_t index) {
            CallRegisterSession* session = GetRegisterSession(index);
            if (session == nullptr || !session->IsIdle()) return false;
            session->SetUaState(SipUaState::REGISTING);
            return true;
        });
        // The next search begins after this session. After session 99 the cursor is 100, handed to
        // ScanFromCursor as it is.
        if (result >= 0) RegisterCursor = result + 1;
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::FindIdleHandleForRegister", __LINE__, e.what());
    }
    return result;
}

std::int32_t RegistrationPool::FindIndexByCallIDForRegister(const std::string& callId, const std::string& tag) {
    // Without the search lock: it guards the cursor and the marks, and this only reads.
    const std::uint64_t digest = SipUaDialogState::CallIdDigest(callId);
    try {
        for (std::int32_t i = 0; i < kSize; ++i) {
            // The digest only narrows the search: two Call-IDs could share one, so BelongsToDialog
            // decides.
            if (DialogDigests[static_cast<std::size_t>(i)].load(std::memory_order_acquire) != digest) continue;
            const CallRegisterSession* session = GetRegisterSession(i);
            if (session != nullptr && session->BelongsToDialog(callId, tag)) return i;
        }
    } catch (const std::exception& e) {
        ReportError(ErrorReport, "TMainForm::FindIndexByCallIDForRegister", __LINE__, e.what());
    }
    return -1;
}

std::int32_t RegistrationPool::FindQueueForRegister() const {
    std::int32_t best = -1;
    // Starting at the limit leaves out full queues, and the strict comparison gives a tie to the
    // lower index: queues of 64, 3 and 3 yield index 1.
    std::int32_t shortest = kMaxQueuedPerSession;
    for (std::int32_t i = 0; i < kSize; ++i) {
        const CallRegisterSession* session = GetRegisterSession(i);
        if (session == nullptr) continue;
        const std::int32_t queued = session->GetQueueCount();
        if (queued < shortest) {
            shortest = queued;
            best = i;
        }
    }
    return best;
}

bool RegistrationPool::IsRegisterClientDialog(const std::string& callId, const std::string& tag) const {
    const RegisterClient* client = RegisterClientObject.load();
    return client != nullptr && client->IsRegisterClientDialog(callId, tag);
}

std::int32_t RegistrationPool::CountRegistering() const {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < kSize; ++i) {
        const CallRegisterSession* session = GetRegisterSession(i);
        if (session != nullptr && session->GetUaState() == SipUaState::REGISTING) ++count;
    }
    return count;
}

void RegistrationPool::Forget() {
    for (auto& entry : RegisterPool) entry.store(nullptr);
    RegisterClientObject.store(nullptr);
}

void RegistrationPool::StopAll() {
    // Walks the owning list, since Forget has emptied the slots; replaced sessions are stopped
    // here too.
    for (auto& session : RegisterSessions) session->Stop();
    if (RegisterClientOwner) RegisterClientOwner->Stop();
}

void RegistrationPool::Free() {
    RegisterSessions.clear();
    RegisterClientOwner.reset();
}

}  // namespace orvanta
