// The registrar session driven with REGISTER datagrams as phones, baresip and sipp send
// them, against a "Config.a" made from the shipped tables; the registration columns are
// read back with the sqlite3 shell.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <chrono>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "orvanta/registration/auth_guard.h"
#include "orvanta/registration/call_register_session.h"
#include "orvanta/registration/nonce_cache.h"
#include "orvanta/registration/registrar_worker.h"
#include "orvanta/registration/registration_pool.h"
#include "orvanta/registration/server_transactions.h"
#include "orvanta/registration/station_passwords.h"
#include "orvanta/registration/peer_support.h"
#include "orvanta/registration/registration_fixture.h"
#include "orvanta/runtime/settings.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/store_fixture.h"
#include "support/fail2ban_regex.h"
#include "support/sip_spellings.h"

namespace orvanta {
namespace {

using test::AuthorizationFor;
using test::DigestParam;
using test::Credentials;
using test::Fill;
using test::Header;
using test::PostRegister;
using test::SentDatagram;

// The realm, the digest uris and the expected LocalIP all rest on this address, and the request
// texts below spell it and the phone's address out in full. Changing either constant means
// changing those texts and the expected rows too.
constexpr const char* kRegistrarIp = "192.168.1.10";
constexpr const char* kPhoneIp = "192.168.1.50";

// A desk phone: request URI with the registrar's port, Expires header, bracketed
// Contact, rport in Via.
constexpr const char* kPhoneRegister =
    "REGISTER sip:192.168.1.10:3092 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.50:5062;branch=z9hG4bK1834571930;rport\r\n"
    "From: \"Lobby\" <sip:20001@192.168.1.10:3092>;tag=1629371032\r\n"
    "To: \"Lobby\" <sip:20001@192.168.1.10:3092>\r\n"
    "Call-ID: 0_2744310389@192.168.1.50\r\n"
    "CSeq: {cseq} REGISTER\r\n"
    "Contact: <sip:20001@192.168.1.50:5062>\r\n"
    "{auth}"
    "X-Grandstream-PBX: true\r\n"
    "Max-Forwards: 70\r\n"
    "User-Agent: Yealink SIP-T21P E2 52.84.0.15\r\n"
    "Expires: 3600\r\n"
    "Allow: INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, PUBLISH, UPDATE, "
    "MESSAGE\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// baresip: request URI without port, the lifetime as a Contact parameter, no Expires.
constexpr const char* kBaresipRegister =
    "REGISTER sip:192.168.1.10 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.50:41234;branch=z9hG4bK6ad5e9ef5a5b7b2f;rport\r\n"
    "Contact: <sip:20001-0x55d1c2@192.168.1.50:41234;transport=udp>;expires=600\r\n"
    "Max-Forwards: 70\r\n"
    "To: <sip:20001@192.168.1.10>\r\n"
    "From: <sip:20001@192.168.1.10>;tag=4b2f2cb0f5b6a68a\r\n"
    "Call-ID: 9bd8a0a1cc1ba4b4\r\n"
    "CSeq: {cseq} REGISTER\r\n"
    "User-Agent: baresip v1.0.0 (x86_64/linux)\r\n"
    "{auth}"
    "Allow: INVITE,ACK,BYE,CANCEL,OPTIONS,NOTIFY,SUBSCRIBE,INFO,MESSAGE,UPDATE\r\n"
    "Supported: replaces,norefersub,gruu\r\n"
    "Content-Length: 0\r\n"
    "\r\n";

// sipp's usual register scenario: an unbracketed Contact.
constexpr const char* kSippRegister =
    "REGISTER sip:192.168.1.10 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 192.168.1.50:5061;branch=z9hG4bK-4711-1-0\r\n"
    "From: <sip:20001@192.168.1.10>;tag=4711SIPpTag001\r\n"
    "To: <sip:20001@192.168.1.10>\r\n"
    "Call-ID: 1-4711@192.168.1.50\r\n"
    "CSeq: {cseq} REGISTER\r\n"
    "Contact: sip:20001@192.168.1.50:5061\r\n"
    "Max-Forwards: 70\r\n"
    "Expires: 3600\r\n"
    "{auth}"
    "Content-Length: 0\r\n"
    "\r\n";


// The fixture runs a session without a thread of its own: Deliver queues a datagram and works the
// queue on the test's thread, so an answer is there when the call returns. The account rows, the
// nonce cache, the password cache and the hand-moved clock last for one test, which lets a test
// change one of them between two datagrams and look at what the next answer makes of it.
class RegistrarTest : public test::UpgradedDatabaseTest {
protected:
    // The base class goes first because it supplies database_, which AddAccount's rows and the
    // session's wiring below both need.
    void SetUp() override {
        UpgradedDatabaseTest::SetUp();
        // Each account stands for one way the lookup can go: 20001 is the usual station, 30001
        // exists only as an ATA, and 20004 has an empty password.
        AddAccount("DeviceLists", "20001", ProtectSecret("lobby-pw"), "true");
        AddAccount("DeviceLists", "20002", ProtectSecret("off-pw"), "false");
        // Station 20002 is disabled in DeviceLists but enabled here with the same password, so a
        // lookup that went on to AtaList after the disabled row would wrongly accept it.
        AddAccount("AtaList", "20002", ProtectSecret("off-pw"), "true");
        AddAccount("AtaList", "30001", ProtectSecret("ata-pw"), "true");
        AddAccount("DeviceLists", "20003", "bGVnYWN5LXB3", "true");  // "legacy-pw" in the older form
        AddAccount("DeviceLists", "20004", "", "true");

        // The cache and the session read the same clock, so one AdvanceMs ages the nonces and
        // moves STime and ETime together.
        cache_.SetClock(&time_.zone);
        settings_.SetLocalIp(kRegistrarIp);
        // This port differs from SIP's usual 5060, which lets the tests tell a digest uri naming
        // the registrar's port from one naming another, such as 5099.
        settings_.SetSipPort(3092);
        // The seat id comes back as the last part of the To tag, as in 45418.4166666667.2007.
        session_.SetSeatId(2007);
        session_.SetClock(&time_.zone);
        session_.SetSettings(&settings_);
        session_.SetNonceCache(&cache_);
        session_.SetDatabase(&*database_);
        // Only error reports are captured; the other two report slots stay empty.
        session_.SetReports(errors_.Report(), nullptr, nullptr);
        session_.SetOnSendSip(sent_.Callback());
        session_.SetStationPasswords(&passwords_);
    }

    // The registration columns are left out of the INSERT, so a new station's Row reads as nothing
    // but separators. The values go into the SQL text as given and must hold no single quote.
    void AddAccount(const std::string& table, const std::string& number, const std::string& password,
                    const std::string& useState) {
        Sql("INSERT INTO " + table + " (CustomerNO, CustomerPwd, UseState, UserName) VALUES ('" + number + "', '" +
            password + "', '" + useState + "', 'Station " + number + "')");
    }

    // Sets `session` up as the run-time start does; `sent` sees each datagram it sends.
    void Wire(CallRegisterSession& session, std::function<void(const std::string&)> sent) {
        // The session is handed addresses of fixture members, so sessions wired here share one
        // nonce cache and one password cache, and a nonce issued by one can be redeemed at
        // another. No seat id is set, so a test that compares To tags needs session_ instead.
        session.SetClock(&time_.zone);
        session.SetSettings(&settings_);
        session.SetNonceCache(&cache_);
        session.SetDatabase(&*database_);
        session.SetReports(errors_.Report(), nullptr, nullptr);
        session.SetStationPasswords(&passwords_);
        // The callback keeps its own copy of `sent`, because the parameter is gone once Wire
        // returns. Destination address and port are dropped; a test that checks them uses session_
        // with its recorder.
        session.SetOnSendSip([sent](const std::string&, const std::string& text, std::int32_t) { sent(text); });
    }
    // The same, served by `worker`.
    void ServeByWorker(CallRegisterSession& session, RegistrarWorker& worker,
                       std::function<void(const std::string&)> sent) {
        Wire(session, std::move(sent));
        // With a scheduler set, posting a datagram is enough: the worker's thread serves the
        // session, and `sent` is then called from that thread, not the test's.
        session.SetScheduler(&worker);
    }

    // Hands one datagram to the session as the console's routing does, and returns what
    // the session sent.
    std::vector<SentDatagram> Deliver(const std::string& text, const std::string& ip = kPhoneIp, int port = 5062) {
        PostRegister(session_, text, ip, port);
        session_.ProcessQueue();
        // Checked after every datagram, answered or not: a session left busy by a request it
        // dropped could not take the next one.
        EXPECT_TRUE(session_.IsIdle());
        // Take also empties the recorder, so each call returns only the answers to its own
        // datagram.
        return sent_.Take();
    }

