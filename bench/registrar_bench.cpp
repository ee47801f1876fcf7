// Registrations per second of one registrar session: the whole exchange of a station
// (REGISTER, 401, REGISTER with the digest, 200 and the DeviceLists write) against a
// "Config.a" in a temporary folder, the challenge alone, and the decoding of a signed
// REGISTER alone. The database lock makes every session wait for the others, so one
// session's rate is the registrar's rate.
//
// No reference here: these are the parts of the program's own exchange, to see where its
// time goes. The registrar as a whole is compared with another registrar, written with
// nothing of the program, on the same load by bench/register_bench.sh.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <openssl/evp.h>

#include "bench_config.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/register_message.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/runtime/zone_time.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/database.h"

namespace {

using namespace orvanta;

constexpr const char* kRegister =
    "REGISTER sip:127.0.0.1:3092 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK1834571930;rport\r\n"
    "From: <sip:20001@127.0.0.1:3092>;tag=1629371032\r\n"
    "To: <sip:20001@127.0.0.1:3092>\r\n"
    "Call-ID: 0_2744310389@127.0.0.1\r\n"
    "CSeq: 1 REGISTER\r\n"
    "Contact: <sip:20001@127.0.0.1:5062>\r\n"
    "{auth}"
    "Expires: 3600\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += "0123456789abcdef"[digest[i] >> 4];
        out += "0123456789abcdef"[digest[i] & 0x0F];
    }
    return out;
}

struct Registrar {
    bench::BenchConfigFolder config;
    ConfigDatabase* database = config.database.get();
    ZoneTimeData zone;
    NonceKeyCache cache;
    MiscellaneousInfo settings;
    CallRegisterSession session;
    std::string answer;

    Registrar() {
        {
            DatabaseAccess db(*database);
            db->Execute("INSERT INTO DeviceLists (CustomerNO, CustomerPwd, UseState) VALUES ('20001', ?, 'true')",
                        {SqlText(ProtectSecret("lobby-pw"))});
        }
        cache.SetClock(&zone);
        settings.SetLocalIp("127.0.0.1");
        settings.SetSipPort(3092);
        session.SetNonceCache(&cache);
        session.SetSettings(&settings);
        session.SetDatabase(database);
        session.SetOnSendSip([this](const std::string&, const std::string& text, std::int32_t) { answer = text; });
    }

    void Deliver(const std::string& text) {
        auto event = std::make_unique<CallSessionEventData>();
        event->SetEventType(RecvSipRequestEvent);
        event->SetRemoteIp("127.0.0.1");
        event->SetRemotePort(5062);
        event->SetKey("0_2744310389@127.0.0.1");
        event->SetMessage(text);
        session.SetUaState(SipUaState::REGISTING);
        session.DispatchNewMem(std::move(event));
        session.ProcessQueue();
    }

    static std::string WithAuthorization(const std::string& line) {
        std::string text = kRegister;
        text.replace(text.find("{auth}"), 6, line);
        return text;
    }

    std::string Challenge() {
        Deliver(WithAuthorization(""));
        const auto at = answer.find("nonce=\"") + 7;
        return answer.substr(at, 32);
    }
};

void BM_ChallengeOnly(benchmark::State& state) {
    Registrar r;
    for (auto _ : state) benchmark::DoNotOptimize(r.Challenge());
}
BENCHMARK(BM_ChallengeOnly)->Unit(benchmark::kMicrosecond);

void BM_WholeRegistration(benchmark::State& state) {
    Registrar r;
    const std::string ha1 = Md5Hex("20001:127.0.0.1:lobby-pw");
    const std::string ha2 = Md5Hex("REGISTER:sip:127.0.0.1:3092");
    std::int64_t accepted = 0;
    for (auto _ : state) {
        const std::string nonce = r.Challenge();
        const std::string response = Md5Hex(ha1 + ":" + nonce + ":" + ha2);
        r.Deliver(Registrar::WithAuthorization(
            "Authorization: Digest username=\"20001\", realm=\"127.0.0.1\", nonce=\"" + nonce +
            "\", uri=\"sip:127.0.0.1:3092\", response=\"" + response + "\", algorithm=MD5\r\n"));
        accepted += r.answer.rfind("SIP/2.0 200 OK", 0) == 0;
    }
    state.counters["accepted"] = static_cast<double>(accepted);
    state.counters["registrations/s"] = benchmark::Counter(static_cast<double>(accepted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeRegistration)->Unit(benchmark::kMicrosecond);

// What a session does with a REGISTER's text before it looks at the database.
void BM_DecodeRegister(benchmark::State& state) {
    const std::string text = Registrar::WithAuthorization(
        "Authorization: Digest username=\"20001\", realm=\"127.0.0.1\", nonce=\"0123456789abcdef0123456789abcdef\", "
        "uri=\"sip:127.0.0.1:3092\", response=\"fedcba9876543210fedcba9876543210\", algorithm=MD5\r\n");
    RegisterMessage message;
    std::int64_t read = 0;
    for (auto _ : state) {
        read += message.Decode(text, [](const std::string&) {}).Ok();
        benchmark::DoNotOptimize(message.CallId.data());
    }
    state.counters["read"] = static_cast<double>(read);
}
BENCHMARK(BM_DecodeRegister);

void BM_NonceCacheFullAddAndFind(benchmark::State& state) {
    ZoneTimeData zone;
    NonceKeyCache cache;
    cache.SetClock(&zone);
    for (std::size_t i = 0; i < NonceKeyCache::kMaxEntries; ++i) {
        cache.AddPubKey(std::to_string(i), "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
    }
    std::uint64_t n = 0;
    for (auto _ : state) {
        const std::string nonce = "n" + std::to_string(n++);
        cache.AddPubKey(nonce, "10.1.1.1", "127.0.0.1");
        benchmark::DoNotOptimize(cache.FindPubKey(nonce, "10.1.1.1"));
    }
    state.counters["entries"] = static_cast<double>(cache.GetCount());
}
BENCHMARK(BM_NonceCacheFullAddAndFind);

}  // namespace

BENCHMARK_MAIN();
