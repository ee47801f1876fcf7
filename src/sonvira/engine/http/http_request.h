// The HTTP side of the text API: the request line, the Basic authorization, the paths
// the server answers and the texts of its replies (the built-in page, the 401 and 404
// pages and the text API's plain text).
//
// Threads: any thread; the functions that read the tables take the table lock
// themselves.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sonvira/engine/http/text_api.h"
#include "sonvira/engine/tables/music_tables.h"

namespace sonvira {

class ApiReplyCache;

struct HttpRequestLine {
    std::string_view Method;
    std::string_view Path;
    std::string_view Version;
    std::string_view Headers;  // everything after the request line
};

// The request line ends at the first CR, which at least two characters must follow; it
// is split at its first blank (method) and its next one (path, then the version, which
// must begin with "HTTP/").
bool http_parse_request_line(std::string_view request, HttpRequestLine& line);

// The one user name and password that the server accepts. Only a digest of
// "user:password" is kept; an empty user name matches nothing.
class HttpCredentials {
public:
    HttpCredentials() = default;
    HttpCredentials(std::string_view user, std::string_view password);
    // Whether a decoded "user:password" text is the accepted one.
    bool Matches(std::string_view decoded) const;
    bool Set() const { return set_; }

private:
    bool set_ = false;
    std::array<std::uint8_t, 32> digest_{};
};

// Whether the header text holds "Authorization: Basic " (exactly so) with a value, up
// to its first control character, that is valid Base64 of the accepted credentials.
// `user` (when given) gets the user name of credentials that were given but are not
// the accepted ones (the decoded text up to its first ':'); `given` whether any were.
bool http_basic_auth_check(std::string_view headers, const HttpCredentials& credentials, bool* given = nullptr,
                           std::string* user = nullptr);

// "HTTP/1.0 <status>", the challenge when asked for, the content type, no caching,
// "Connection: close" when asked for (the text API's replies), the length and the body.
std::string http_send_reply(std::string_view status, std::string_view body, std::string_view contentType,
                            bool challenge, bool close = false);

// The body of "/api/<text>" (the text after "api/"), or nothing for a path that is
// neither "get?" nor "set?".
std::optional<std::string> api_dispatch(MusicTables& tables, std::string_view text);
// The built-in page: the speakers, playlists and groups of the text API's "list".
std::string http_page_body(MusicTables& tables);

struct HttpOutcome {
    std::shared_ptr<const std::string> Reply;  // none: the connection is closed without one
    bool AuthFailed = false;           // the request's credentials were missing or wrong
    bool Authorised = false;           // they were the accepted ones
    bool LoginFailed = false;          // credentials were given, checked and not accepted
    std::string User;                  // the user name they gave
};

// One request as it arrived. With `credentialsHeld` set (the sender failed too often of
// late) every request counts as unauthorised without its credentials being looked at.
// With a cache, the replies to "api/get?" texts come from it.
HttpOutcome http_respond(MusicTables& tables, const HttpCredentials& credentials, std::string_view request,
                         bool credentialsHeld = false, ApiReplyCache* cache = nullptr);

}  // namespace sonvira