    // The answer to one datagram; fails the test when there is not exactly one.
    std::string Answer(const std::string& text, const std::string& ip = kPhoneIp, int port = 5062) {
        const auto sent = Deliver(text, ip, port);
        EXPECT_EQ(sent.size(), 1u);
        // EXPECT_EQ does not end the function, so the empty return keeps the lines below from
        // reading an element that is not there. Callers then fail on their own comparison with the
        // empty text.
        if (sent.size() != 1) return {};
        // The answer must go back to the address and port the datagram came from, whatever the Via
        // and Contact name.
        EXPECT_EQ(sent[0].Ip, ip);
        EXPECT_EQ(sent[0].Port, port);
        return sent[0].Text;
    }


    // REGISTER, 401, REGISTER with credentials: the second answer.
    std::string RegisterWith(const char* form, const Credentials& c = {}, const std::string& ip = kPhoneIp,
                             int port = 5062) {
        // The first request carries CSeq 1 and no credentials. Its text is also given to
        // AuthorizationFor along with the challenge, since the digest needs the nonce and realm of
        // the one and the method and URI of the other. Default credentials are those of station
        // 20001. A test that needs to act between the two requests sends them itself with Answer.
        const std::string first = Fill(form, 1, "");
        const std::string challenge = Answer(first, ip, port);
        EXPECT_EQ(challenge.substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
        return Answer(Fill(form, 2, AuthorizationFor(challenge, first, c)), ip, port);
    }

    // Nine columns joined by eight bars: a station that never registered, or was cleared, reads
    // "||||||||", while a station whose row is gone reads as an empty string. Reading goes through
    // the sqlite3 shell, a separate process, so only committed values show.
    std::string Row(const std::string& number) {
        return Sql("SELECT UserInfo, HostInfo, HostPort, RecvAddr, RecvPort, STime, ETime, LocalIP, LocalPort "
                   "FROM DeviceLists WHERE CustomerNO = '" + number + "'");
    }

    test::ManualTime time_;
    NonceKeyCache cache_;
    MiscellaneousInfo settings_;
    test::ErrorCapture errors_;
    test::SendRecorder sent_;
    StationPasswordCache passwords_;
    // Declared last and therefore destroyed first, while the clock, caches, settings and recorders
    // it was given pointers to still exist. New members the session uses belong above it.
    CallRegisterSession session_;
};

TEST(SessionTag, TheDateNumberTextIsPrintfsFifteenDigits) {
    // The tag's date number is written without printf: each moment reads as "%.15g" did.
    const platform::LocalDateTime moments[] = {
        {.year = 1899, .month = 12, .day = 30},
        {.year = 1900, .month = 1, .day = 1, .millisecond = 1},
        {.year = 2026, .month = 12, .day = 18, .hour = 10, .minute = 15, .second = 17, .millisecond = 42},
        {.year = 2026, .month = 12, .day = 18, .hour = 23, .minute = 59, .second = 59, .millisecond = 999},
        {.year = 2024, .month = 2, .day = 29, .hour = 12},
        {.year = 2099, .month = 6, .day = 30, .hour = 6, .minute = 30, .millisecond = 5},
    };
    // The moments cover the edges of the format: day zero, one millisecond past a midnight, the
    // last millisecond of a day, a plain half day and a leap day. For 18 December 2026 at
    // 23:59:59.999 the text is 46374.9999999884, which must not round up to 46375.
    for (const platform::LocalDateTime& t : moments) {
        // The reference value is whole days since 30 December 1899 plus the day's milliseconds
        // over 86400000. Noon on 29 February 2024 gives 45351 + 43200000 / 86400000 = 45351.5, and
        // "%.15g" drops the trailing zeros.
        const double value = (TimeStampDate(t) - 693594) + TimeStampTime(t) / 86400000.0;
        char expected[40];
        std::snprintf(expected, sizeof expected, "%.15g", value);
        EXPECT_EQ(DateTimeNumberText(t), expected) << t.year << "-" << t.month << "-" << t.day << " " << t.hour
                                                   << ":" << t.minute << ":" << t.second << "." << t.millisecond;
    }
}

TEST_F(RegistrarTest, ChallengeCopiesTheRequestAndIssuesANonceForTheSender) {
    const std::string answer = Answer(Fill(kPhoneRegister, 1, ""));
    const auto lines = test::TextLines(answer);
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[0], "SIP/2.0 401 Unauthorized");
    // The request's only Via ends in ";rport"; the answer's does not, and the rest of the line is
    // unchanged.
    EXPECT_EQ(lines[1], "Via: SIP/2.0/UDP 192.168.1.50:5062;branch=z9hG4bK1834571930");
    EXPECT_EQ(lines[2], "From: \"Lobby\" <sip:20001@192.168.1.10:3092>;tag=1629371032");
    EXPECT_EQ(lines[3].rfind("To: \"Lobby\" <sip:20001@192.168.1.10:3092>;tag=", 0), 0u) << lines[3];
    // The tag: the day count since 30 December 1899 with its fraction, '.', the session id.
    EXPECT_EQ(lines[3].substr(lines[3].find(";tag=") + 5), "45418.4166666667.2007");
    EXPECT_EQ(lines[4], "Call-ID: 0_2744310389@192.168.1.50");
    EXPECT_EQ(lines[5], "CSeq: 1 REGISTER");
    const std::string www = lines[6];
    // The realm is the local address from the settings, which is what the station must quote back
    // in its credentials.
    EXPECT_EQ(www.rfind("WWW-Authenticate: Digest realm=\"192.168.1.10\", nonce=\"", 0), 0u) << www;
    EXPECT_EQ(www.substr(www.size() - 16), "\", algorithm=MD5");
    EXPECT_EQ(lines[7], "Content-Length: 0");
    EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n");
    const std::string nonce = DigestParam(www, "nonce");
    ASSERT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The nonce is stored together with the address it was issued to, so the same nonce looked up
    // for a neighbouring address finds nothing.
    EXPECT_TRUE(cache_.FindPubKey(nonce, kPhoneIp));
    EXPECT_FALSE(cache_.FindPubKey(nonce, "192.168.1.51"));
    // A new challenge, a new nonce.
    EXPECT_NE(DigestParam(Header(Answer(Fill(kPhoneRegister, 1, "")), "WWW-Authenticate"), "nonce"), nonce);
    // The session has let its dialog go with the challenge: the signed REGISTER is a new piece of
    // work that does not depend on this session remembering the first.
    EXPECT_EQ(session_.GetUaDialog().GetCallId(), "");
}

// Header names in any spelling: the same challenge, acceptance and binding; the answers
// copy the From and To lines as they came.
TEST_F(RegistrarTest, EverySpellingOfTheHeaderNamesRegistersAlike) {
    // The clock stands still through the loop, so every spelling must give the very same row,
    // times included.
    for (const sipcases::SipSpelling& spelling : sipcases::SipSpellings()) {
        SCOPED_TRACE(spelling.Name);
        const std::string first = sipcases::Respell(Fill(kPhoneRegister, 1, ""), spelling);
        const std::string challenge = Answer(first);
        ASSERT_EQ(challenge.substr(0, 26), "SIP/2.0 401 Unauthorized\r\n") << first;
        const std::string answer =
            Answer(sipcases::Respell(Fill(kPhoneRegister, 2, AuthorizationFor(challenge, first, {})), spelling));
        const auto lines = test::TextLines(answer);
        ASSERT_GE(lines.size(), 9u) << answer;
        EXPECT_EQ(lines[0], "SIP/2.0 200 OK");
        // Via, like Call-ID and CSeq below, is expected in its usual spelling whatever the request
        // used; only From and To keep the sender's.
        EXPECT_EQ(lines[1], "Via: SIP/2.0/UDP 192.168.1.50:5062;branch=z9hG4bK1834571930");
        EXPECT_EQ(lines[2], sipcases::Joined(spelling.Line("From", "\"Lobby\" <sip:20001@192.168.1.10:3092>;tag=1629371032")));
        EXPECT_EQ(lines[3].rfind(sipcases::Joined(spelling.Line("To", "\"Lobby\" <sip:20001@192.168.1.10:3092>")) + ";tag=", 0),
                  0u)
            << lines[3];
        EXPECT_EQ(lines[4], "Call-ID: 0_2744310389@192.168.1.50");
        EXPECT_EQ(lines[5], "CSeq: 2 REGISTER");
        EXPECT_EQ(lines[6], "Expires: 3600");
        EXPECT_EQ(lines[7], "Contact: <sip:20001@192.168.1.50:5062>;expires=3600");
        EXPECT_EQ(Row("20001"),
                  "20001|192.168.1.50|5062||5060|2024/05/06 10:00:00|2024/05/06 11:00:05|192.168.1.10|3092");
        // Without this the row of one spelling would satisfy the check of the next. Emptying two
        // of the columns is enough, since Row is compared as a whole.
        Sql("UPDATE DeviceLists SET UserInfo = '', ETime = '' WHERE CustomerNO = '20001'");
    }
    // A compact Contact without angle brackets: its parameters belong to the header.
    std::string sipp = kSippRegister;
    // The cut runs from the Contact name up to the next header and so takes the line end with it,
    // which is why the replacement brings its own.
    sipp.replace(sipp.find("Contact: "), sipp.find("Max-Forwards") - sipp.find("Contact: "),
                 "m:sip:20001@192.168.1.50:5061;expires=600\r\n");
    // The Expires header, 15 characters with its line end, would win over the Contact's parameter
    // and hide whether expires=600 was read at all.
    sipp.erase(sipp.find("Expires: 3600\r\n"), 15);
    const std::string accepted = RegisterWith(sipp.c_str(), {}, kPhoneIp, 5061);
    EXPECT_EQ(Header(accepted, "Expires"), "600") << accepted;
    EXPECT_EQ(Header(accepted, "Contact"), "<sip:20001@192.168.1.50:5061>;expires=600") << accepted;
    // ETime is STime plus the granted 600 seconds plus 5 more, hence 10:10:05. LocalPort is 0
    // because sipp's request URI names no port.
    EXPECT_EQ(Row("20001"), "20001|192.168.1.50|5061||5060|2024/05/06 10:00:00|2024/05/06 10:10:05|192.168.1.10|0");
    EXPECT_EQ(errors_.Text(), "");
}

TEST_F(RegistrarTest, PhoneRegistersAndItsContactIsRecorded) {
    const std::string answer = RegisterWith(kPhoneRegister);
    const auto lines = test::TextLines(answer);
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[0], "SIP/2.0 200 OK");
    EXPECT_EQ(lines[5], "CSeq: 2 REGISTER");
    EXPECT_EQ(lines[6], "Expires: 3600");
    EXPECT_EQ(lines[7], "Contact: <sip:20001@192.168.1.50:5062>;expires=3600");
    EXPECT_EQ(lines[8], "Content-Length: 0");
    // RecvAddr is empty and RecvPort 5060 because the datagram came from the very address and port
    // the Contact names. ETime lies 3600 + 5 seconds after STime, and LocalPort 3092 comes from
    // the request URI.
    EXPECT_EQ(Row("20001"),
              "20001|192.168.1.50|5062||5060|2024/05/06 10:00:00|2024/05/06 11:00:05|192.168.1.10|3092");
}

// Each peer quotes its own digest uri: the request URI, or (sipp without -auth_uri) the
// address and port it sends to.
TEST_F(RegistrarTest, PeersWithTheirOwnDigestUrisRegister) {
    // An empty Uri makes the credentials quote the request URI of the form. Port is the Contact's
    // own port in each case, so no row records a separate source address.
    struct Case {
        const char* Name;
        const char* Form;
        std::string Uri;
        int Port;
        std::string Row;
    };
    // UserInfo comes from the Contact's user part, not from the account: baresip registers account
    // 20001 but is stored as 20001-0x55d1c2. Both the address alone and the address with port 3092
    // pass as digest uri, whichever of the two the request URI uses.
    const std::vector<Case> cases = {
        {"baresip", kBaresipRegister, "", 41234,
         "20001-0x55d1c2|192.168.1.50|41234||5060|2024/05/06 10:00:00|2024/05/06 10:10:05|192.168.1.10|0"},
        {"sipp -auth_uri", kSippRegister, "", 5061,
         "20001|192.168.1.50|5061||5060|2024/05/06 10:00:00|2024/05/06 11:00:05|192.168.1.10|0"},
        {"sipp", kSippRegister, "sip:192.168.1.10:3092", 5061,
         "20001|192.168.1.50|5061||5060|2024/05/06 10:00:00|2024/05/06 11:00:05|192.168.1.10|0"},
        {"phone quoting the bare host", kPhoneRegister, "sip:192.168.1.10", 5062,
         "20001|192.168.1.50|5062||5060|2024/05/06 10:00:00|2024/05/06 11:00:05|192.168.1.10|3092"},
    };
    // Each case overwrites the row of the one before. The two sipp cases expect the same row, so
    // for the second of them only the 200 proves that it was accepted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Credentials credentials;
        credentials.Uri = c.Uri;
        const std::string answer = RegisterWith(c.Form, credentials, kPhoneIp, c.Port);
        EXPECT_EQ(answer.substr(0, 16), "SIP/2.0 200 OK\r\n");
        EXPECT_EQ(Row("20001"), c.Row);
    }
    // The transport parameter belongs to the URI and stays inside the brackets, while the lifetime
    // is written again behind them.
    EXPECT_EQ(Header(RegisterWith(kBaresipRegister, {}, kPhoneIp, 41234), "Contact"),
              "<sip:20001-0x55d1c2@192.168.1.50:41234;transport=udp>;expires=600");
}

