// Every answer a test's own SIP side receives, held against the request that side sent:
// the CSeq (number and method), the Via values (the topmost one with its sent-by, branch
// and parameters as sent; only received and rport may be added, filled in or dropped),
// the Call-ID and the From tag. The To tag is the request's when it had one, is there on
// every final answer to an INVITE, and stays the same over the answers of one
// transaction. sipp and baresip take answers that break these rules without a word, so
// the tests check them on their side. No test framework needed: a mismatch comes back as
// text holding the two messages.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace testsupport {

// The fields of one SIP message that an answer must copy from its request.
struct SipFields {
    bool Response = false;
    std::string Method;  // of a request
    int Status = 0;      // of an answer
    std::string CSeqNumber;
    std::string CSeqMethod;
    std::string CallId;
    std::optional<std::string> FromTag;
    std::optional<std::string> ToTag;
    std::vector<std::string> Vias;  // topmost first, each as it reads
    std::string Head;               // start line and headers
};

namespace sipcheck {

inline std::string Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

inline std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Splits at `separator` outside double quotes.
inline std::vector<std::string> SplitOutsideQuotes(std::string_view text, char separator) {
    std::vector<std::string> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == separator && !quoted) {
            parts.push_back(Trim(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    parts.push_back(Trim(text.substr(start)));
    return parts;
}

// The tag parameter of a From or To value: among the parameters after the '>' of a
// name-addr, or after the URI of a bare one.
inline std::optional<std::string> TagOf(std::string_view value) {
    std::size_t from = std::string_view::npos;
    const std::size_t open = value.find('<');
    if (open != std::string_view::npos) {
        const std::size_t close = value.find('>', open);
        if (close != std::string_view::npos) from = value.find(';', close);
    } else {
        from = value.find(';');
    }
    if (from == std::string_view::npos) return std::nullopt;
    for (const std::string& param : SplitOutsideQuotes(value.substr(from + 1), ';')) {
        const std::size_t equals = param.find('=');
        if (Lower(Trim(param.substr(0, equals))) == "tag") {
            return equals == std::string::npos ? std::string() : Trim(param.substr(equals + 1));
        }
    }
    return std::nullopt;
}

// A Via value without blanks, so that spacing never counts as a difference.
inline std::string Canonical(std::string_view via) {
    std::string text;
    for (char c : via) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
    }
    return text;
}

// The protocol and sent-by of a Via value, and its parameters (names in lower case) in order.
inline std::pair<std::string, std::vector<std::pair<std::string, std::string>>> ViaParts(std::string_view via) {
    const std::vector<std::string> parts = SplitOutsideQuotes(Canonical(via), ';');
    std::vector<std::pair<std::string, std::string>> params;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::size_t equals = parts[i].find('=');
        params.emplace_back(Lower(parts[i].substr(0, equals)),
                            equals == std::string::npos ? std::string() : parts[i].substr(equals + 1));
    }
    return {parts.front(), params};
}

inline std::string BranchOf(const std::vector<std::string>& vias) {
    if (vias.empty()) return {};
    for (const auto& [name, value] : ViaParts(vias.front()).second) {
        if (name == "branch") return value;
    }
    return {};
}

// How the topmost Via of an answer departs from the request's, or empty.
inline std::string TopViaDifference(const std::string& sent, const std::string& answered) {
    if (Canonical(sent) == Canonical(answered)) return {};
    auto [sentBy, sentParams] = ViaParts(sent);
    auto [answerBy, answerParams] = ViaParts(answered);
    if (sentBy != answerBy) return "its topmost Via names \"" + answerBy + "\", the request's \"" + sentBy + "\"";
    const auto branch = [](const auto& params) {
        for (const auto& [name, value] : params) {
            if (name == "branch") return value;
        }
        return std::string("(none)");
    };
    if (branch(sentParams) != branch(answerParams)) {
        return "its topmost Via has the branch " + branch(answerParams) + ", the request's " + branch(sentParams);
    }
    // A server may add received and rport (the address and port the request came
    // from), drop an rport that names the port it came from, and write the parameters
    // in an order of its own; the others stay as sent.
    const auto added = [](const auto& p) { return p.first.empty() || p.first == "received" || p.first == "rport"; };
    std::erase_if(sentParams, added);
    std::erase_if(answerParams, added);
    std::sort(sentParams.begin(), sentParams.end());
    std::sort(answerParams.begin(), answerParams.end());
    if (sentParams != answerParams) return "its topmost Via is not the request's as sent";
    return {};
}

}  // namespace sipcheck

