// The loopback host as the File Provider extension uses it: a real HTTP
// client on 127.0.0.1, the token from the handshake file, the provider
// core reading from the reference server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "base/json_file.h"
#include "engine/api.h"
#include "engine/paths.h"
#include "engine/store.h"
#include "fod/fod_start.h"
#include "fod/fp_items.h"
#include "tests/support/devserver.h"
#include "tests/support/test_dir.h"

namespace lumvale::fod {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the extension holds: the host's port and token, read from fphost.json.
struct Extension {
    int port;
    std::string token;

    // No override sends the extension's own token, an empty one sends no token header at all, and
    // other text is sent as given. The target goes out as written, so tests do their own
    // percent-encoding. A new client per call suits a host that closes the connection after its
    // answer.
    httplib::Result get(const std::string& target, std::optional<std::string> token_override = std::nullopt) const {
        httplib::Client cli(LOOPBACK_HOST, port);
        cli.set_read_timeout(30, 0);
        httplib::Headers headers;
        std::string t = token_override ? *token_override : token;
        if (!t.empty()) headers.emplace("X-FP-Token", t);
        return cli.Get(target.c_str(), headers);
    }
    json get_json(const std::string& target) const {
        auto res = get(target);
        // An empty result means no HTTP answer came back, so it must be ruled out before the
        // status is read.
        if (!res) throw std::runtime_error("no answer for " + target);
        if (res->status != 200) throw std::runtime_error(target + ": " + std::to_string(res->status) + " " + res->body);
        return json::parse(res->body);
    }
};

// Sends raw bytes to the host and gives the status of its answer (0: none).
int raw_status(int port, const std::string& request) {
    // A plain socket lets the tests send requests that a client library would not build, such as a
    // length of "abc".
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection counts as no answer, which is how the tests recognise a host that has
    // stopped.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return 0;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        // The host may refuse a large body and close before it is all sent. MSG_NOSIGNAL turns
        // that into an error return instead of a signal that would end the test process, and the
        // loop then goes on to read the answer.
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<std::size_t>(n));
        // The status line may come in several pieces, so reading goes on until its line end; the
        // rest of the answer is not needed.
        if (answer.find("\r\n") != std::string::npos) break;
    }
    ::close(fd);
    // In "HTTP/1.1 401" the version takes indexes 0 to 7, a space index 8 and the status indexes 9
    // to 11, so a usable answer has at least 12 characters.
    if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Keeps the order of the listing, so callers can check sorting as well as content.
std::vector<std::string> ids(const json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["identifier"].get<std::string>());
    return out;
}

// Member order matters: the later members are built from the server's address and the test folder.
// Destruction runs the other way, so the host goes first, while the store and server it reads from
// still exist.
struct Rig {
    DevServer server;
    TestDir dir;
    Store store{(dir.path() / "root").string()};
    fs::path group = dir.path() / "group";
    // Another computer of the same account.
    Api other{json{{"server", server.url()},
                   {"token", server.link_device(DevServer::USER_EMAIL, DevServer::USER_PASSWORD, "other-machine")}}};
    std::shared_ptr<FileProviderHost> host;

    Rig() {
        fs::create_directories(store.root());
        store.ensure_dir();
        // The host's side signs in with the user's token, while the other computer has a device
        // token of its own.
        store.save_conf({{"server", server.url()}, {"token", server.user_token()}});
        // A file the host must never serve: beside the tree, not in it.
        std::ofstream(dir.path() / "secret.txt") << "TOP SECRET";
    }
    // An edit made on top of `before` (the content the other computer had).
    void put(const std::string& relpath, const std::string& content,
             std::optional<std::string> before = std::nullopt) const {
        const fs::path src = dir.path() / "upload.tmp";
        std::ofstream(src, std::ios::binary) << content;
        std::optional<std::string> expected;
        // The hash tells the server which content the edit was based on. Without a previous
        // content no expectation is sent, as for a new file.
        if (before) expected = sha256_hex(*before);
        other.upload(relpath, src, nullptr, nullptr, expected);
    }
    Extension start() {
        // The rig owns the host because the returned Extension holds only a port and a token. A
        // second call replaces the pointer, which releases the earlier host.
        host = start_macos_host(store, group);
        // Port and token come from the file and not from the host object, so the handshake itself
        // is tested too.
        json hs = read_json_file(group / HANDSHAKE_FILE);
        return {hs["port"].get<int>(), hs["token"].get<std::string>()};
    }
};

