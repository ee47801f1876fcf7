/*
 * Answers one HTTP request that lies complete in memory. http_respond splits the request line,
 * checks the Basic credentials and then hands a GET to http_handle_get, which gives the status
 * page or, for the text API, a reply from the cache or from api_dispatch. The parsed parts are
 * views into the request, so its bytes must stay in place until the reply is made. An outcome
 * without a Reply means that nothing is sent.
 */
#include "sonvira/engine/http/http_request.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <mutex>

#include "sonvira/engine/base/text.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/http/api_reply.h"

namespace sonvira {
namespace {

constexpr std::string_view kUnauthorizedPage =
    "<html><head><title>401 Unauthorized</title></head><body><h1>401 Unauthorized</h1>"
    "<p>This server needs a user name and a password.</p></body></html>";
constexpr std::string_view kNotFoundPage =
    "<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1></body></html>";

std::array<std::uint8_t, 32> Sha256(std::string_view text) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) digest.fill(0xFF);
    return digest;
}

// Makes text from the tables fit for HTML, in an element as well as in a quoted attribute.
// AppendCell passes its text through here, so the callers give it raw text.
void AppendHtml(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            // The cast matters: where char is signed, the bytes of a UTF-8 letter are negative and
            // would be taken for control characters and turned into blanks.
            default: out += static_cast<unsigned char>(c) < 32 ? ' ' : c; break;
        }
    }
}

void AppendCell(std::string& out, std::string_view text) {
    out += "<td>";
    AppendHtml(out, text);
    out += "</td>";
}

std::string Flag(bool value) { return value ? "1" : "0"; }

std::string SpeakerName(const SpeakerRecord& speaker) {
    // The speaker with index 2 and the site "Hall" becomes "user3 Hall"; without a site it is
    // "user3".
    std::string name = "user" + std::to_string(speaker.Index + 1);
    const std::string site = wide_to_utf8(speaker.Site);
    if (!site.empty()) name += " " + site;
    return name;
}

// `member` decides for each speaker, used or not, so a caller that wants only used ones has to ask
// for that itself. The result is not yet escaped.
std::string JoinMembers(const MusicTables& tables, auto&& member) {
    std::string text;
    for (const SpeakerRecord& speaker : tables.Speakers()) {
        if (!member(speaker)) continue;
        if (!text.empty()) text += ", ";
        text += SpeakerName(speaker);
    }
    return text;
}

// This and the two functions after it read the live tables, so the caller holds the table lock.
void PageSpeakers(const MusicTables& tables, std::string& page) {
    page += "<h2>Speakers</h2>\n<table id=\"speakers\"><tr><th>Speaker</th><th>User</th><th>zID</th><th>Site</th>"
            "<th>Enable</th><th>Alive</th><th>Free</th><th>Playing</th></tr>\n";
    for (const SpeakerRecord& speaker : tables.Speakers()) {
        if (!speaker.Used) continue;
        std::string row = "<tr>";
        AppendCell(row, "user" + std::to_string(speaker.Index + 1));
        AppendCell(row, speaker.User.View());
        AppendCell(row, speaker.Zid.View());
        AppendCell(row, wide_to_utf8(speaker.Site));
        AppendCell(row, Flag(speaker.Enable));
        AppendCell(row, Flag(speaker.Alive));
        AppendCell(row, Flag(speaker.Free));
        AppendCell(row, Flag(speaker.Call.Playing));
        row += "</tr>\n";
        if (!api_append_within(page, row)) break;
    }
    // Also added when the size limit ended the rows early, so the headings that follow do not land
    // inside this table.
    page += "</table>\n";
}