// The fields of a SIP message, none when the text is no SIP message (an RTP packet).
inline std::optional<SipFields> ParseSipFields(std::string_view text) {
    using namespace sipcheck;
    std::size_t end = text.find("\r\n\r\n");
    if (end == std::string_view::npos) end = text.find("\n\n");
    const std::string_view head = text.substr(0, end);
    std::vector<std::string> lines;
    for (std::size_t pos = 0; pos <= head.size();) {
        std::size_t next = head.find('\n', pos);
        if (next == std::string_view::npos) next = head.size();
        std::string line(head.substr(pos, next - pos));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line that starts with a blank continues the header above it.
        if (!lines.empty() && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            lines.back() += " " + Trim(line);
        } else {
            lines.push_back(std::move(line));
        }
        pos = next + 1;
    }
    if (lines.empty()) return std::nullopt;
    SipFields fields;
    const std::string& start = lines.front();
    if (start.rfind("SIP/2.0 ", 0) == 0) {
        fields.Response = true;
        fields.Status = std::atoi(start.c_str() + 8);
        if (fields.Status < 100 || fields.Status > 699) return std::nullopt;
    } else {
        const std::size_t space = start.find(' ');
        if (space == std::string::npos || space == 0 || start.size() < 8 ||
            start.compare(start.size() - 8, 8, " SIP/2.0") != 0) {
            return std::nullopt;
        }
        fields.Method = start.substr(0, space);
        if (!std::all_of(fields.Method.begin(), fields.Method.end(), [](unsigned char c) { return std::isupper(c); })) {
            return std::nullopt;
        }
    }
    fields.Head = std::string(head);
    bool cseq = false, callId = false, from = false, to = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        if (colon == std::string::npos) continue;
        std::string name = Lower(Trim(lines[i].substr(0, colon)));
        const std::string value = Trim(lines[i].substr(colon + 1));
        // The compact forms.
        if (name == "v") name = "via";
        if (name == "i") name = "call-id";
        if (name == "f") name = "from";
        if (name == "t") name = "to";
        if (name == "via") {
            for (std::string& via : SplitOutsideQuotes(value, ',')) fields.Vias.push_back(std::move(via));
        } else if (name == "cseq" && !cseq) {
            cseq = true;
            const std::size_t space = value.find_first_of(" \t");
            fields.CSeqNumber = value.substr(0, space);
            if (space != std::string::npos) fields.CSeqMethod = Trim(value.substr(space));
        } else if (name == "call-id" && !callId) {
            callId = true;
            fields.CallId = value;
        } else if (name == "from" && !from) {
            from = true;
            fields.FromTag = TagOf(value);
        } else if (name == "to" && !to) {
            to = true;
            fields.ToTag = TagOf(value);
        }
    }
    return fields;
}

// The requests one SIP side sent, and the answers it received held against them. Any thread.
class SipAnswerCheck {
public:
    // A message this side sent: its requests (but ACKs) are kept for their answers.
    void Sent(std::string_view text) {
        std::optional<SipFields> fields = ParseSipFields(text);
        if (!fields || fields->Response || fields->Method == "ACK") return;
        std::lock_guard lock(mutex_);
        // A retransmission is the same transaction: its answers keep one To tag.
        const std::string branch = sipcheck::BranchOf(fields->Vias);
        if (!branch.empty()) {
            for (const std::size_t i : byBranch_[branch]) {
                if (requests_[i].Fields.Method == fields->Method && requests_[i].Fields.CSeqNumber == fields->CSeqNumber) {
                    return;
                }
            }
            byBranch_[branch].push_back(requests_.size());
        }
        byCallId_[fields->CallId].push_back(requests_.size());
        requests_.push_back({std::move(*fields), std::nullopt});
    }

    // A message this side received: when it is an answer, how it departs from its
    // request, with both texts; empty when it matches or is no answer.
    std::string Received(std::string_view text) {
        const std::optional<SipFields> answer = ParseSipFields(text);
        if (!answer || !answer->Response) return {};
        std::lock_guard lock(mutex_);
        Request* request = Find(*answer);
        if (request == nullptr) {
            return "an answer to no request this side sent (no request with its branch or its Call-ID):\n--- answer ---\n" +
                   answer->Head;
        }
        std::vector<std::string> differences = Differences(*request, *answer);
        if (differences.empty()) return {};
        std::string report = "the answer does not match its request:";
        for (const std::string& d : differences) report += "\n  " + d;
        return report + "\n--- request ---\n" + request->Fields.Head + "\n--- answer ---\n" + answer->Head;
    }

private:
    struct Request {
        SipFields Fields;
        std::optional<std::string> AnswerTag;  // the To tag of its first answer that had one
    };