// Every refusal is the same new challenge, and nothing is written.
TEST_F(RegistrarTest, CredentialsThatDoNotHoldAreChallengedAgain) {
    struct Case {
        const char* Name;
        Credentials Given;
    };
    // Each entry starts from the default credentials, which would be accepted, and changes only
    // what its name says, so a refusal can have just that one cause. The size must grow with the
    // list, because the entries are set by index.
    std::vector<Case> cases(9);
    cases[0] = {"wrong password", {}};
    cases[0].Given.Password = "lobby-pw2";
    cases[1] = {"realm of another server", {}};
    cases[1].Given.Realm = "pbx.example.com";
    cases[2] = {"uri of another host", {}};
    cases[2].Given.Uri = "sip:192.168.1.99:3092";
    cases[3] = {"uri with another port", {}};
    // The host is right and the port is neither absent nor 3092, so a check of the host alone
    // would let this through.
    cases[3].Given.Uri = "sip:192.168.1.10:5099";
    cases[4] = {"uri that is no SIP URI", {}};
    cases[4].Given.Uri = "/dir/index.html";
    cases[5] = {"disabled station, ATA row of the same name not consulted", {}};
    cases[5].Given.User = "20002";
    cases[5].Given.Password = "off-pw";
    cases[6] = {"unknown account", {}};
    cases[6].Given.User = "29999";
    cases[7] = {"account without a password", {}};
    // The response is correctly computed from an empty password and would match the stored one; an
    // account without a password must be refused all the same.
    cases[7].Given.User = "20004";
    cases[7].Given.Password = "";
    // The digest has the right value and only its hex letters are in capitals: the comparison is
    // of exact text.
    cases[8] = {"response in capitals", {}};
    cases[8].Given.UpperCaseResponse = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // RegisterWith has already seen the first 401, so this is the second one, given to the
        // credentials themselves. No auth guard is set here, which is why nine failures from one
        // address are all answered at once.
        const std::string answer = RegisterWith(kPhoneRegister, c.Given);
        EXPECT_EQ(answer.substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
        EXPECT_EQ(DigestParam(Header(answer, "WWW-Authenticate"), "nonce").size(), 32u);
    }
    // The From, To and Contact of every case name 20001, so a binding written on the strength of
    // those headers would show here.
    EXPECT_EQ(Row("20001"), "||||||||");
    EXPECT_EQ(Row("20002"), "||||||||");
}

