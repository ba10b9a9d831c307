// The WebSocket client against a server the test runs on 127.0.0.1.
#include "platform/websocket/websocket.hpp"
#include "platform/base/error.hpp"
#include "tests/platform/websocket/server.hpp"
#include "tests/temp_folder.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>

namespace zov::platform::websocket {
namespace {

using websocket_test::TestServer;
namespace fs = std::filesystem;

// Blocks until the task's next receive settles.
std::variant<Message, Failure> nextMessage(WebSocketTask& task) {
    auto promise = std::make_shared<std::promise<std::variant<Message, Failure>>>();
    auto future = promise->get_future();
    task.receive([promise](std::variant<Message, Failure> r) { promise->set_value(std::move(r)); });
    return future.get();
}

std::shared_ptr<WebSocketTask> started(const Request& request) {
    auto task = webSocketTask(request);
    task->resume();
    return task;
}

TEST(WebSocket, ParsesOnlyWebSocketURLs) {
    struct Case {
        const char* url;
        bool valid, secure;
        const char* host;
        const char* port;
        const char* target;
    } cases[] = {
        {"wss://api.example.com/a/b?x=1&y=2", true, true, "api.example.com", "443", "/a/b?x=1&y=2"},
        {"ws://127.0.0.1:8080", true, false, "127.0.0.1", "8080", "/"},
        {"WS://h?q=1#frag", true, false, "h", "80", "/?q=1"},
        {"ws://[::1]:9/p", true, false, "::1", "9", "/p"},
        {"https://example.com/", false, false, "", "", ""},
        {"ws:///path", false, false, "", "", ""},
        {"ws://user:pw@host/", false, false, "", "", ""},
        {"ws://host:99999/", false, false, "", "", ""},
        {"ws://host:8a/", false, false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto u = parseURL(c.url);
        ASSERT_EQ(u.has_value(), c.valid);
        if (!u) {
            EXPECT_THROW(webSocketTask(Request{c.url, {}, 60}), zov::Error);
            continue;
        }
        EXPECT_EQ(u->secure, c.secure);
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_EQ(u->target, c.target);
    }
}

TEST(WebSocket, CarriesTheRequestAndMessagesBothWaysThenClosesWithTheCode) {
    TestServer server;
    auto task = webSocketTask({server.url("/api/stream?encoding=linear16&rate=16000"),
                               {{"Authorization", "Bearer secret"}, {"x-app", "cli"}}});
    // Sent before the connection is up: they wait for it, in order.
    task->send({true, std::string("\x01\x00\xff", 3)});
    task->send({false, "{\"type\":\"hello\"}"});
    task->resume();
    ASSERT_TRUE(server.waitFor([&] { return !server.peersLocked().empty() && server.peersLocked()[0].messages.size() == 2; }));
    auto peer = server.peers()[0];
    EXPECT_EQ(peer.target, "/api/stream?encoding=linear16&rate=16000");
    EXPECT_EQ(peer.headers["Authorization"], "Bearer secret");
    EXPECT_EQ(peer.headers["x-app"], "cli");
    EXPECT_EQ(peer.headers["Host"], "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_TRUE(peer.messages[0].binary);
    EXPECT_EQ(peer.messages[0].data, std::string("\x01\x00\xff", 3));
    EXPECT_FALSE(peer.messages[1].binary);
    EXPECT_EQ(peer.messages[1].data, "{\"type\":\"hello\"}");

    server.sendText(0, "one");
    server.sendBinary(0, std::string("\x00\x02", 2));
    EXPECT_EQ(std::get<Message>(nextMessage(*task)), (Message{false, "one"}));
    EXPECT_EQ(std::get<Message>(nextMessage(*task)), (Message{true, std::string("\x00\x02", 2)}));

    // Messages handed over before the cancel go out before its close frame.
    std::vector<std::string> last;
    for (char c = 'a'; c < 'f'; ++c) {
        last.emplace_back(8192, c);
        task->send({true, last.back()});
    }
    task->cancel(goingAway);
    EXPECT_TRUE(std::holds_alternative<Failure>(nextMessage(*task)));
    ASSERT_TRUE(server.waitFor([&] { return server.peersLocked()[0].closeCode.has_value(); }));
    EXPECT_EQ(*server.peers()[0].closeCode, 1001);
    std::vector<std::string> got;
    const auto peers = server.peers();
    for (const auto& m : peers[0].messages)
        if (m.binary && m.data.size() == 8192) got.push_back(m.data);
    EXPECT_EQ(got, last);
    std::promise<std::optional<std::string>> sent;
    task->send({false, "late"}, [&](std::optional<std::string> error) { sent.set_value(error); });
    EXPECT_TRUE(sent.get_future().get().has_value());
}

TEST(WebSocket, AServerCloseEndsReceivingAndTellsItsReason) {
    TestServer server;
    auto task = started(Request{server.url("/"), {}, 60});
    ASSERT_TRUE(server.waitFor([&] { return !server.peersLocked().empty() && server.peersLocked()[0].open; }));
    server.sendText(0, "last words");
    server.close(0, 4000, "going home");
    EXPECT_EQ(std::get<Message>(nextMessage(*task)).data, "last words");  // messages before the close still arrive
    EXPECT_TRUE(std::holds_alternative<Failure>(nextMessage(*task)));
    EXPECT_TRUE(std::holds_alternative<Failure>(nextMessage(*task)));  // and every later receive
    EXPECT_EQ(task->closeCode(), std::optional<std::uint16_t>(4000));
    EXPECT_EQ(task->closeReason(), std::optional<std::string>("going home"));
}

TEST(WebSocket, ConnectionsThatCannotBeHadFailTheirReceives) {
    struct Case {
        const char* name;
        bool listening, answering, dropAfterOpen;
    } cases[] = {
        {"nobody listens", false, true, false},
        {"handshake never answered", true, false, false},
        {"dropped without a close frame", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.answerHandshakes(c.answering);
        std::string url = server.url("/");
        if (!c.listening) url = TestServer().url("/");  // that server is gone again
        auto task = started({url, {}, 0.5});
        if (c.dropAfterOpen) {
            ASSERT_TRUE(server.waitFor([&] { return !server.peersLocked().empty() && server.peersLocked()[0].open; }));
            server.drop(0);
        }
        auto r = nextMessage(*task);
        ASSERT_TRUE(std::holds_alternative<Failure>(r));
        EXPECT_FALSE(std::get<Failure>(r).description.empty());
        EXPECT_FALSE(task->closeCode());
    }
}

// A self-signed certificate for 127.0.0.1, written as PEM files in a fresh folder.
struct Certificate {
    zov::test_support::TempFolder folder{"ws-cert"};
    fs::path cert = folder / "cert.pem", key = folder / "key.pem";
    Certificate() {
        EVP_PKEY* pkey = EVP_EC_gen("P-256");
        X509* x = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, pkey);
        X509_NAME* name = X509_get_subject_name(x);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(x, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        X509_sign(x, pkey, EVP_sha256());
        FILE* f = std::fopen(cert.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        f = std::fopen(key.c_str(), "w");
        PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(x);
        EVP_PKEY_free(pkey);
    }
};

TEST(WebSocket, SecureConnectionsTrustOnlyVerifiedCertificates) {
    Certificate certificate;
    TestServer server(certificate.cert, certificate.key);
    const char* old = std::getenv("SSL_CERT_FILE");
    const std::string saved = old ? old : "";
    for (bool trusted : {false, true}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        if (trusted) ::setenv("SSL_CERT_FILE", certificate.cert.c_str(), 1);
        auto task = started(Request{server.url("/secure"), {}, 60});
        task->send({false, "over tls"});
        if (!trusted) {
            EXPECT_TRUE(std::holds_alternative<Failure>(nextMessage(*task)));
            continue;
        }
        ASSERT_TRUE(server.waitFor([&] {
            for (auto& p : server.peersLocked())
                if (!p.messages.empty()) return true;
            return false;
        }));
        server.sendText(server.peers().size() - 1, "back");
        EXPECT_EQ(std::get<Message>(nextMessage(*task)).data, "back");
        task->cancel(goingAway);
    }
    if (old) ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
}  // namespace zov::platform::websocket