    // The transaction's request (branch and method), else the request the CSeq names in
    // the Call-ID, else the nearest: by branch, by Call-ID and CSeq number, by Call-ID.
    Request* Find(const SipFields& answer) {
        const auto latest = [&](const auto& index, const std::string& key, auto&& matches) -> Request* {
            const auto found = index.find(key);
            if (found == index.end()) return nullptr;
            for (auto it = found->second.rbegin(); it != found->second.rend(); ++it) {
                if (matches(requests_[*it])) return &requests_[*it];
            }
            return nullptr;
        };
        const auto any = [](const Request&) { return true; };
        const auto method = [&](const Request& q) { return q.Fields.Method == answer.CSeqMethod; };
        const auto number = [&](const Request& q) { return q.Fields.CSeqNumber == answer.CSeqNumber; };
        const std::string branch = sipcheck::BranchOf(answer.Vias);
        if (Request* r = latest(byBranch_, branch, method)) return r;
        if (Request* r = latest(byCallId_, answer.CallId, [&](const Request& q) { return number(q) && method(q); })) {
            return r;
        }
        if (Request* r = latest(byBranch_, branch, any)) return r;
        if (Request* r = latest(byCallId_, answer.CallId, number)) return r;
        return latest(byCallId_, answer.CallId, any);
    }

    static std::string Shown(const std::optional<std::string>& tag) { return tag ? "\"" + *tag + "\"" : "none"; }

    static std::vector<std::string> Differences(Request& request, const SipFields& answer) {
        const SipFields& sent = request.Fields;
        std::vector<std::string> d;
        if (answer.CSeqNumber != sent.CSeqNumber || answer.CSeqMethod != sent.CSeqMethod) {
            d.push_back("CSeq \"" + answer.CSeqNumber + " " + answer.CSeqMethod + "\", the request's \"" +
                        sent.CSeqNumber + " " + sent.CSeqMethod + "\"");
        }
        if (answer.CallId != sent.CallId) d.push_back("Call-ID \"" + answer.CallId + "\", the request's \"" + sent.CallId + "\"");
        if (answer.FromTag != sent.FromTag) {
            d.push_back("From tag " + Shown(answer.FromTag) + ", the request's " + Shown(sent.FromTag));
        }
        if (answer.Vias.size() != sent.Vias.size()) {
            d.push_back(std::to_string(answer.Vias.size()) + " Via values, the request " + std::to_string(sent.Vias.size()));
        } else if (!sent.Vias.empty()) {
            if (std::string top = sipcheck::TopViaDifference(sent.Vias[0], answer.Vias[0]); !top.empty()) d.push_back(top);
            for (std::size_t i = 1; i < sent.Vias.size(); ++i) {
                if (sipcheck::Canonical(sent.Vias[i]) != sipcheck::Canonical(answer.Vias[i])) {
                    d.push_back("its Via " + std::to_string(i + 1) + " is not the request's as sent");
                }
            }
        }
        if (sent.ToTag) {
            if (answer.ToTag != sent.ToTag) d.push_back("To tag " + Shown(answer.ToTag) + ", the request's " + Shown(sent.ToTag));
        } else if (answer.ToTag) {
            if (request.AnswerTag && *request.AnswerTag != *answer.ToTag) {
                d.push_back("To tag \"" + *answer.ToTag + "\", an earlier answer to the same request had \"" +
                            *request.AnswerTag + "\"");
            }
            if (!request.AnswerTag) request.AnswerTag = answer.ToTag;
        } else if (sent.Method == "INVITE" && answer.Status >= 200) {
            d.push_back("no To tag on a final answer to an INVITE");
        }
        return d;
    }

    std::mutex mutex_;
    std::deque<Request> requests_;  // grows only, so the indexes below stay valid
    std::unordered_map<std::string, std::vector<std::size_t>> byBranch_;
    std::unordered_map<std::string, std::vector<std::size_t>> byCallId_;
};

// Every answer in a sipp message trace (-trace_msg) held against the request that
// sipp sent before it; the mismatches. A message cut off at the end of the trace (sipp
// was stopped while writing it) is left out.
inline std::vector<std::string> SippTraceAnswerMismatches(std::string_view trace) {
    static const std::string kRule = "----------------------------------------------- ";
    static const std::string kNextRule = "\n" + kRule;
    SipAnswerCheck check;
    std::vector<std::string> mismatches;
    for (std::size_t start = trace.find(kRule); start != std::string_view::npos;) {
        std::size_t next = trace.find(kNextRule, start);
        const std::string_view block = trace.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        start = next == std::string_view::npos ? next : next + 1;
        const std::size_t what = block.find('\n');
        const std::size_t blank = block.find("\n\n", what);
        if (what == std::string_view::npos || blank == std::string_view::npos) continue;
        const std::string_view title = block.substr(what + 1, blank - what - 1);
        const std::string_view message = block.substr(blank + 2);
        if (message.find("\r\n\r\n") == std::string_view::npos && message.find("\n\n") == std::string_view::npos) continue;
        if (title.find("message sent") != std::string_view::npos) {
            check.Sent(message);
        } else if (title.find("message received") != std::string_view::npos) {
            if (std::string mismatch = check.Received(message); !mismatch.empty()) mismatches.push_back(std::move(mismatch));
        }
    }
    return mismatches;
}

}  // namespace testsupport