void PagePlaylists(const MusicTables& tables, std::string& page) {
    page += "<h2>Playlists</h2>\n<table id=\"playlists\"><tr><th>Playlist</th><th>Name</th><th>Enable</th>"
            "<th>Active</th><th>Mode</th><th>Gain</th><th>Speakers</th><th>Groups</th><th>Songs</th></tr>\n";
    for (const ListRecord& list : tables.Lists()) {
        const int row = tables.Rows().RowOf(list.Index);
        // The same choice as in api_snapshot, so the page shows the playlists that the text API
        // can name.
        if (!list.Loaded || list.IsQuickList() || row < 0) continue;
        std::string groups;
        for (int g = 0; g < kGroupCount; ++g) {
            if ((list.GroupMask >> g & 1u) == 0) continue;
            if (!groups.empty()) groups += ", ";
            groups += "group" + std::to_string(g + 1);
        }
        int songs = 0;
        // Counts the songs the text API would list: a used slot without a file is left out, but
        // not cleared here.
        for (const SongSlot& song : list.Songs) songs += song.Used && !song.Path.empty() ? 1 : 0;
        std::string line = "<tr>";
        // Page and row count from 1: TabPage 0 and row 1 give "playlist1-2", the name the text API
        // uses.
        AppendCell(line, "playlist" + std::to_string(list.TabPage + 1) + "-" + std::to_string(row + 1));
        AppendCell(line, wide_to_utf8(list.Name));
        AppendCell(line, Flag(list.Enable));
        AppendCell(line, Flag(list.Active));
        AppendCell(line, wide_to_utf8(play_mode_short_name(list.PlayMode)));
        AppendCell(line, std::to_string(std::clamp(list.Player.Gain.Volume, 0, 100)));
        AppendCell(line, JoinMembers(tables, [&](const SpeakerRecord& s) {
                       return s.ListMembership[static_cast<std::size_t>(list.Index)] != 0;
                   }));
        AppendCell(line, groups);
        AppendCell(line, std::to_string(songs));
        line += "</tr>\n";
        if (!api_append_within(page, line)) break;
    }
    page += "</table>\n";
}

void PageGroups(const MusicTables& tables, std::string& page) {
    page += "<h2>Groups</h2>\n<table id=\"groups\"><tr><th>Group</th><th>Name</th><th>Speakers</th></tr>\n";
    for (int g = 0; g < kGroupCount; ++g) {
        std::string row = "<tr>";
        AppendCell(row, "group" + std::to_string(g + 1));
        AppendCell(row, wide_to_utf8(tables.Group(g).Name));
        // A group without speakers still gets its row, with an empty cell.
        AppendCell(row, JoinMembers(tables, [&](const SpeakerRecord& s) { return s.Used && (s.GroupMask >> g & 1u) != 0; }));
        row += "</tr>\n";
        if (!api_append_within(page, row)) break;
    }
    page += "</table>\n";
}

// What a GET gets: a reply, none (the connection is closed) or the 404 page.
enum class GetResult { Reply, NoReply, NotFound };

GetResult http_handle_get(MusicTables& tables, std::string_view path, ApiReplyCache* cache,
                          std::shared_ptr<const std::string>& reply) {
    // A target that is not a plain path, such as "*" or a full URL, ends in the 404 page.
    if (path.empty() || path[0] != '/') return GetResult::NotFound;
    const std::string_view rest = path.substr(1);
    // Compares the beginning only, so "/index.html" and "/index.htm?x" get the page as well as
    // "/".
    if (rest.empty() || text_find("index.htm", rest) != 0) {
        reply = std::make_shared<const std::string>(http_send_reply("200 OK", http_page_body(tables), "text/html", false));
        return GetResult::Reply;
    }
    if (const std::size_t n = text_find("api/", rest); n != 0) {
        const std::string_view text = rest.substr(n);
        // A "set?" changes the tables and has to run each time, so it goes past the cache to
        // api_dispatch, as does a "get?" when no cache is given.
        if (cache != nullptr && text_find("get?", text) != 0) {
            reply = cache->Get(tables, text);
            return GetResult::Reply;
        }
        std::optional<std::string> body = api_dispatch(tables, text);
        // Neither "get?" nor "set?" stood behind "api/".
        if (!body) return GetResult::NotFound;
        reply = std::make_shared<const std::string>(http_send_reply("200 OK", *body, "text/plain", false, true));
        return GetResult::Reply;
    }
    if (const std::size_t n = text_find("test/get.cgi?", rest); n != 0) {
        const std::string_view behind = rest.substr(n);
        // Such a path gets no reply if a second "get.cgi?" or "set.cgi?" follows directly; with
        // anything else behind it, the 404 page.
        if (text_find("get.cgi?", behind) != 0 || text_find("set.cgi?", behind) != 0) return GetResult::NoReply;
    }
    return GetResult::NotFound;
}

}  // namespace

