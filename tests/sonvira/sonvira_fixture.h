// What the music server's tests share: a view that records what the engine shows, a
// sender that records datagrams, and tables on a clock the test moves.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sonvira/engine/base/engine_view.h"
#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/sip/sip_socket.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira::test {

class RecordingView final : public EngineView {
public:
    void EventLogLine(std::string_view, std::string_view message) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(message);
    }
    void ConsoleText(std::string_view text) override {
        std::lock_guard lock(mutex_);
        // Pieces are joined with no separator, so a test sees one continuous text however the
        // engine split it.
        console_ += text;
    }
    void StatusBarText(int part, std::string_view text) override {
        std::lock_guard lock(mutex_);
        // Only the latest text of each part is kept; earlier ones are overwritten.
        status_[part] = std::string(text);
    }
    void ErrorBox(std::string_view title, std::string_view text) override {
        std::lock_guard lock(mutex_);
        errors_.push_back(std::string(title) + " " + std::string(text));
    }
    void SpeakerRowChanged(int speaker) override {
        std::lock_guard lock(mutex_);
        speakerRows_.push_back(speaker);
    }
    void ListRowChanged(int list) override {
        std::lock_guard lock(mutex_);
        listRows_.push_back(list);
    }

    std::vector<std::string> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::string Console() const {
        std::lock_guard lock(mutex_);
        return console_;
    }
    std::string Status(int part) const {
        std::lock_guard lock(mutex_);
        // Uses find because operator[] would insert and cannot be called on a const map. A part
        // never set reads as an empty string.
        const auto it = status_.find(part);
        return it == status_.end() ? std::string() : it->second;
    }
    std::vector<std::string> Errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    std::vector<int> ListRows() const {
        std::lock_guard lock(mutex_);
        return listRows_;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::string console_;
    std::map<int, std::string> status_;
    std::vector<std::string> errors_;
    std::vector<int> speakerRows_;
    std::vector<int> listRows_;
};

class RecordingSender final : public DatagramSender {
public:
    struct Sent {
        Ipv4Address To;
        std::string Text;
    };
    bool SendDatagram(const Ipv4Address& to, std::string_view data) override {
        std::lock_guard lock(mutex_);
        sent_.push_back(Sent{to, std::string(data)});
        return true;
    }
    std::vector<Sent> Take() {
        std::lock_guard lock(mutex_);
        std::vector<Sent> out;
        // Swapping empties the record, so each call returns only what was sent since the previous
        // one.
        out.swap(sent_);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<Sent> sent_;
};

inline Ipv4Address Address(const char* ip, std::uint16_t port) {
    Ipv4Address address;
    address.Ip = ipv4_parse(ip);
    address.Port = port;
    return address;
}

inline platform::LocalDateTime LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                                         int millisecond = 0) {
    platform::LocalDateTime t;
    t.year = year;
    t.month = month;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    t.millisecond = millisecond;
    return t;
}

// Tables at 2024-03-06 (a Wednesday) 10:00:00 local time.
class TablesTest : public ::testing::Test {
protected:
    TablesTest() {
        // The time is set before the tables are made, so whatever they read from the clock during
        // setup is already the fixed moment.
        clock_.SetLocal(LocalTime(2024, 3, 6, 10));
        tables_ = MakeMusicTables(view_, clock_);
        tables_->ListTableInit();
        tables_->DeviceTableInit();
        tables_->SetSender(&sender_);
        tables_->SetLoader(&loader_);
    }

    SpeakerRecord& Speaker(int n) { return tables_->Speaker(n); }
    ListRecord& List(int n) { return tables_->List(n); }
    // Drains the queue until Take finds nothing, so a second call returns only messages posted in
    // between.
    std::vector<ThreadMessage> Posted(MessageQueue& queue) {
        std::vector<ThreadMessage> out;
        ThreadMessage m;
        while (queue.Take(m, 0)) out.push_back(m);
        return out;
    }

    // The clock and view are declared before the tables, so they are constructed first and
    // destroyed after them.
    platform::ManualClock clock_;
    RecordingView view_;
    std::unique_ptr<MusicTables> tables_;
    MessageQueue sender_;
    MessageQueue loader_;
};

}  // namespace sonvira::test