TEST(FpHostE2E, ListsLooksUpAndServesContent) {
    Rig rig;
    rig.put("Docs/b.txt", "bravo");
    rig.put("Docs/A.txt", "alpha");
    rig.put("Docs/Plans/q1.md", "plans");
    // 3 MiB and 17 bytes exceed the host's 1 MiB send piece: the body leaves as three full pieces
    // and a last one of 17 bytes.
    rig.put("Photos/x.jpg", std::string(3 * 1048576 + 17, 'x'));
    const Extension ext = rig.start();
    EXPECT_EQ(ext.port, rig.host->port());

    struct stat st {};
    ASSERT_EQ(::stat((rig.group / HANDSHAKE_FILE).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ext.token.size(), 32u);

    EXPECT_EQ(ids(ext.get_json("/v1/enumerate")["items"]), (std::vector<std::string>{"Docs", "Photos"}));
    // Folders come before files, so "Plans" precedes "A.txt" although it sorts after it by name.
    EXPECT_EQ(ids(ext.get_json("/v1/enumerate?container=Docs")["items"]),
              (std::vector<std::string>{"Docs/Plans", "Docs/A.txt", "Docs/b.txt"}));
    const json item = ext.get_json("/v1/item?id=Docs%2FA.txt");
    EXPECT_EQ(item["name"], "A.txt");
    EXPECT_EQ(item["parentIdentifier"], "Docs");
    EXPECT_GT(item["rev"].get<int>(), 0);
    EXPECT_EQ(item["metadataVersion"], std::to_string(item["rev"].get<int>()));
    // The host hands an empty parameter on as a missing one, and an item request without an id
    // means the root.
    EXPECT_EQ(ext.get_json("/v1/item?id=")["name"], "Lumenvale");
    // Three folders (Docs, Docs/Plans, Photos) and four files; the root itself is not listed.
    EXPECT_EQ(ext.get_json("/v1/all")["items"].size(), 7u);

    auto content = ext.get("/v1/content?path=Photos/x.jpg");
    ASSERT_TRUE(content);
    EXPECT_EQ(content->status, 200);
    EXPECT_EQ(content->get_header_value("Content-Type"), "application/octet-stream");
    EXPECT_EQ(content->body, std::string(3 * 1048576 + 17, 'x'));
    EXPECT_EQ(content->get_header_value("Connection"), "close");
    EXPECT_EQ(content->get_header_value("Content-Length"), std::to_string(3 * 1048576 + 17));
    // The client offers gzip; a loopback answer is sent as it is, with its length.
    auto listing = ext.get("/v1/all");
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(listing->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(listing->get_header_value("Content-Length"), std::to_string(listing->body.size()));
    // A folder exists as an item but has no content to give, so it is answered like a missing
    // file.
    auto folder = ext.get("/v1/content?path=Docs");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->status, 404);
    EXPECT_EQ(json::parse(folder->body)["error"], "no such file");
}

TEST(FpHostE2E, ChangesSinceAnAnchorAfterAnotherDevicesEdits) {
    Rig rig;
    rig.put("Docs/keep.txt", "1");
    rig.put("Docs/edit.txt", "old");
    rig.put("Docs/drop.txt", "bye");
    const Extension ext = rig.start();
    // Taken after the three uploads, so they are already behind the anchor and only the later
    // edits may show up as changes.
    const std::int64_t anchor = ext.get_json("/v1/anchor")["anchor"].get<std::int64_t>();
    EXPECT_GT(anchor, 0);
    rig.put("Docs/edit.txt", "new content", "old");
    rig.other.delete_file("Docs/drop.txt");
    rig.put("Docs/Sub/added.txt", "hello");

    const json changes = ext.get_json("/v1/changes?anchor=" + std::to_string(anchor));
    auto updated = ids(changes["updates"]);  // in the server's manifest order
    std::sort(updated.begin(), updated.end());
    // Byte order puts "S" before "e". The untouched keep.txt is absent, and so is the new folder
    // Docs/Sub: only its file is reported.
    EXPECT_EQ(updated, (std::vector<std::string>{"Docs/Sub/added.txt", "Docs/edit.txt"}));
    EXPECT_EQ(changes["deletions"], json({"Docs/drop.txt"}));
    const std::int64_t next = changes["anchor"].get<std::int64_t>();
    EXPECT_GT(next, anchor);
    // Asking again from the new anchor must give nothing and the same anchor, or the extension
    // would process the same changes repeatedly.
    const json none = ext.get_json("/v1/changes?anchor=" + std::to_string(next));
    EXPECT_TRUE(none["updates"].empty());
    EXPECT_TRUE(none["deletions"].empty());
    EXPECT_EQ(none["anchor"], next);
    // The edited file's version moved on, so the extension fetches it again.
    const json edited = ext.get_json("/v1/item?id=Docs/edit.txt");
    // "new content" is 11 bytes long; the old text had 3.
    EXPECT_EQ(edited["size"], 11);
    EXPECT_EQ(ext.get("/v1/content?path=Docs/edit.txt")->body, "new content");
}

TEST(FpHostE2E, RefusesWhatItMustRefuse) {
    Rig rig;
    rig.put("Docs/a.txt", "alpha");
    const Extension ext = rig.start();
    std::string wrong = ext.token;
    // Switching between A and B guarantees a different last character. The length stays the same,
    // so the refusal comes from comparing the bytes and not from the size check.
    wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
    // Unknown paths without the right token expect 401, not 404, which shows that the token is
    // checked before any routing. The path cases expect 400 for plain and encoded forms alike; the
    // double-encoded one still holds percent signs after one decoding and must be refused as well.
    struct Case {
        const char* name;
        std::string target;
        std::optional<std::string> token;  // nothing: the right one; "": none sent
        int status;
    } cases[] = {
        {"no token, a real route", "/v1/all", "", 401},
        {"no token, an unknown path", "/nope", "", 401},
        {"a token wrong in one character", "/v1/all", wrong, 401},
        {"a token wrong in one character, unknown path", "/nope", wrong, 401},
        {"a prefix of the token", "/v1/all", ext.token.substr(0, 31), 401},
        {"parent folders", "/v1/content?path=../../secret.txt", std::nullopt, 400},
        {"parent folders inside", "/v1/content?path=Docs/../../secret.txt", std::nullopt, 400},
        {"an absolute path", "/v1/content?path=/etc/passwd", std::nullopt, 400},
        {"encoded parent folders", "/v1/content?path=%2e%2e%2fsecret.txt", std::nullopt, 400},
        {"double-encoded parent folders", "/v1/content?path=%252e%252e%252fsecret.txt", std::nullopt, 400},
        {"a NUL", "/v1/content?path=Docs%2fa.txt%00.jpg", std::nullopt, 400},
        {"an item outside", "/v1/item?id=..%2f..", std::nullopt, 400},
        {"a container outside", "/v1/enumerate?container=%2fetc", std::nullopt, 400},
        {"an unknown endpoint", "/v1/nope", std::nullopt, 404},
    };
    for (const auto& c : cases) {
        auto res = ext.get(c.target, c.token);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << ": " << res->body;
        // Checked besides the status, so an error answer cannot carry the content of the file
        // beside the tree.
        EXPECT_EQ(res->body.find("TOP SECRET"), std::string::npos) << c.name;
        // With exceptions off, a body that is not JSON parses to a discarded value that contains
        // nothing, so the check fails under the case's name instead of throwing.
        EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("error")) << c.name;
    }
    EXPECT_EQ(json::parse(ext.get("/v1/all", "")->body), (json{{"error", "unauthorized"}}));

    // Methods other than GET, bodies too large or malformed.
    const std::string t = "X-FP-Token: " + ext.token + "\r\n";
    // The first two cases differ only in the token: 401 without it, 501 with it. A length of 70000
    // is above the cap of 65536 and gives 413 although no body byte is sent, so the header alone
    // decides.
    struct Raw {
        const char* name;
        std::string request;
        int status;
    } raws[] = {
        {"POST without a token", "POST /v1/all HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 401},
        {"POST with the token", "POST /v1/all HTTP/1.1\r\nHost: x\r\n" + t + "Content-Length: 2\r\n\r\n{}", 501},
        {"DELETE with the token", "DELETE /v1/content?path=Docs/a.txt HTTP/1.1\r\nHost: x\r\n" + t + "\r\n", 501},
        {"an oversized body", "PUT /v1/all HTTP/1.1\r\nHost: x\r\n" + t + "Content-Length: 10000000\r\n\r\n" +
                                  std::string(200000, 'a'),
         413},
        {"a malformed length", "POST /v1/all HTTP/1.1\r\nHost: x\r\n" + t + "Content-Length: abc\r\n\r\n{}", 400},
        {"a GET with an oversized body", "GET /v1/all HTTP/1.1\r\nHost: x\r\n" + t + "Content-Length: 70000\r\n\r\n", 413},
        {"a malformed chunked body",
         "POST /v1/all HTTP/1.1\r\nHost: x\r\n" + t + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 400},
    };
    for (const auto& r : raws) EXPECT_EQ(raw_status(ext.port, r.request), r.status) << r.name;
    // The host still serves after all that.
    EXPECT_EQ(ext.get("/v1/content?path=Docs/a.txt")->body, "alpha");
}

TEST(FpHostE2E, BindsLoopbackOnlyAndRenewsPortAndToken) {
    auto core = std::make_shared<ProviderCore>([] { return json::object(); }, nullptr);
    for (const char* host : {"0.0.0.0", "::", "192.168.1.10", "localhost"}) {
        EXPECT_THROW(FileProviderHost(core, "tok", host), std::invalid_argument) << host;
    }
    Rig rig;
    const Extension first = rig.start();
    rig.host->stop();
    // This request has no token, so a live host would answer 401; 0 means that nobody answered.
    EXPECT_EQ(raw_status(first.port, "GET /v1/anchor HTTP/1.1\r\nHost: x\r\n\r\n"), 0) << "a stopped host answers";
    const Extension second = rig.start();
    EXPECT_NE(second.token, first.token);
    EXPECT_NE(second.port, first.port);
    // The rig now holds the second host, whose token must be the one in the rewritten file.
    EXPECT_EQ(rig.host->token(), second.token);
    EXPECT_EQ(second.get_json("/v1/anchor").count("anchor"), 1u);
    // The token of the earlier run no longer opens the door.
    EXPECT_EQ(second.get("/v1/anchor", first.token)->status, 401);
    // A host never started closes its socket when stopped.
    FileProviderHost idle(core, "tok");
    // The port is known without start(), because the constructor has already bound it.
    const int idle_port = idle.port();
    idle.stop();
    EXPECT_EQ(raw_status(idle_port, "GET /v1/anchor HTTP/1.1\r\nHost: x\r\n\r\n"), 0);
}

}  // namespace
}  // namespace lumvale::fod