// "GET /api/get?list HTTP/1.1" gives the method "GET", the path "/api/get?list" and the version
// "HTTP/1.1". On false `line` is left untouched.
bool http_parse_request_line(std::string_view request, HttpRequestLine& line) {
    const std::size_t cr = request.find('\r');
    // At least one byte must follow the line's CR LF, so a request that ends right there is
    // refused.
    if (cr == std::string_view::npos || request.size() < cr + 3) return false;
    const std::string_view first = request.substr(0, cr);
    const std::size_t blank1 = first.find(' ');
    if (blank1 == std::string_view::npos) return false;
    const std::size_t blank2 = first.find(' ', blank1 + 1);
    if (blank2 == std::string_view::npos) return false;
    const std::string_view version = first.substr(blank2 + 1);
    if (text_find("HTTP/", version) == 0) return false;
    line.Method = first.substr(0, blank1);
    line.Path = first.substr(blank1 + 1, blank2 - blank1 - 1);
    line.Version = version;
    line.Headers = request.substr(cr + 2);
    return true;
}

HttpCredentials::HttpCredentials(std::string_view user, std::string_view password) {
    // Without a user name set_ stays false and Matches refuses whatever it is given, an empty name
    // and password included.
    if (user.empty()) return;
    std::string material;
    // Room for the whole text at once: if the string had to grow, it would leave a copy of the
    // password in freed memory, where wipe_text cannot reach it.
    material.reserve(user.size() + 1 + password.size());
    material.append(user).append(":").append(password);
    digest_ = Sha256(material);
    wipe_text(material);
    set_ = true;
}

bool HttpCredentials::Matches(std::string_view decoded) const {
    if (!set_) return false;
    const std::array<std::uint8_t, 32> digest = Sha256(decoded);
    // Takes the same time wherever the digests differ. Comparing digests also keeps the length of
    // the stored credentials out of it.
    return CRYPTO_memcmp(digest.data(), digest_.data(), digest.size()) == 0;
}

bool http_basic_auth_check(std::string_view headers, const HttpCredentials& credentials, bool* given,
                           std::string* user) {
    constexpr std::string_view kHeader = "Authorization: Basic ";
    if (given != nullptr) *given = false;
    const std::size_t at = headers.find(kHeader);
    if (at == std::string_view::npos) return false;
    std::string_view value = headers.substr(at + kHeader.size());
    std::size_t end = 0;
    while (end < value.size() && static_cast<unsigned char>(value[end]) >= 32) ++end;
    // The value ends at the first control character, normally the CR of its line.
    value = value.substr(0, end);
    if (value.empty()) return false;
    // Says that credentials were sent, right or wrong; http_respond tells a failed login from a
    // request without any by it.
    if (given != nullptr) *given = true;
    std::string decoded = base64_decode(value);
    const bool ok = !decoded.empty() && credentials.Matches(decoded);
    // Taken before the wipe and only after a failure. The name ends at the first ':'; a text
    // without one is taken whole.
    if (!ok && user != nullptr) *user = decoded.substr(0, decoded.find(':'));
    wipe_text(decoded);
    return ok;
}

