// The text API without sockets: the item and command matchers, the request line, the
// Basic authorization, the paths and their reply bytes, what get and set items select and
// change, and requests made of random bytes (this binary runs under the sanitizers).
#include <fstream>
#include <functional>
#include <random>

#include "platform/base64.h"
#include "sonvira/engine/http/api_reply.h"
#include "sonvira/engine/http/http_request.h"
#include "sonvira/engine/http/text_api.h"
#include "sonvira_fixture.h"
#include "support/temp_dir.h"

namespace sonvira::test {
namespace {

TEST(TextApiMatchers, TableOfItemsAndCommands) {
    // A match returns the length of the item plus one for the '&' behind it, counted even where
    // the text ends: both users and users&x give 5 + 1 = 6. Where nothing matches the length is 0
    // and the number -1; user without digits gives number 0, and 99999999999 is held at 1 << 30
    // instead of overflowing.
    struct Case {
        const char* text;
        std::size_t item;          // api_match_item("users", text)
        std::size_t userNumber;    // api_match_item_num("user", text, n)
        int number;
    };
    const Case cases[] = {
        {"users", 6, 0, -1},       {"users&x", 6, 0, -1},   {"users.", 0, 0, -1},    {"Users", 0, 0, -1},
        {"user12", 0, 7, 12},      {"user", 0, 5, 0},       {"user12x", 0, 0, -1},   {"user7&list", 0, 6, 7},
        {"user99999999999", 0, 16, 1 << 30},
    };
    for (const Case& c : cases) {
        int n = 5;
        EXPECT_EQ(api_match_item("users", c.text), c.item) << c.text;
        EXPECT_EQ(api_match_item_num("user", c.text, n), c.userNumber) << c.text;
        EXPECT_EQ(n, c.number) << c.text;
    }

    // One number is a row on the first tab, two are tab and row, and of three the last two count:
    // playlist1-2-3 gives tab 2, row 3. An item must end at '&' or the end of the text, a command
    // at '.', and that character is in the length: playlist2-3.gain=5 gives 11 + 1 = 12.
    struct PlaylistCase {
        const char* text;
        bool command;
        std::size_t result;
        int tab;
        int row;
    };
    const PlaylistCase playlists[] = {
        {"playlist3", false, 10, 1, 3},        {"playlist2-3", false, 12, 2, 3}, {"playlist1-2-3&", false, 14, 2, 3},
        {"playlist2-3.gain=5", true, 12, 2, 3}, {"playlist4.name=x", true, 10, 1, 4}, {"playlist2-3", true, 0, 0, 0},
        {"playlist2-3.x", false, 0, 0, 0},     {"Playlist1", false, 0, 0, 0},       {"playlist-3", false, 11, 0, 3},
    };
    for (const PlaylistCase& c : playlists) {
        int tab = 0;
        int row = 0;
        const std::size_t r = c.command ? api_match_playlist_cmd(c.text, tab, row) : api_match_playlist_item(c.text, tab, row);
        EXPECT_EQ(r, c.result) << c.text;
        if (r != 0) {
            EXPECT_EQ(tab, c.tab) << c.text;
            EXPECT_EQ(row, c.row) << c.text;
        }
    }

    int group = -1;
    // The length takes in the dot, so it is also where the key starts: "group12." is 8 characters.
    // Without digits the number is 0, which stands for no group since queries count from 1.
    EXPECT_EQ(api_match_group_cmd("group12.name=x", group), 8u);
    EXPECT_EQ(group, 12);
    EXPECT_EQ(api_match_group_cmd("group.name=x", group), 6u);
    EXPECT_EQ(group, 0);
    EXPECT_EQ(api_match_group_cmd("group12", group), 0u);
    // Returns where the value starts, past the '='. The key must be followed by it directly, so
    // gainx does not pass for gain.
    EXPECT_EQ(api_match_key_eq("gain", "gain=7"), 5u);
    EXPECT_EQ(api_match_key_eq("gain", "gain"), 0u);
    EXPECT_EQ(api_match_key_eq("gain", "gainx=7"), 0u);
}

TEST(HttpRequestLine, TableOfRequestLines) {
    struct Case {
        const char* request;
        bool ok;
        const char* method;
        const char* path;
        const char* headers;
    };
    // The line needs a method, a path and an upper-case HTTP/ version with blanks between them,
    // plus at least one character after its CRLF. Headers is what follows that CRLF, so a request
    // without headers leaves just the closing line end.
    const Case cases[] = {
        {"GET /x HTTP/1.0\r\n\r\n", true, "GET", "/x", "\r\n"},
        {"GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n", true, "GET", "/a?b", "Host: h\r\n\r\n"},
        {"GET /x HTTP/1.0\r\n", false, "", "", ""},  // nothing after the line
        {"GET /x HTTP/1.0\r\nA", true, "GET", "/x", "A"},
        {"GET /x HTTP/1.0", false, "", "", ""},
        {"GET/x HTTP/1.0\r\n\r\n", false, "", "", ""},
        {"GET /x\r\n\r\n", false, "", "", ""},
        {"GET /x FTP/1.0\r\n\r\n", false, "", "", ""},
        {"GET /x http/1.0\r\n\r\n", false, "", "", ""},
    };
    for (const Case& c : cases) {
        HttpRequestLine line;
        ASSERT_EQ(http_parse_request_line(c.request, line), c.ok) << c.request;
        if (!c.ok) continue;
        EXPECT_EQ(line.Method, c.method);
        EXPECT_EQ(line.Path, c.path);
        EXPECT_EQ(line.Headers, c.headers);
    }
}

std::string Basic(const std::string& userAndPassword) { return "Authorization: Basic " + platform::Base64Encode(userAndPassword); }

TEST(HttpBasicAuth, TableOfHeaders) {
    // The password itself holds a colon, so a split at any but the first colon would compare the
    // wrong halves.
    const HttpCredentials credentials("admin", "s3cret:x");
    struct Case {
        std::string headers;
        bool ok;
    };
    // The user name and the header's own name are compared with their case. Text that is not valid
    // Base64, such as !!!! or a '=' in the middle, is refused like a wrong password.
    const Case cases[] = {
        {Basic("admin:s3cret:x") + "\r\n\r\n", true},
        {"Host: h\r\n" + Basic("admin:s3cret:x") + "\r\nX: y\r\n\r\n", true},
        {Basic("admin:s3cret:y") + "\r\n\r\n", false},
        {Basic("Admin:s3cret:x") + "\r\n\r\n", false},
        {"authorization: Basic " + platform::Base64Encode("admin:s3cret:x") + "\r\n\r\n", false},
        {"Authorization: Basic \r\n\r\n", false},
        {"Authorization: Basic YWRt=W46\r\n\r\n", false},
        {"Authorization: Basic !!!!\r\n\r\n", false},
        {"\r\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(http_basic_auth_check(c.headers, credentials), c.ok) << c.headers;
    // No user name: nothing matches, not even the empty credentials.
    EXPECT_FALSE(http_basic_auth_check(Basic(":") + "\r\n", HttpCredentials("", "")));
    EXPECT_FALSE(http_basic_auth_check(Basic(":x") + "\r\n", HttpCredentials("", "x")));
}

// Queries count from 1 and the tables from 0: user3 is Speaker(2), group3 is Group(2), and
// playlist1-2 is the second row of the first tab, here List(17) until a test moves the rows.
class TextApiTest : public TablesTest {
protected:
    TextApiTest() {
        tables_->GroupTableInit();
        for (int g = 0; g < kGroupCount; ++g) tables_->Group(g).Name = utf8_to_wide("G" + std::to_string(g + 1));
        // Bits 0 and 2 put u1 in groups 1 and 3; u3 is in group 1. Index 1 stays unused, so user2
        // must be missing from a full listing.
        AddSpeaker(0, "u1", "z1", u"Hall", 0b101);
        AddSpeaker(2, "u3", "z3", u"Gym", 0b1);
        // Playlists 16 and 17 on the first tab, 18 on the second; quick list 0.
        AddList(16, 0, u"Morning");
        AddList(17, 0, u"Noon");
        AddList(18, 1, u"Evening");
        tables_->ListNew(0, 0);
        tables_->RowAppend(0);
    }

    void AddSpeaker(int n, const char* user, const char* zid, const char16_t* site, std::uint32_t groups) {
        SpeakerRecord& s = Speaker(n);
        s.Used = true;
        s.Enable = true;
        s.User.Assign(user);
        s.Zid.Assign(zid);
        s.Site = site;
        s.GroupMask = groups;
    }
    void AddList(int n, int tab, const char16_t* name) {
        List(n).TabPage = tab;
        tables_->ListNew(n, 0);
        List(n).Name = name;
        // ASSERT returns from its function and so needs one that returns void, which a constructor
        // cannot offer. A failure ends AddList, and the constructor goes on.
        ASSERT_TRUE(tables_->RowAppend(n));
    }

    // Goes straight to the dispatcher, past request line and authorization. The reply is
    // dereferenced unchecked, so this suits queries that do give one.
    std::string Get(const std::string& query) { return *api_dispatch(*tables_, "get?" + query); }
    std::string Set(const std::string& query) { return *api_dispatch(*tables_, "set?" + query); }
    HttpOutcome Request(const std::string& line, bool authorised = true) {
        std::string request = line + "\r\nHost: x\r\n";
        if (authorised) request += Basic("admin:pw") + "\r\n";
        return http_respond(*tables_, HttpCredentials("admin", "pw"), request + "\r\n");
    }

    testsupport::TempDir temp_;
};

TEST_F(TextApiTest, RepliesKeepTheirBytesForEveryPath) {
    const std::string page401 = *Request("GET / HTTP/1.0", false).Reply;
    // The cut keeps the header up to and including the blank line, hence the 4. Content-Length is
    // worked out from the page received, so its text may change without breaking the test.
    EXPECT_EQ(page401.substr(0, page401.find("\r\n\r\n") + 4),
              "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm= \"Ostra Server\"\r\n"
              "Content-Type: text/html; charset=utf-8\r\nCache-Control: no-cache\r\nContent-Length: " +
                  std::to_string(page401.size() - page401.find("\r\n\r\n") - 4) + "\r\n\r\n");
    EXPECT_TRUE(Request("GET / HTTP/1.0", false).AuthFailed);

    // An unknown item still gets 200 and an empty listing: total.list=0 is 12 characters and two
    // line ends add 4, hence the length 16.
    const std::string api = *Request("GET /api/get?foo HTTP/1.0").Reply;
    EXPECT_EQ(api, "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nCache-Control: no-cache\r\n"
                   "Connection: close\r\nContent-Length: 16\r\n\r\ntotal.list=0\r\n\r\n");

    // Authorization is settled before path and method: PUT and POST without it get 401, while with
    // it PUT gets no reply and POST a 404. A first line with another protocol gets no reply
    // either.
    struct Case {
        std::string line;
        bool authorised;
        const char* statusLine;  // nullptr: no reply
    };
    const Case cases[] = {
        {"GET / HTTP/1.0", true, "HTTP/1.0 200 OK\r\nContent-Type: text/html"},
        {"GET /index.html HTTP/1.1", true, "HTTP/1.0 200 OK\r\nContent-Type: text/html"},
        {"GET /INDEX.HTM HTTP/1.0", true, "HTTP/1.0 404 Not Found\r\nContent-Type: text/html"},
        {"GET /api/get?list HTTP/1.0", true, "HTTP/1.0 200 OK\r\nContent-Type: text/plain"},
        {"GET /api/put?list HTTP/1.0", true, "HTTP/1.0 404 Not Found"},
        {"GET /other HTTP/1.0", true, "HTTP/1.0 404 Not Found"},
        {"GET other HTTP/1.0", true, "HTTP/1.0 404 Not Found"},
        {"GET /test/get.cgi?get.cgi?a=1 HTTP/1.0", true, nullptr},
        {"GET /test/get.cgi?set.cgi?a=1 HTTP/1.0", true, nullptr},
        {"GET /test/get.cgi?other HTTP/1.0", true, "HTTP/1.0 404 Not Found"},
        {"POST /api/get?list HTTP/1.0", true, "HTTP/1.0 404 Not Found"},
        {"POST /api/get?list HTTP/1.0", false, "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate"},
        {"PUT / HTTP/1.0", true, nullptr},
        {"PUT / HTTP/1.0", false, "HTTP/1.0 401 Unauthorized"},
        {"GET / XTTP/1.0", true, nullptr},
    };
    for (const Case& c : cases) {
        const HttpOutcome outcome = Request(c.line, c.authorised);
        if (c.statusLine == nullptr) {
            EXPECT_FALSE(outcome.Reply) << c.line;
            continue;
        }
        ASSERT_TRUE(outcome.Reply) << c.line;
        EXPECT_EQ(outcome.Reply->rfind(c.statusLine, 0), 0u) << c.line << "\n" << *outcome.Reply;
    }
    // A held address is answered 401 even with the right credentials.
    EXPECT_TRUE(http_respond(*tables_, HttpCredentials("admin", "pw"), "GET / HTTP/1.0\r\n" + Basic("admin:pw") + "\r\n\r\n",
                             true)
                    .AuthFailed);
}

TEST_F(TextApiTest, GetListsWhatItsItemsSelect) {
    // total.list counts the playlists listed, so it stays 0 while two speakers are shown.
    EXPECT_EQ(Get("list.users"),
              "user1.(user=u1,sid=z1,site=\"Hall\",enable=1,alive=0,free=0,playing=0)\r\n"
              "user3.(user=u3,sid=z3,site=\"Gym\",enable=1,alive=0,free=0,playing=0)\r\n"
              "total.list=0\r\n\r\n");
    EXPECT_EQ(Get("list.user3&list.user300&list.user0"),
              "user3.(user=u3,sid=z3,site=\"Gym\",enable=1,alive=0,free=0,playing=0)\r\ntotal.list=0\r\n\r\n");
    EXPECT_EQ(Get("list.user300"), "total.list=0\r\n\r\n");
    EXPECT_EQ(Get("foo"), "total.list=0\r\n\r\n");
    EXPECT_EQ(Get("listx"), "total.list=0\r\n\r\n");
    // Groups follow the total line, while speakers and playlists come before it. G2 is listed
    // without members, since neither speaker has bit 1.
    EXPECT_EQ(Get("list.group2"), "total.list=0\r\n\r\ngroup2.(\r\nname=\"G2\"\r\n)\r\n\r\n");
    EXPECT_EQ(Get("list.group3"),
              "total.list=0\r\n\r\ngroup3.(\r\nname=\"G3\"\r\nuser1.(user=u1,sid=z1,site=\"Hall\")\r\n)\r\n\r\n");
    EXPECT_EQ(Get("list.group33"), "total.list=0\r\n\r\n");

    // Every used speaker, every loaded playlist (not the quick list) and all 32 groups.
    const std::string all = Get("list");
    EXPECT_NE(all.find("user1.("), std::string::npos);
    EXPECT_NE(all.find("user3.("), std::string::npos);
    EXPECT_EQ(all.find("user2.("), std::string::npos);
    EXPECT_NE(all.find("playlist1-1.(\r\nname=\"Morning\"\r\n"), std::string::npos);
    EXPECT_NE(all.find("playlist1-2.(\r\nname=\"Noon\"\r\n"), std::string::npos);
    EXPECT_NE(all.find("playlist2-1.(\r\nname=\"Evening\"\r\n"), std::string::npos);
    EXPECT_NE(all.find("total.list=3\r\n\r\n"), std::string::npos);
    EXPECT_NE(all.find("group32.(\r\nname=\"G32\"\r\n)\r\n\r\n"), std::string::npos);

    // Makes List(17) reach speakers in two ways: 2 and 5 as direct members, 0 and 2 through group
    // 1. So u3 is listed twice, once under the list and once inside the group.
    List(17).GroupMask = 0b1;
    List(17).Enable = true;
    Speaker(2).ListMembership[17] = 1;
    Speaker(5).ListMembership[17] = 1;  // not used, still a member line
    Speaker(5).Zid.Assign("z6");
    tables_->SongAppend(List(17), u"/music/a.mp3", true, 0);
    tables_->SongAppend(List(17), u"/music/b.wav", false, 2);
    tables_->ApplyGain(List(17).Player.Gain, 70);
    // Without a tab the number means a row of the first tab. Songs are numbered from 1 in the
    // reply, with the enable flag and error given to SongAppend.
    EXPECT_EQ(Get("list.playlist2"),
              "playlist1-2.(\r\nname=\"Noon\"\r\nenable=1\r\nactive=0\r\nmode=LLN\r\ngain=70\r\n"
              "user3.(user=u3,sid=z3,site=\"Gym\")\r\n"
              "user6.(user=,sid=z6,site=\"\")\r\n"
              "group1.(\r\nname=\"G1\"\r\nuser1.(user=u1,sid=z1,site=\"Hall\")\r\nuser3.(user=u3,sid=z3,site=\"Gym\")\r\n)\r\n"
              "song1.(enable=1,error=0,file=\"/music/a.mp3\")\r\n"
              "song2.(enable=0,error=2,file=\"/music/b.wav\")\r\n"
              ")\r\ntotal.list=1\r\n\r\n");
    // The two extra items name no row, so they must add nothing at all. The next line guards
    // against both replies being equally empty.
    EXPECT_EQ(Get("list.playlist2-1"), Get("list.playlist2-1&list.playlist9-1&list.playlist2-9"));
    EXPECT_NE(Get("list.playlist2-1").find("playlist2-1.("), std::string::npos);
}

TEST_F(TextApiTest, SetCommandsChangeTheListAndListIt) {
    // The cases run in order on the same tables and lean on each other: del.group needs the
    // add.group before it, and open=1 must find the song that add.song left in the list before it
    // was closed.
    struct Case {
        std::string query;
        std::function<bool()> holds;
    };
    // A file that exists under an absolute path, because add.song refuses a relative path, a
    // missing file and a folder.
    const std::string song = (temp_ / "song.wav");
    std::ofstream(song) << "RIFF";
    // Values out of range are dropped: gain=150 leaves the 50 of a new list, and group 33 is past
    // the last, so the mask is bit 31 alone for group 32. Escapes are undone, %20 to a blank, %22
    // to a quote and %7A to z, and the ' at the end of the name is left out.
    const Case cases[] = {
        {"playlist1-2.gain=150", [&] { return List(17).Player.Gain.Volume == 50; }},
        {"playlist1-2.gain=0", [&] { return List(17).Player.Gain.Volume == 0 && List(17).Player.Gain.Gain == 0.0f; }},
        {"playlist1-2.mode=LLRX", [&] { return List(17).PlayMode == 1; }},
        {"playlist1-2.mode=llr", [&] { return List(17).PlayMode == 1; }},
        {"playlist1-2.mode=BTN", [&] { return List(17).PlayMode == 6; }},
        {"playlist1-2.enable=1", [&] { return List(17).Enable; }},
        {"playlist1-2.enable=7", [&] { return List(17).Enable; }},
        {"playlist1-2.name=Late%20%22show%22'", [&] { return List(17).Name == u"Late \"show\""; }},
        {"playlist1-2.add.group=32&playlist1-2.add.group=33", [&] { return List(17).GroupMask == 0x80000000u; }},
        {"playlist1-2.del.group=32", [&] { return List(17).GroupMask == 0; }},
        {"playlist1-2.add.sid=%7A3", [&] { return Speaker(2).ListMembership[17] == 1; }},
        {"playlist1-2.del.sid=z3", [&] { return Speaker(2).ListMembership[17] == 0; }},
        {"playlist1-2.add.song=" + song, [&] { return List(17).Songs[0].Used && List(17).Songs[0].Path == utf8_to_wide(song); }},
        {"playlist1-2.add.song=relative/a.wav&playlist1-2.add.song=/no/such.wav&playlist1-2.add.song=" + temp_.path(),
         [&] { return !List(17).Songs[1].Used; }},
        {"playlist1-2.close=1", [&] { return !List(17).Loaded; }},
        {"playlist1-2.open=1", [&] { return List(17).Loaded && List(17).Songs[0].Used; }},
        {"group3.name=Yard&group3.add.sid=z3", [&] { return tables_->Group(2).Name == u"Yard" && (Speaker(2).GroupMask & 4u); }},
        {"group0.name=x&group33.name=x&group.name=x", [&] { return tables_->Group(0).Name == u"G1"; }},
    };
    for (const Case& c : cases) {
        Set(c.query);
        EXPECT_TRUE(c.holds()) << c.query;
    }
    // What a set lists: the lists and groups it touched.
    const std::string reply = Set("playlist1-2.gain=150&group5.name=Five");
    EXPECT_NE(reply.find("playlist1-2.(\r\nname=\"Late show\"\r\n"), std::string::npos);
    EXPECT_NE(reply.find("gain=0\r\n"), std::string::npos);
    EXPECT_NE(reply.find("total.list=1\r\n\r\ngroup5.(\r\nname=\"Five\"\r\n)\r\n\r\n"), std::string::npos);
    // A closed list is not listed.
    EXPECT_EQ(Set("playlist1-2.close=1"), "total.list=0\r\n\r\n");
    // A row that does not exist ends the query: what follows is not applied.
    Set("playlist1-1.name=A&playlist1-9.name=B&playlist1-1.name=C");
    EXPECT_EQ(List(16).Name, u"A");
}

TEST_F(TextApiTest, DeletedSongsKeepTheirOwnErrorsAndNewPlaylistsTakeNoClosedRecord) {
    // Three different errors make a mix-up visible: once song 1 is gone, /b has to keep its 0 and
    // /c its 2 in their new places. The numbers 0 and 129 delete nothing.
    tables_->SongAppend(List(16), u"/a", true, 1);
    tables_->SongAppend(List(16), u"/b", true, 0);
    tables_->SongAppend(List(16), u"/c", false, 2);
    const std::string reply = Set("playlist1-1.del.song=1&playlist1-1.del.song=0&playlist1-1.del.song=129");
    EXPECT_NE(reply.find("song1.(enable=1,error=0,file=\"/b\")\r\nsong2.(enable=0,error=2,file=\"/c\")\r\n)\r\n"),
              std::string::npos)
        << reply;

    // The record of a closed list still has its row: a new list takes another record.
    Set("playlist1-2.close=1");
    const std::string created = Set("new.playlist");
    EXPECT_EQ(tables_->Rows().PlaylistRows(1).size(), 2u);
    // Tab and row are indexes from 0, so (1, 1) is what the reply calls playlist2-2: the new list
    // was added behind Evening on the second tab.
    const int made = tables_->Rows().PlaylistAt(1, 1);
    ASSERT_GE(made, 16);
    EXPECT_NE(made, 17);
    EXPECT_EQ(created, "playlist2-2.(\r\nname=\"(temp-" + std::to_string(made) +
                           ")\"\r\nenable=0\r\nactive=0\r\nmode=LOO\r\ngain=50\r\n)\r\ntotal.list=1\r\n\r\n");
    EXPECT_FALSE(List(made).StartDate.Active || List(made).StartTime.Active);
    EXPECT_EQ(List(made).TabPage, 1);
    // The closed list comes back with what it had.
    Set("playlist1-2.open=1");
    EXPECT_EQ(List(17).Name, u"Noon");
}

TEST_F(TextApiTest, ReplyNamesAPlaylistByItsRowAfterTheRowsMove) {
    // Record 17 moves up one row, so playlist1-1 is now Noon. Record 16 then goes to the second
    // tab behind 18 and becomes playlist2-2. A reply that worked the name out from the record
    // number would be wrong in both places.
    ASSERT_TRUE(tables_->RowMove(17, -1));
    const std::string reply = Get("list.playlist1-1");
    EXPECT_EQ(reply.rfind("playlist1-1.(\r\nname=\"Noon\"", 0), 0u) << reply;
    ASSERT_TRUE(tables_->RowMoveToTab(16, 1));
    EXPECT_EQ(Get("list.playlist2-2").rfind("playlist2-2.(\r\nname=\"Morning\"", 0), 0u);
    EXPECT_EQ(Set("playlist2-2.gain=10").rfind("playlist2-2.(", 0), 0u);
}

TEST_F(TextApiTest, AKeptReplyIsTheFreshOneAfterEveryKindOfChange) {
    tables_->SongAppend(List(16), u"/m/a.wav", true, 0);
    tables_->SongAppend(List(16), u"/m/b.wav", false, 3);
    tables_->SongAppend(List(18), u"/m/c.wav", true, 0);
    Speaker(2).ListMembership[16] = 1;
    using Change = std::function<void(MusicTables&)>;
    struct Case {
        const char* what;
        Change change;
    };
    // The changes act on what the earlier ones left, so the order matters: list opened undoes list
    // closed, and the reset of the tables comes last because it takes away the rows and songs the
    // others work on.
    const Case cases[] = {
        {"speaker used", [](MusicTables& t) { t.Speaker(5).Used = true; }},
        {"speaker enable", [](MusicTables& t) { t.DeviceSetEnable(t.Speaker(0), false); }},
        {"speaker alive", [](MusicTables& t) { t.Speaker(0).Alive = true; }},
        {"speaker free", [](MusicTables& t) { t.Speaker(2).Free = true; }},
        {"speaker playing", [](MusicTables& t) { t.Speaker(2).Call.Playing = true; }},
        {"speaker user", [](MusicTables& t) { t.Speaker(0).User.Assign("renamed"); }},
        {"speaker zid", [](MusicTables& t) { t.Speaker(2).Zid.Assign("z33"); }},
        {"speaker site", [](MusicTables& t) { t.Speaker(0).Site = u"Hall \u00e9"; }},
        {"speaker groups", [](MusicTables& t) { t.Speaker(2).GroupMask = 0b110; }},
        {"speaker membership", [](MusicTables& t) { t.Speaker(5).ListMembership[17] = 1; }},
        {"group name", [](MusicTables& t) { t.Group(1).Name = u"Yard"; }},
        {"list name", [](MusicTables& t) { t.List(16).Name = u"Dawn"; }},
        {"list enable", [](MusicTables& t) { t.ListEnable(t.List(17)); }},
        {"list active", [](MusicTables& t) { t.List(18).Active = true; }},
        {"list mode", [](MusicTables& t) { t.List(16).PlayMode = 4; }},
        {"list gain", [](MusicTables& t) { t.ApplyGain(t.List(16).Player.Gain, 80); }},
        {"list groups", [](MusicTables& t) { t.List(17).GroupMask = 0b11; }},
        {"list closed", [](MusicTables& t) { t.List(18).Loaded = false; }},
        {"list opened", [](MusicTables& t) { t.List(18).Loaded = true; }},
        {"row moved", [](MusicTables& t) { t.RowMove(17, -1); }},
        {"list to another tab", [](MusicTables& t) { t.RowMoveToTab(16, 1); }},
        {"row removed", [](MusicTables& t) { t.RowRemove(18); }},
        {"list created",
         [](MusicTables& t) {
             MusicTables::ListCreateFault fault{};
             t.ListCreate(PageKind::Playlist, 0, fault);
         }},
        {"song appended", [](MusicTables& t) { t.SongAppend(t.List(17), u"/m/d.wav", true, 0); }},
        {"song swapped", [](MusicTables& t) { t.SongSwap(16, 0, 1); }},
        {"song enable and error",
         [](MusicTables& t) {
             t.List(16).Songs[0].Enable = false;
             t.List(16).Songs[0].Error = 7;
         }},
        {"song without a file", [](MusicTables& t) { t.List(16).Songs[1].Path.clear(); }},
        {"song deleted",
         [](MusicTables& t) {
             t.List(16).Songs[0].Used = false;
             t.SongsCompact(t.List(16));
         }},
        {"tables read afresh",
         [](MusicTables& t) {
             t.ListTableInit();
             t.DeviceTableInit();
             t.GroupTableInit();
         }},
    };
    const std::vector<std::string> requests = {"GET /api/get?list HTTP/1.0", "GET /api/get?list.playlist1-1&list.users HTTP/1.0",
                                               "GET /api/get?list.group1 HTTP/1.0"};
    auto respond = [&](const std::string& line, ApiReplyCache* cache) {
        const std::string request = line + "\r\n" + Basic("admin:pw") + "\r\n\r\n";
        return http_respond(*tables_, HttpCredentials("admin", "pw"), request, false, cache).Reply;
    };
    ApiReplyCache cache;
    std::vector<std::shared_ptr<const std::string>> kept;
    // Fills the cache before the first change, so that already the first case could be answered
    // with an outdated reply.
    for (const std::string& line : requests) kept.push_back(respond(line, &cache));
    for (const Case& c : cases) {
        {
            // The change is made under the tables' mutex, and the braces release it before the
            // requests are answered.
            std::lock_guard lock(tables_->Mutex());
            c.change(*tables_);
        }
        for (std::size_t r = 0; r < requests.size(); ++r) {
            const auto cached = respond(requests[r], &cache);
            ASSERT_TRUE(cached);
            EXPECT_EQ(*cached, *respond(requests[r], nullptr)) << c.what << ": " << requests[r];
            kept[r] = cached;
        }
        // Nothing changed since: the same reply, not made again, also after a hold that
        // only reads (the built-in page).
        respond("GET / HTTP/1.0", nullptr);
        // Compares the pointers, not the text: equal means that the very object kept from the
        // round above was handed out again. A cache that rebuilt the same text would fail here.
        EXPECT_EQ(respond(requests[0], &cache), kept[0]) << c.what;
    }
    // A set command changes the tables: what it changed is listed by the next get.
    const std::string before = *respond(requests[0], &cache);
    respond("GET /api/set?new.playlist HTTP/1.0", &cache);
    EXPECT_NE(*respond(requests[0], &cache), before);
    EXPECT_EQ(*respond(requests[0], &cache), *respond(requests[0], nullptr));
}

TEST_F(TextApiTest, ValuesCannotBreakTheReplyStructure) {
    Speaker(0).Site = u"A\"B\r\nuser9.(x";
    Speaker(0).Zid.Assign("z\"1\n");
    List(16).Name = u"x\")\r\ntotal.list=9";
    const std::string reply = Get("list");
    // The quote is dropped, and CR and LF become a blank each: the site turns into AB, two blanks
    // and user9, and the line feed after z1 into one blank.
    EXPECT_NE(reply.find("user1.(user=u1,sid=z1 ,site=\"AB  user9.(x\","), std::string::npos) << reply;
    EXPECT_NE(reply.find("name=\"x)  total.list=9\"\r\n"), std::string::npos);
    // A genuine total is followed by a line end, the one from the name by a quote, so a match here
    // would mean that the name had broken out of its value.
    EXPECT_EQ(reply.find("total.list=9\r\n"), std::string::npos);
    // The page escapes the same values for HTML.
    const std::string page = *Request("GET / HTTP/1.0").Reply;
    // The page keeps the quote as an HTML entity, while the line break is two blanks here too.
    EXPECT_NE(page.find("A&quot;B  user9.(x"), std::string::npos);
    EXPECT_NE(page.find("<td>u1</td>"), std::string::npos);
}

TEST_F(TextApiTest, RandomRequestsNeverReadOutOfBounds) {
    std::mt19937 random(1234);
    const std::string alphabet = "GETPOSTapi/?&=.-%0123456789listplaylistgroupuserssetnewaddsongdelsid \r\n:Basic";
    const std::string prefix = "GET /api/";
    // Half of the requests start like a real API call, and a third are filled with arbitrary
    // bytes, zero included. Where i is a multiple of 4 they have both that start and a valid,
    // authorised ending, 750 of the 3000. The replies are not looked at: the test is that nothing
    // crashes or trips a sanitizer.
    for (int i = 0; i < 3000; ++i) {
        std::string request = i % 2 == 0 ? prefix : std::string();
        const int length = static_cast<int>(random() % 200);
        for (int k = 0; k < length; ++k) {
            request += i % 3 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()];
        }
        if (i % 4 == 0) request += " HTTP/1.0\r\n" + Basic("admin:pw") + "\r\n\r\n";
        http_respond(*tables_, HttpCredentials("admin", "pw"), request);
    }
    // A long request of escapes and a song path far longer than any buffer.
    std::string song(60000, '%');
    // The path is 60000 percent signs without a hex digit among them, and the name is 5000
    // letters. The bound of 64 holds whether the name is cut or the query ends before it.
    http_respond(*tables_, HttpCredentials("admin", "pw"),
                 "GET /api/set?playlist1-1.add.song=" + song + "&playlist1-1.name=" + std::string(5000, 'n') +
                     " HTTP/1.0\r\n" + Basic("admin:pw") + "\r\n\r\n");
    EXPECT_LE(List(16).Name.size(), 64u);
}

}  // namespace
}  // namespace sonvira::test