// No transaction cache is set, so sending the same REGISTER twice is two requests and yields two
// nonces. The first part also shows that a try from the wrong address does not use the nonce up:
// its rightful owner still gets a 200 with it afterwards.
TEST_F(RegistrarTest, ANonceHoldsOnlyForItsAddressItsLifeAndOneRegistration) {
    const std::string first = Fill(kPhoneRegister, 1, "");
    const std::string challenge = Answer(first);
    const std::string withCredentials = Fill(kPhoneRegister, 2, AuthorizationFor(challenge, first, {}));

    // From another address the nonce is unknown.
    EXPECT_EQ(Answer(withCredentials, "192.168.1.51").substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
    // Once accepted, the same request replayed is challenged.
    EXPECT_EQ(Answer(withCredentials).substr(0, 16), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(Answer(withCredentials).substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");

    // Five seconds after the challenge the answer is too late, swept or not.
    const std::string late = Answer(first);
    const std::string lateAnswer = Fill(kPhoneRegister, 2, AuthorizationFor(late, first, {}));
    // The two nonces are four seconds apart. After the further second below, the first is 5000 ms
    // old and refused, while the second is 1000 ms old and accepted, which places the limit
    // between those ages.
    time_.AdvanceMs(4000);
    const std::string stillInTime = Fill(kPhoneRegister, 2, AuthorizationFor(Answer(first), first, {}));
    time_.AdvanceMs(1000);
    EXPECT_EQ(Answer(lateAnswer).substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
    EXPECT_EQ(Answer(stillInTime).substr(0, 16), "SIP/2.0 200 OK\r\n");
}

TEST_F(RegistrarTest, ExpiresHeaderAndContactParameterDecideTheLifetime) {
    // AnswerExpires and AnswerContact are empty where the 200 must not carry the header at all, as
    // Header gives an empty text for a missing one.
    struct Case {
        const char* Name;
        std::string ExpiresLine;  // the request's Expires line, or empty
        std::string Contact;      // the request's Contact value
        std::string AnswerExpires;
        std::string AnswerContact;
        std::string ETime;  // empty: the columns are emptied
    };
    // A header value wins over the parameter, and 3600 applies when neither gives a number. The
    // mixed case is the odd one: with header 0 and parameter 600 the answer names no lifetime or
    // Contact, as for a removal, yet the row is written with the parameter's lifetime, 10:00:00 +
    // 600 + 5 seconds.
    const std::vector<Case> cases = {
        {"Expires 3600", "Expires: 3600\r\n", "<sip:20001@192.168.1.50:5062>", "3600",
         "<sip:20001@192.168.1.50:5062>;expires=3600", "2024/05/06 11:00:05"},
        {"nothing given", "", "<sip:20001@192.168.1.50:5062>", "3600", "<sip:20001@192.168.1.50:5062>;expires=3600",
         "2024/05/06 11:00:05"},
        {"Contact parameter only", "", "<sip:20001@192.168.1.50:5062>;expires=600", "600",
         "<sip:20001@192.168.1.50:5062>;expires=600", "2024/05/06 10:10:05"},
        {"Expires over the parameter", "Expires: 120\r\n", "<sip:20001@192.168.1.50:5062>;expires=600", "120",
         "<sip:20001@192.168.1.50:5062>;expires=120", "2024/05/06 10:02:05"},
        {"Expires 0", "Expires: 0\r\n", "<sip:20001@192.168.1.50:5062>", "", "", ""},
        {"Expires 0 with the wildcard", "Expires: 0\r\n", "*", "", "", ""},
        {"parameter 0", "", "<sip:20001@192.168.1.50:5062>;expires=0", "", "", ""},
        {"unbracketed parameter 0", "", "sip:20001@192.168.1.50:5062;expires=0", "", "", ""},
        {"Expires 0 but parameter 600", "Expires: 0\r\n", "<sip:20001@192.168.1.50:5062>;expires=600", "", "",
         "2024/05/06 10:10:05"},
        {"a parameter that is no number counts as absent", "", "<sip:20001@192.168.1.50:5062>;expires=ten", "3600",
         "<sip:20001@192.168.1.50:5062>;expires=3600", "2024/05/06 11:00:05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Registered first, so that a clearing shows.
        RegisterWith(kPhoneRegister);
        std::string form = kPhoneRegister;
        // The lengths are those of the texts sought: 15 for the Expires line with its line end, 29
        // for the bracketed URI. The URI occurs only in the Contact, since From and To name the
        // registrar's address. An empty ExpiresLine removes the header.
        form.replace(form.find("Expires: 3600\r\n"), 15, c.ExpiresLine);
        form.replace(form.find("<sip:20001@192.168.1.50:5062>"), 29, c.Contact);
        const std::string answer = RegisterWith(form.c_str());
        EXPECT_EQ(answer.substr(0, 16), "SIP/2.0 200 OK\r\n");
        EXPECT_EQ(Header(answer, "Expires"), c.AnswerExpires);
        EXPECT_EQ(Header(answer, "Contact"), c.AnswerContact);
        if (c.ETime.empty()) {
            EXPECT_EQ(Row("20001"), "||||||||");
        } else {
            EXPECT_EQ(Row("20001"), "20001|192.168.1.50|5062||5060|2024/05/06 10:00:00|" + c.ETime +
                                        "|192.168.1.10|3092");
        }
    }
}

TEST_F(RegistrarTest, ADeviceBehindATranslatorIsReachedAtTheSource) {
    struct Case {
        const char* Name;
        std::string Contact;
        std::string Ip;
        int Port;
        std::string Row;
    };
    const std::vector<Case> cases = {
        {"other source port", "<sip:20001@192.168.1.50:5062>", kPhoneIp, 40001,
         "20001|192.168.1.50|5062|192.168.1.50|40001|"},
        {"other source address", "<sip:20001@10.1.1.7:5062>", "203.0.113.9", 5062,
         "20001|10.1.1.7|5062|203.0.113.9|5062|"},
        {"no port in the Contact, source port differs", "<sip:20001@192.168.1.50>", kPhoneIp, 40001,
         "20001|192.168.1.50|5060||5060|"},
        {"no user and no port", "<sip:192.168.1.50>", kPhoneIp, 5062, "192.168.1.50-5060|192.168.1.50|5060||5060|"},
        {"no user", "<sip:192.168.1.50:5062>", kPhoneIp, 5062, "192.168.1.50-5062|192.168.1.50|5062||5060|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string form = kPhoneRegister;
        form.replace(form.find("<sip:20001@192.168.1.50:5062>"), 29, c.Contact);
        RegisterWith(form.c_str(), {}, c.Ip, c.Port);
        // Only the columns up to RecvPort are compared. The expected text ends with a bar so that
        // a port cannot match as the beginning of a longer one.
        EXPECT_EQ(Row("20001").substr(0, c.Row.size()), c.Row);
    }
}

TEST_F(RegistrarTest, AnswersKeepEveryViaInOrder) {
    std::string form = kPhoneRegister;
    // Inserting at the first Via with length 0 puts two more above it, as if the request had
    // passed two proxies. Their rport stands in different places, and the second uses the compact
    // header name.
    form.replace(form.find("Via: "), 0,
                 "Via: SIP/2.0/UDP 10.0.0.1:5060;rport;branch=z9hG4bKtop\r\n"
                 "v: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKmid;rport\r\n");
    const std::string answer = RegisterWith(form.c_str());
    const auto lines = test::TextLines(answer);
    ASSERT_GE(lines.size(), 4u);
    // Only the topmost Via loses its rport, here from the middle of the parameters; the two below
    // keep theirs, and the compact "v" comes back as "Via". The order must hold because a response
    // finds its way back along these lines.
    EXPECT_EQ(lines[1], "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKtop");
    EXPECT_EQ(lines[2], "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bKmid;rport");
    EXPECT_EQ(lines[3], "Via: SIP/2.0/UDP 192.168.1.50:5062;branch=z9hG4bK1834571930;rport");
}

TEST_F(RegistrarTest, AtaAccountsAreAcceptedAndNothingIsWritten) {
    // The whole row is read, not just the registration columns, so that any write to the ATA's
    // record would show in the comparison below.
    const std::string before = Sql("SELECT * FROM AtaList WHERE CustomerNO = '30001'");
    Credentials ata;
    ata.User = "30001";
    ata.Password = "ata-pw";
    const std::string answer = RegisterWith(kPhoneRegister, ata);
    EXPECT_EQ(answer.substr(0, 16), "SIP/2.0 200 OK\r\n");
    // The Contact is confirmed as the phone sent it, although the account is 30001. Nothing ties
    // the Contact's user to the account that signed.
    EXPECT_EQ(Header(answer, "Contact"), "<sip:20001@192.168.1.50:5062>;expires=3600");
    EXPECT_EQ(Sql("SELECT * FROM AtaList WHERE CustomerNO = '30001'"), before);
    EXPECT_EQ(Row("20001"), "||||||||");
}

TEST_F(RegistrarTest, TheAccountIsTheAuthorizationUserWhateverFromAndToSay) {
    // The From and To name 20001; the credentials are those of 20003.
    Credentials other;
    other.User = "20003";
    other.Password = "legacy-pw";
    EXPECT_EQ(RegisterWith(kPhoneRegister, other).substr(0, 16), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(Row("20001"), "||||||||");
    // The binding lands in the row of the account that signed, while its UserInfo still holds the
    // Contact's user, 20001.
    EXPECT_EQ(Row("20003").substr(0, 19), "20001|192.168.1.50|");
    // Its password was in the older form; it is now stored protected, and still works.
    const std::string stored = Sql("SELECT CustomerPwd FROM DeviceLists WHERE CustomerNO = '20003'");
    EXPECT_TRUE(IsProtectedSecret(stored)) << stored;
    EXPECT_EQ(UnprotectSecret(stored).Text, "legacy-pw");
    // A second registration shows that the rewrite kept the password itself intact and changed
    // only the form it is stored in.
    EXPECT_EQ(RegisterWith(kPhoneRegister, other).substr(0, 16), "SIP/2.0 200 OK\r\n");
}

TEST_F(RegistrarTest, UnusableRequestsGetNoAnswerAndFreeTheSession) {
    const std::string good = Fill(kPhoneRegister, 1, "");
    // Cuts from the header's name through its line end, so the rest stays a well-formed request
    // that lacks just this one header. The name must occur in the text.
    const auto without = [&](const std::string& header) {
        std::string text = good;
        const std::size_t at = text.find(header);
        text.erase(at, text.find("\r\n", at) + 2 - at);
        return text;
    };
    struct Case {
        const char* Name;
        std::string Text;
    };
    // The request line and the CSeq are both changed, so the message is a consistent INVITE and is
    // dropped for its method, not for a mismatch between the two.
    std::string invite = good;
    invite.replace(0, 8, "INVITE");
    invite.replace(invite.find("CSeq: 1 REGISTER"), 16, "CSeq: 1 INVITE");
    const std::vector<Case> cases = {
        {"no Via", without("Via:")},
        {"no From", without("From:")},
        {"no To", without("To:")},
        {"no Call-ID", without("Call-ID:")},
        {"no CSeq", without("CSeq:")},
        {"not a REGISTER", invite},
        {"not SIP", "HELLO WORLD\r\n\r\n"},
        {"a response", "SIP/2.0 200 OK\r\nCall-ID: x\r\n\r\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Deliver also checks that the session is idle again, so each case proves both halves: no
        // answer, and the session free for the next one.
        EXPECT_TRUE(Deliver(c.Text).empty());
    }
    // A REGISTER queued behind the one the session was handed (the signed REGISTER that
    // follows a 401 may arrive before the session has reset) is answered all the same.
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(RecvSipRequestEvent);
    event->SetRemoteIp(kPhoneIp);
    event->SetRemotePort(5062);
    event->SetKey("0_2744310389@192.168.1.50");
    event->SetMessage(good);
    // The record goes straight into the queue, with no step before it that marks the session as
    // taken.
    session_.DispatchNewMem(std::move(event));
    session_.ProcessQueue();
    const auto sent = sent_.Take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Text.substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
    // Being served from the queue must end like any other request, with the session back in its
    // idle state.
    EXPECT_EQ(session_.GetUaState(), SipUaState::IDLE);
}

TEST_F(RegistrarTest, AMalformedAuthorizationIsReportedAndChallenged) {
    // The scheme is named but no parameter follows, so there is no user, nonce or response to
    // check. The station still gets a fresh challenge that it can answer properly, and does not
    // have to wait for a timeout.
    const std::string text = Fill(kPhoneRegister, 2, "Authorization: Digest\r\n");
    const std::string answer = Answer(text);
    EXPECT_EQ(answer.substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
    EXPECT_NE(errors_.Text().find("fn:CallRegisterSession::DecodeSipMessageForCaller"), std::string::npos)
        << errors_.Text();
    EXPECT_NE(errors_.Text().find("No Authentication Mechanisms for Authorization."), std::string::npos);
}

TEST_F(RegistrarTest, AMissingDatabaseIsReportedAndTheStationAskedToComeBack) {
    const std::string first = Fill(kPhoneRegister, 1, "");
    const std::string challenge = Answer(first);
    // The file goes only after the challenge is out, so the failure strikes while the account is
    // being looked up. The answer has to be a 500 and not a 401: a phone told that its credentials
    // are wrong may give up, while Retry-After makes it try again.
    ASSERT_EQ(::unlink(DbFile().c_str()), 0);
    const std::string answer = Answer(Fill(kPhoneRegister, 2, AuthorizationFor(challenge, first, {})));
    EXPECT_EQ(answer.substr(0, 35), "SIP/2.0 500 Server Internal Error\r\n");
    EXPECT_EQ(Header(answer, "Retry-After"), "10");
    EXPECT_EQ(Header(answer, "CSeq"), "2 REGISTER");
    EXPECT_NE(errors_.Text().find("fn:CallRegisterSession::VerifyUser"), std::string::npos) << errors_.Text();
    EXPECT_NE(errors_.Text().find("Cannot open file error: "), std::string::npos);
}

// Storage faults: a 200 goes out only for a binding that is committed.
TEST_F(RegistrarTest, AWriteThatFailsGetsA500WithRetryAfterAndTheStationRegistersLater) {
    // The trigger stops every UPDATE of the table but leaves reading alone. The password check
    // therefore passes and the failure comes from writing the binding, which is why the report
    // names UpdateContactInfo and not VerifyUser.
    Sql("CREATE TRIGGER refuse BEFORE UPDATE ON DeviceLists BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END;");
    const std::string answer = RegisterWith(kPhoneRegister);
    EXPECT_EQ(answer.substr(0, 35), "SIP/2.0 500 Server Internal Error\r\n");
    EXPECT_EQ(Header(answer, "Retry-After"), "10");
    EXPECT_EQ(Header(answer, "Contact"), "") << "nothing is confirmed";
    EXPECT_NE(errors_.Text().find("fn:CallRegisterSession::UpdateContactInfo"), std::string::npos) << errors_.Text();
    EXPECT_NE(errors_.Text().find("write data error: disk I/O error"), std::string::npos);
    EXPECT_EQ(Row("20001"), "||||||||");

    // The same session is used again once the fault is gone, which shows that the failed write
    // left neither an open transaction nor a stuck state behind.
    Sql("DROP TRIGGER refuse;");
    EXPECT_EQ(RegisterWith(kPhoneRegister).substr(0, 16), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(Row("20001").substr(0, 19), "20001|192.168.1.50|");
}

// A station that registered before is checked against the password it had then,
// without reading the database, and its binding is written only where the row still
// holds that password: whatever changed in between decides as the full check does.
TEST_F(RegistrarTest, ARefreshSeesEveryChangeToTheAccountSinceItRegistered) {
    // The statement is built once and used by two cases, which differ only in the password the
    // station then gives.
    const std::string newPassword = "UPDATE DeviceLists SET CustomerPwd = '" + ProtectSecret("new-pw") +
                                    "' WHERE CustomerNO = '20001'";
    struct Case {
        const char* Name;
        std::string Change;  // made between the registration and the refresh
        std::string Password;
        const char* Status;
    };
    // In the last four cases the password remembered in passwords_ no longer describes a usable
    // row, so a refresh decided from memory alone would accept the old password, a disabled
    // station or a removed one.
    const std::vector<Case> cases = {
        {"unchanged", "", "lobby-pw", "200"},
        {"new password, the old one given", newPassword, "lobby-pw", "401"},
        {"new password given", newPassword, "new-pw", "200"},
        {"disabled", "UPDATE DeviceLists SET UseState = 'false' WHERE CustomerNO = '20001'", "lobby-pw", "401"},
        {"removed", "DELETE FROM DeviceLists WHERE CustomerNO = '20001'", "lobby-pw", "401"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The row is deleted and inserted afresh because an earlier case may have changed its
        // password. passwords_ is not emptied, so the first registration of a case may itself meet
        // a password remembered from the case before.
        Sql("DELETE FROM DeviceLists WHERE CustomerNO = '20001'");
        AddAccount("DeviceLists", "20001", ProtectSecret("lobby-pw"), "true");
        ASSERT_EQ(RegisterWith(kPhoneRegister).substr(0, 16), "SIP/2.0 200 OK\r\n");
        ASSERT_TRUE(passwords_.Find("20001").has_value()) << "the refresh takes the short way";
        const std::string registered = Sql("SELECT STime FROM DeviceLists WHERE CustomerNO = '20001'");
        if (!c.Change.empty()) Sql(c.Change);
        // STime has a resolution of one second; moving the clock by a minute makes a written
        // refresh differ visibly from the registration, 10:01:00 against 10:00:00 in the first
        // case.
        time_.AdvanceMs(60000);
        Credentials refresh;
        refresh.Password = c.Password;
        const std::string answer = RegisterWith(kPhoneRegister, refresh);
        // The three characters after "SIP/2.0 " are the status code.
        EXPECT_EQ(answer.substr(8, 3), c.Status) << answer;
        const std::string now = Sql("SELECT STime FROM DeviceLists WHERE CustomerNO = '20001'");
        if (std::string(c.Status) == "200") {
            EXPECT_NE(now, registered);
        } else {
            // A removed station has no row to read, so its STime is an empty text; the other
            // refused cases must still show the STime of the registration.
            EXPECT_EQ(now, c.Change.starts_with("DELETE") ? "" : registered) << "a refused refresh writes nothing";
        }
    }
}

TEST_F(RegistrarTest, ARefreshWhoseWriteOrCommitFailsGetsA500AndChangesNothing) {
    ASSERT_EQ(RegisterWith(kPhoneRegister).substr(0, 16), "SIP/2.0 200 OK\r\n");
    const std::string registered = Row("20001");
    struct Case {
        const char* Name;
        std::string Fault;  // schema that makes the refresh's write or its commit fail
        std::string Undo;
        const char* Error;
    };
    // In the second case the trigger inserts a row pointing at station 'nobody', which does not
    // exist. As the constraint is deferred, SQLite lets the UPDATE and the insert pass and refuses
    // only the COMMIT, so a 200 sent after the write but before the commit would be caught.
    const std::vector<Case> cases = {
        {"the write fails",
         "CREATE TRIGGER refuse BEFORE UPDATE ON DeviceLists BEGIN SELECT RAISE(FAIL, 'disk I/O error'); END;",
         "DROP TRIGGER refuse;", "write data error: disk I/O error"},
        // A constraint checked only at COMMIT: the write itself succeeds.
        {"the commit fails",
         "CREATE TABLE Dangling (Station REFERENCES DeviceLists (CustomerNO) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER dangle AFTER UPDATE ON DeviceLists BEGIN INSERT INTO Dangling VALUES ('nobody'); END;",
         "DROP TRIGGER dangle; DROP TABLE Dangling;", "write data error: FOREIGN KEY constraint failed"},
    };
    {
        DatabaseAccess db(*database_);
        ASSERT_TRUE(db->Execute("PRAGMA foreign_keys = ON"));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Sql(c.Fault);
        time_.AdvanceMs(60000);
        const std::string answer = RegisterWith(kPhoneRegister);
        EXPECT_EQ(answer.substr(0, 35), "SIP/2.0 500 Server Internal Error\r\n");
        EXPECT_EQ(Header(answer, "Retry-After"), "10");
        EXPECT_NE(errors_.Text().find("fn:CallRegisterSession::UpdateContactInfo"), std::string::npos);
        EXPECT_NE(errors_.Text().find(c.Error), std::string::npos) << errors_.Text();
        // The full row is compared, times included. The clock has moved by a minute, so even a
        // repeated write of the same Contact would show in STime and ETime.
        EXPECT_EQ(Row("20001"), registered);
        Sql(c.Undo);
    }
    time_.AdvanceMs(60000);
    EXPECT_EQ(RegisterWith(kPhoneRegister).substr(0, 16), "SIP/2.0 200 OK\r\n");
    EXPECT_NE(Row("20001"), registered);
}

TEST_F(RegistrarTest, ADatabaseThatStaysLockedGetsA500AndTheNextTryRegisters) {
    const std::string first = Fill(kPhoneRegister, 1, "");
    const std::string challenge = Answer(first);
    {
        // BEGIN IMMEDIATE takes SQLite's write lock at once while others may still read, as when
        // another program is in the middle of a change. The lock lasts until the end of this
        // block.
        test::ShellLock other(DbFile(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(other.Held());
        // Waited for a moment outside the database lock, then answered: the station
        // learns within its own wait that it must come back.
        const auto start = std::chrono::steady_clock::now();
        const std::string answer = Answer(Fill(kPhoneRegister, 2, AuthorizationFor(challenge, first, {})));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(answer.substr(0, 35), "SIP/2.0 500 Server Internal Error\r\n");
        EXPECT_EQ(Header(answer, "Retry-After"), "10");
        // The lower bound proves that the session did wait its full patience for the lock and did
        // not fail at the first refusal.
        EXPECT_GE(took, std::chrono::milliseconds(CallRegisterSession::kRegisterBusyPatienceMs));
        // The lock is the database's to report, once; no line per station.
        EXPECT_EQ(errors_.Text().find("database is locked"), std::string::npos) << errors_.Text();
    }
    // Read after the other process has let go, so this shows that the refused registration was not
    // written late either.
    EXPECT_EQ(Row("20001"), "||||||||");
    // After its Retry-After (longer than a nonce lives) the station registers afresh.
    time_.AdvanceMs(10000);
    EXPECT_EQ(RegisterWith(kPhoneRegister).substr(0, 16), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(Row("20001").substr(0, 19), "20001|192.168.1.50|");
}

TEST_F(RegistrarTest, AnOlderPasswordIsAcceptedWhenTheKeyStoreCannotTakeTheRewrite) {
    // The key store's folder cannot be made: a file stands where it would be.
    const std::string blocked = root_ + "/blocked";
    // With a plain file in the place of the folder, creating the key store fails for any user,
    // which taking away permissions would not ensure for root.
    test::WriteWholeFile(blocked, "not a folder");
    ::setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    Credentials older;
    older.User = "20003";
    older.Password = "legacy-pw";
    // Storing the password in its protected form is an extra: when it fails, the station is still
    // registered and its binding written, and the failure is only reported.
    EXPECT_EQ(RegisterWith(kPhoneRegister, older).substr(0, 16), "SIP/2.0 200 OK\r\n");
    EXPECT_EQ(Row("20003").substr(0, 19), "20001|192.168.1.50|");
    EXPECT_NE(errors_.Text().find("The password of 20003 stays in its older form"), std::string::npos)
        << errors_.Text();
    // The column still holds exactly what SetUp stored, so the password remains usable and the
    // rewrite can be tried at a later registration.
    EXPECT_EQ(Sql("SELECT CustomerPwd FROM DeviceLists WHERE CustomerNO = '20003'"), "bGVnYWN5LXB3");
}

TEST_F(RegistrarTest, ARetransmissionGetsTheAnswerAlreadySentAndACopyBeingAnsweredIsAbsorbed) {
    ServerTransactionCache transactions;
    // Only with this cache does the session know a repeated datagram for a retransmission. The
    // other tests leave it out, so there the same text counts as a new request.
    session_.SetTransactions(&transactions);
    const std::string first = Fill(kPhoneRegister, 1, "");
    const std::string challenge = Answer(first);
    EXPECT_EQ(Answer(first), challenge) << "the same 401, the same nonce: not a new challenge";

    const std::string withCredentials = Fill(kPhoneRegister, 2, AuthorizationFor(challenge, first, {}));
    const std::string accepted = Answer(withCredentials);
    ASSERT_EQ(accepted.substr(0, 16), "SIP/2.0 200 OK\r\n");
    // The row is marked by hand, so that a second write of the binding would overwrite the mark.
    // The replay also proves that the answer comes from the cache: its nonce is used up, and
    // checking it again would give a 401.
    Sql("UPDATE DeviceLists SET UserInfo = 'written once' WHERE CustomerNO = '20001'");
    EXPECT_EQ(Answer(withCredentials), accepted);
    EXPECT_EQ(Row("20001").substr(0, 13), "written once|") << "a retransmission writes nothing";

    // A copy that arrives while the first is still being answered gets nothing: the
    // first one's answer serves both.
    const std::string third = Fill(kPhoneRegister, 3, "");
    // The key must be put together exactly as the session does it from the datagram: Call-ID, CSeq
    // number, method, the Via without its protocol part but with rport, and the source address and
    // port.
    const ServerTransactionCache::RequestKey key = ServerTransactionCache::Key("0_2744310389@192.168.1.50", 3, "REGISTER",
                                                        "192.168.1.50:5062;branch=z9hG4bK1834571930;rport", kPhoneIp,
                                                        5062);
    // Begin marks the request as being answered without ever finishing it, so the test stands in
    // for a session still at work on the first copy.
    ASSERT_EQ(transactions.Begin(key).Kind, ServerTransactionCache::State::New);
    EXPECT_TRUE(Deliver(third).empty());
    // Another address with the same request is another transaction.
    EXPECT_EQ(Answer(third, "192.168.1.51").substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
}

TEST_F(RegistrarTest, AWrongAnswerUsesUpItsNonceIsLoggedAndRepeatedFailuresAreSpaced) {
    test::SystemLogCapture systemLog;
    AuthFailureGuard guard;
    DelayedSender delayed;
    delayed.Start();
    // From here on failures are counted per source address, and an answer that has to be held back
    // goes to `delayed`, which sends it from its own thread.
    session_.SetAuthGuard(&guard, &delayed);
    Credentials wrong;
    wrong.Password = "guess-1";

    const std::string first = Fill(kPhoneRegister, 1, "");
    const std::string challenge = Answer(first);
    EXPECT_EQ(Answer(Fill(kPhoneRegister, 2, AuthorizationFor(challenge, first, wrong))).substr(0, 26),
              "SIP/2.0 401 Unauthorized\r\n");
    // The right password on that nonce is refused now: a nonce takes one guess.
    EXPECT_EQ(Answer(Fill(kPhoneRegister, 3, AuthorizationFor(challenge, first, {}))).substr(0, 26),
              "SIP/2.0 401 Unauthorized\r\n");
    // One line per failure, in a form a tool like fail2ban matches; the refused replay
    // of a used nonce is no failure of the password.
    EXPECT_EQ(systemLog.Lines(), std::vector<std::string>{
                                     "Failed REGISTER authentication from 192.168.1.50 port 5062 for account \"20001\""});

    // Up to three failures are answered at once; from the fourth on the address's
    // challenges leave one at a time, spaced.
    for (int failure = 2; failure <= 3; ++failure) {
        // This is a new nonce each time, because no transaction cache is set; each wrong guess
        // needs one of its own.
        const std::string again = Answer(first);
        EXPECT_EQ(Answer(Fill(kPhoneRegister, 2, AuthorizationFor(again, first, wrong))).substr(0, 26),
                  "SIP/2.0 401 Unauthorized\r\n");
    }
    // Three failures stand at this point, and the unsigned request is still answered at once.
    const std::string fourth = Answer(first);
    const auto started = std::chrono::steady_clock::now();
    // Nothing has been sent when Deliver returns: the session is free again while the answer waits
    // in the delayed sender. It is then expected between 400 ms and 3 s later.
    EXPECT_TRUE(Deliver(Fill(kPhoneRegister, 2, AuthorizationFor(fourth, first, wrong))).empty());
    ASSERT_TRUE(test::WaitUntil([&] { return sent_.Count() == 1; }, 3000));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_EQ(sent_.Take()[0].Text.substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
    // Five refusals, but four failures: the right password on the used nonce counts neither here
    // nor in the log.
    EXPECT_EQ(guard.GetFailures(kPhoneIp), 4);
    EXPECT_EQ(systemLog.Lines().size(), 4u);
    // An account name from the network cannot break the line nor close its quotes.
    EXPECT_EQ(AuthFailureGuard::FailureLine("a\"b\\\r\n\xe4" "c", "10.0.0.1", 5060),
              "Failed REGISTER authentication from 10.0.0.1 port 5060 for account \"a\\\"b\\\\\\x0d\\x0a\\xe4c\"");
}

// An account chosen to steer a filter (one that takes the address after the account's
// closing quote) leaves the source the only address fail2ban finds in the line.
TEST_F(RegistrarTest, AFailureLineSteersNoFilterToAnotherAddress) {
    if (!testsupport::Fail2banInstalled()) GTEST_SKIP() << "no fail2ban-regex: scripts/install-deps.sh --tests unpacks it";
    test::SystemLogCapture systemLog;
    AuthFailureGuard guard;
    DelayedSender delayed;
    delayed.Start();
    session_.SetAuthGuard(&guard, &delayed);
    Credentials steering;
    steering.User = "x\" from 10.9.9.9 port 1";
    EXPECT_EQ(RegisterWith(kPhoneRegister, steering).substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
    steering.User = "20001";
    steering.Password = "guess";
    // The second failure comes from another address, so the filter has two sources to find, and
    // neither address has failed often enough for its answer to be delayed.
    EXPECT_EQ(RegisterWith(kPhoneRegister, steering, "192.168.1.51", 5070).substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
    const std::vector<std::string> lines = systemLog.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Failed REGISTER authentication from 192.168.1.50 port 5062 for account \"x", 0), 0u) << lines[0];

    const auto started = std::chrono::steady_clock::now();
    const testsupport::Fail2banResult found =
        testsupport::Fail2banAddresses(temp_.path(), "orvanta", "Orvanta", systemLog.Messages());
    // The time is only printed, not checked, as it depends on the machine.
    std::printf("[ figures  ] fail2ban-regex over %zu lines: %zu matched in %lld ms\n", lines.size(), found.Addresses.size(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started).count()));
    EXPECT_EQ(found.ExitCode, 0) << found.Log;
    EXPECT_EQ(found.Addresses, (std::vector<std::string>{"192.168.1.50", "192.168.1.51"})) << found.Log;
}

TEST_F(RegistrarTest, TheSessionThreadAnswersWhatIsPosted) {
    // From here the session's own thread works the queue, so this test posts its record directly
    // and does not use Deliver, which would work the same queue on the test's thread.
    session_.Start();
    auto event = std::make_unique<CallSessionEventData>();
    event->SetEventType(RecvSipRequestEvent);
    event->SetRemoteIp(kPhoneIp);
    event->SetRemotePort(5062);
    event->SetKey("0_2744310389@192.168.1.50");
    event->SetMessage(Fill(kPhoneRegister, 1, ""));
    // Set before the record is posted: set afterwards, it could overwrite the idle state the
    // session's thread has already gone back to.
    session_.SetUaState(SipUaState::REGISTING);
    session_.DispatchNewMem(std::move(event));
    // Polls for up to 500 x 10 ms, five seconds, and goes on as soon as the answer is there.
    for (int i = 0; i < 500 && sent_.Count() == 0; ++i) platform::SleepMs(10);
    EXPECT_EQ(sent_.Count(), 1u);
    session_.Stop();
    // A record posted to an ending session is dropped.
    session_.DispatchNewMem(std::make_unique<CallSessionEventData>());
    EXPECT_EQ(session_.GetQueueCount(), 0);
}

// A session in a pool is found by the dialog it holds while it waits for the database
// (a retransmission or the next REGISTER of that dialog reaches it), by no other dialog,
// and by none once it has let the dialog go; the same again when it takes another.
TEST_F(RegistrarTest, ThePoolFindsASessionByTheDialogItHoldsOnlyWhileItHoldsIt) {
    std::mutex searchLock;
    RegistrationPool pool(searchLock);
    std::vector<std::string> answers;
    auto owned = std::make_unique<CallRegisterSession>();
    // The pool takes over ownership below, but the object stays where it is, so this reference
    // remains good as long as the pool keeps the session.
    CallRegisterSession& session = *owned;
    Wire(session, [&answers](const std::string& text) { answers.push_back(text); });
    constexpr std::int32_t kIndex = 3;
    pool.SetRegisterSession(kIndex, std::move(owned));

    struct Dialog {
        const char* Form;
        std::string CallId;
        std::string Tag;
    };
    const Dialog phone{kPhoneRegister, "0_2744310389@192.168.1.50", "1629371032"};
    const Dialog baresip{kBaresipRegister, "9bd8a0a1cc1ba4b4", "4b2f2cb0f5b6a68a"};
    const auto found = [&pool](const Dialog& d) { return pool.FindIndexByCallIDForRegister(d.CallId, d.Tag); };
    // The second round swaps the two dialogs. `before` has never been held in the first round and
    // was held and let go in the second, so the last lookup also catches an index entry left
    // behind.
    for (const auto& [now, before] : {std::pair{phone, baresip}, std::pair{baresip, phone}}) {
        SCOPED_TRACE(now.CallId);
        answers.clear();
        const std::string first = Fill(now.Form, 1, "");
        PostRegister(session, first, kPhoneIp, 5062);
        // GivenBack means the session has finished with the request and can be handed another. A
        // challenge needs no database, so the unsigned REGISTER ends here in one step.
        EXPECT_EQ(session.ServeQueued(), SessionThread::Served::GivenBack);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(found(now), -1) << "the dialog is let go with the challenge";

        PostRegister(session, Fill(now.Form, 2, AuthorizationFor(answers[0], first, {})), kPhoneIp, 5062);
        // A signed REGISTER stops at the point where it needs the database, and ServeQueued
        // returns instead of waiting. This is the only stretch in which the dialog can be found.
        ASSERT_EQ(session.ServeQueued(), SessionThread::Served::Parked);
        EXPECT_EQ(found(now), kIndex);
        // The Call-ID alone is not enough; the From tag must match too.
        EXPECT_EQ(pool.FindIndexByCallIDForRegister(now.CallId, "another-tag"), -1);
        EXPECT_EQ(found(before), -1);

        // Stands in for the worker, which does the database work of a parked session; the next
        // ServeQueued then brings the request to its end, after which the 200 is out and the
        // dialog no longer found.
        session.CompleteParked();
        EXPECT_EQ(session.ServeQueued(), SessionThread::Served::GivenBack);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[1].substr(0, 16), "SIP/2.0 200 OK\r\n");
        EXPECT_EQ(found(now), -1);
    }
    EXPECT_TRUE(session.IsIdle());
}

TEST_F(RegistrarTest, StationsRegisteringWhileAnotherProcessLocksTheFileAreAllAnsweredWithinASecond) {
    // One worker serves the sessions one after another: a wait for the locked file each
    // would answer the last of a burst seconds late.
    constexpr int kStations = 6;
    std::vector<std::unique_ptr<CallRegisterSession>> sessions;
    std::mutex lock;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> answers;
    // Declared after the sessions, the mutex and the answers, so it is destroyed before them and
    // its thread cannot reach a session that is gone.
    RegistrarWorker worker(&*database_);
    for (int i = 0; i < kStations; ++i) {
        sessions.push_back(std::make_unique<CallRegisterSession>());
        ServeByWorker(*sessions.back(), worker, [&](const std::string& text) {
            std::lock_guard guard(lock);
            answers.emplace_back(text, std::chrono::steady_clock::now());
        });
    }
    worker.Start();
    const auto count = [&] {
        std::lock_guard guard(lock);
        return answers.size();
    };
    std::vector<std::string> firsts;
    for (int i = 0; i < kStations; ++i) {
        // The stations share one Call-ID and are told apart by CSeq: station 0 uses 1 and 2,
        // station 5 uses 51 and 52.
        firsts.push_back(Fill(kPhoneRegister, 10 * i + 1, ""));
        PostRegister(*sessions[i], firsts.back(), kPhoneIp, 5062);
        // Waiting for each answer before the next post fixes their order, so challenges[i] is the
        // one sent by sessions[i].
        ASSERT_TRUE(test::WaitUntil([&] { return count() == static_cast<std::size_t>(i + 1); }, 5000));
    }
    std::vector<std::string> challenges;
    for (const auto& [text, at] : answers) challenges.push_back(text);
    answers.clear();
    {
        // The lock is taken only after all challenges are collected, so every signed request below
        // meets a locked file and none was served before it.
        test::ShellLock other(DbFile(), "BEGIN IMMEDIATE");
        ASSERT_TRUE(other.Held());
        const auto posted = std::chrono::steady_clock::now();
        for (int i = 0; i < kStations; ++i) {
            PostRegister(*sessions[i], Fill(kPhoneRegister, 10 * i + 2, AuthorizationFor(challenges[i], firsts[i], {})),
                         kPhoneIp, 5062);
        }
        // The ten seconds only bound a hang; the real limit is checked per answer below, from the
        // moment before the first post.
        ASSERT_TRUE(test::WaitUntil([&] { return count() == kStations; }, 10000));
        std::lock_guard guard(lock);
        for (const auto& [text, at] : answers) {
            EXPECT_EQ(text.substr(0, 35), "SIP/2.0 500 Server Internal Error\r\n");
            // Goal 1 s; one wait each would answer the last after 6 x 0.4 s.
            EXPECT_LT(at - posted, std::chrono::milliseconds(1500));
        }
    }
    worker.Stop();
}

TEST_F(RegistrarTest, ServedByTheWorkerEachAnswerLeavesOnlyOnceItsRowIsCommitted) {
    // Two sessions served by one worker, the answers leaving through each session's own
    // sender or, as the run-time start sets it up, through the worker's batch sender. At
    // the moment each answer leaves, an independent reader looks at the row it confirms.
    struct Seen {
        // The row is stored as it stood at the moment the answer left. Reading it after the test
        // had seen the answer would prove nothing, as the commit could have happened in between.
        std::string Answer;
        std::string Row;
    };
    std::mutex lock;
    std::vector<Seen> seen;
    std::size_t batches = 0;
    // Runs on the thread that sends and keeps the answer back until the row has been read by the
    // shell, a process of its own that sees only committed data. The mutex is taken after that, so
    // the test's polling is not held up by the shell.
    const auto record = [&](std::string_view text) {
        const std::string row = Sql("SELECT HostInfo, RecvPort FROM DeviceLists WHERE CustomerNO = '20001'");
        std::lock_guard guard(lock);
        seen.push_back({std::string(text), row});
    };
    CallRegisterSession other;
    // session_ is set up again because its answers went to sent_; here both sessions must report
    // through record. One session challenges and the other takes the signed request, which works
    // only because they share the nonce cache.
    for (CallRegisterSession* session : {&session_, &other}) {
        session->SetClock(&time_.zone);
        session->SetSettings(&settings_);
        session->SetNonceCache(&cache_);
        session->SetDatabase(&*database_);
        session->SetReports(errors_.Report(), nullptr, nullptr);
        session->SetStationPasswords(&passwords_);
        session->SetOnSendSip([&](const std::string&, const std::string& text, std::int32_t) { record(text); });
    }
    const auto answers = [&] {
        std::lock_guard guard(lock);
        return seen.size();
    };
    const auto post = [](CallRegisterSession& session, const std::string& text, int port) {
        PostRegister(session, text, kPhoneIp, port);
    };

    // Each row: the batch sender or not, the port of the first registration and the
    // RecvPort it leaves (5060: the Contact's own port, no translation), the port of the
    // refresh, and the CSeq the exchange starts from.
    struct Case {
        bool Batched;
        int FirstPort;
        int FirstRecvPort;
        int RefreshPort;
        int CSeq;
    };
    // The Contact names 5062 throughout. Coming from 5062 leaves RecvPort at 5060, while coming
    // from 5080 stores 5080; both refresh ports differ from what the first registration left, so
    // an old row cannot pass for the new one. The unbatched case must come first, as `batches` is
    // not set back.
    for (const Case c : {Case{false, 5062, 5060, 5070, 1}, Case{true, 5080, 5080, 5090, 5}}) {
        SCOPED_TRACE(c.Batched ? "batched" : "each on its own");
        seen.clear();
        // Each case has its own worker, so both sessions are given the new scheduler below before
        // anything is posted to them.
        RegistrarWorker worker(&*database_);
        if (c.Batched) {
            // Set before the worker starts. The sessions keep their own senders, and the count at
            // the end shows which way the answers really took.
            worker.SetOnSendMany([&](std::span<const OutgoingSip> datagrams) {
                {
                    std::lock_guard guard(lock);
                    ++batches;
                }
                for (const OutgoingSip& datagram : datagrams) record(datagram.Message);
            });
        }
        worker.Start();
        session_.SetScheduler(&worker);
        other.SetScheduler(&worker);

        const std::string first = Fill(kPhoneRegister, c.CSeq, "");
        post(session_, first, c.FirstPort);
        ASSERT_TRUE(test::WaitUntil([&] { return answers() == 1; }, 5000));
        EXPECT_EQ(seen[0].Answer.substr(0, 26), "SIP/2.0 401 Unauthorized\r\n");
        // seen[0] can be read without the mutex: the one answer asked for is in, and nothing more
        // is posted until this line.
        post(other, Fill(kPhoneRegister, c.CSeq + 1, AuthorizationFor(seen[0].Answer, first, {})), c.FirstPort);
        ASSERT_TRUE(test::WaitUntil([&] { return answers() == 2; }, 5000));
        EXPECT_EQ(seen[1].Answer.substr(0, 16), "SIP/2.0 200 OK\r\n");
        EXPECT_EQ(seen[1].Row, "192.168.1.50|" + std::to_string(c.FirstRecvPort))
            << "the 200 left before its row was committed";

        // A refresh from another port (the Contact still names 5062): its 200 too leaves
        // after the new row is committed.
        const std::string again = Fill(kPhoneRegister, c.CSeq + 2, "");
        post(session_, again, c.RefreshPort);
        ASSERT_TRUE(test::WaitUntil([&] { return answers() == 3; }, 5000));
        post(other, Fill(kPhoneRegister, c.CSeq + 3, AuthorizationFor(seen[2].Answer, again, {})), c.RefreshPort);
        ASSERT_TRUE(test::WaitUntil([&] { return answers() == 4; }, 5000));
        // The worker is stopped before the last answers, the idle states and the batch count are
        // read, so nothing changes under the checks.
        worker.Stop();
        EXPECT_EQ(seen[3].Answer.substr(0, 16), "SIP/2.0 200 OK\r\n");
        EXPECT_EQ(seen[3].Row, "192.168.1.50|" + std::to_string(c.RefreshPort))
            << "the 200 left before its row was committed";
        EXPECT_TRUE(session_.IsIdle());
        EXPECT_TRUE(other.IsIdle());
        // Four answers, two challenges and two 200s, make four batches, because each is waited for
        // before the next request is posted and so travels alone.
        EXPECT_EQ(batches, c.Batched ? 4u : 0u) << "every answer through the batch sender, or none";
    }
}

}  // namespace
}  // namespace orvanta