std::string http_send_reply(std::string_view status, std::string_view body, std::string_view contentType,
                            bool challenge, bool close) {
    std::string reply;
    reply.reserve(body.size() + 200);
    reply.append("HTTP/1.0 ").append(status).append("\r\n");
    // This header makes a browser ask for the user name and password.
    if (challenge) reply.append("WWW-Authenticate: Basic realm= \"Ostra Server\"\r\n");
    reply.append("Content-Type: ").append(contentType).append("; charset=utf-8\r\n");
    reply.append("Cache-Control: no-cache\r\n");
    if (close) reply.append("Connection: close\r\n");
    // Counts bytes, not characters: a UTF-8 "é" in the body counts as 2.
    reply.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n\r\n");
    reply.append(body);
    return reply;
}

std::optional<std::string> api_dispatch(MusicTables& tables, std::string_view text) {
    // A snapshot of its own, so calls from several threads do not share one. It lies on the heap
    // because it holds a record for each speaker.
    auto snapshot = std::make_unique<ApiSnapshot>();
    if (!api_take(tables, text, *snapshot)) return std::nullopt;
    return api_reply_body(tables, *snapshot);
}

std::string http_page_body(MusicTables& tables) {
    std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Sonvira Music Server</title>\n"
        "<style>body{font-family:sans-serif;margin:1em}table{border-collapse:collapse;margin-bottom:1em}"
        "td,th{border:1px solid #999;padding:2px 6px;text-align:left}th{background:#ddd}</style>\n"
        "</head><body>\n<h1>Sonvira Music Server</h1>\n"
        "<p>Text API: <a href=\"/api/get?list\" target=\"_blank\">everything</a> | "
        "<a href=\"/api/get?list.users\" target=\"_blank\">speakers</a> | "
        "<a href=\"/api/get?list.playlists\" target=\"_blank\">playlists</a> | "
        "<a href=\"/api/get?list.groups\" target=\"_blank\">groups</a></p>\n"
        "<p>Links open in a new window.</p>\n";
    {
        // Held while all three tables are written, so they show one and the same state.
        std::lock_guard lock(tables.Mutex());
        // The page only reads; this keeps the hold from making the cache's replies out of date.
        tables.Mutex().ListedUnchanged();
        PageSpeakers(tables, page);
        PagePlaylists(tables, page);
        PageGroups(tables, page);
    }
    page += "</body></html>\n";
    return page;
}

HttpOutcome http_respond(MusicTables& tables, const HttpCredentials& credentials, std::string_view request,
                         bool credentialsHeld, ApiReplyCache* cache) {
    HttpOutcome outcome;
    HttpRequestLine line;
    // The outcome still has its default values: no reply, and no failed login to report.
    if (request.empty() || !http_parse_request_line(request, line)) return outcome;
    // http_check_request: the credentials first, then the method.
    bool given = false;
    // When the credentials are held, the check is skipped and even the right ones get the 401
    // page; `given` and the user name then stay unset.
    if (credentialsHeld || !http_basic_auth_check(line.Headers, credentials, &given, &outcome.User)) {
        // A request without credentials, often a browser's first, ends here too: AuthFailed is
        // set, but LoginFailed is not, since no login was tried.
        outcome.AuthFailed = true;
        // Held: the credentials were not looked at.
        outcome.LoginFailed = given && !credentialsHeld;
        outcome.Reply = std::make_shared<const std::string>(http_send_reply("401 Unauthorized", kUnauthorizedPage, "text/html", true));
        return outcome;
    }
    outcome.Authorised = true;
    GetResult result = GetResult::NoReply;
    std::shared_ptr<const std::string> reply;
    if (text_find("GET", line.Method) != 0) {
        result = http_handle_get(tables, line.Path, cache, reply);
    } else if (text_find("POST", line.Method) != 0) {
        // Methods other than GET and POST keep NoReply and leave the outcome authorised but
        // without a reply.
        result = GetResult::NotFound;
    }
    if (result == GetResult::NotFound) {
        outcome.Reply = std::make_shared<const std::string>(http_send_reply("404 Not Found", kNotFoundPage, "text/html", false));
    } else if (result == GetResult::Reply) {
        outcome.Reply = std::move(reply);
    }
    return outcome;
}

}  // namespace sonvira
