#include "platform/http/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/platform/http/loopback_server.hpp"

namespace zov::platform::http {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::LoopbackServer;

long errorCode(const std::exception_ptr& e) {
    if (!e) return 0;
    try {
        std::rethrow_exception(e);
    } catch (const URLError& u) {
        return u.code();
    } catch (...) {
        return 0;
    }
}

TEST(HttpSession, FollowsRedirectsAndReportsOnlyTheFinalHead) {
    LoopbackServer server([](const HttpRequest& r) {
        if (r.path == "/start") return HttpReply{302, {{"Location", "/final"}, {"X-Hop", "first"}}, "moved"};
        return HttpReply{200, {{"ETag", "\"v1\""}}, "payload"};
    });
    int heads = 0;
    std::string body;
    TaskCallbacks cb;
    cb.onResponse = [&](const Response& r) {
        ++heads;
        EXPECT_EQ(r.statusCode, 200);
        EXPECT_FALSE(r.headers.contains("X-Hop"));
        EXPECT_EQ(r.headers.value("etag"), "\"v1\"");
        EXPECT_EQ(r.expectedContentLength, 7);
        return true;
    };
    cb.onData = [&](std::string_view chunk) { body.append(chunk); };
    Session session;
    auto task = session.dataTask(Request{server.baseURL() + "/start", "GET", {}, 5}, cb);
    auto done = task->run();
    EXPECT_FALSE(done.error);
    ASSERT_TRUE(done.response);
    EXPECT_EQ(done.response->url, server.baseURL() + "/final");
    EXPECT_EQ(heads, 1);
    EXPECT_EQ(body, "payload");
}

TEST(HttpSession, SendsOnlyTheCallersHeadersAndNoContentEncoding) {
    LoopbackServer server([](const HttpRequest&) { return HttpReply{200, {}, "x"}; });
    Request r{server.baseURL() + "/f", "GET", {}, 5};
    r.headers.set("Authorization", "Bearer t");
    r.headers.set("Range", "bytes=5-");
    Session().data(r);
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.header("authorization"), "Bearer t");
    EXPECT_EQ(seen.header("range"), "bytes=5-");
    EXPECT_FALSE(seen.header("accept-encoding"));
    EXPECT_FALSE(seen.header("accept"));
}

TEST(HttpSession, NonSuccessStatusIsAResponseNotAnError) {
    LoopbackServer server([](const HttpRequest&) { return HttpReply{404, {}, "{\"error\":\"no\"}"}; });
    auto [body, response] = Session().data(Request{server.baseURL() + "/missing", "GET", {}, 5});
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(body, "{\"error\":\"no\"}");
}

TEST(HttpSession, TransportFailuresMapToUrlErrorCodes) {
    // A cut connection, a closed port, and a reply that is not HTTP.
    LoopbackServer cut([](const HttpRequest&) {
        HttpReply r{200, {}, std::string(1000, 'a')};
        r.cutAfter = 100;
        return r;
    });
    LoopbackServer garbage([](const HttpRequest&) {
        HttpReply r;
        r.raw = "garbage that is not http\r\n\r\n";
        return r;
    });
    int closedPort;
    {
        LoopbackServer gone([](const HttpRequest&) { return HttpReply{}; });
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        long code;
    } cases[] = {
        {cut.baseURL() + "/f", networkConnectionLost},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/f", cannotConnectToHost},
        {garbage.baseURL() + "/f", badServerResponse},
    };
    for (const auto& c : cases) {
        auto task = Session().dataTask(Request{c.url, "GET", {}, 5}, {});
        auto done = task->run();
        EXPECT_EQ(errorCode(done.error), c.code) << c.url;
    }
}

TEST(HttpSession, IdleTimeoutEndsAStalledTransfer) {
    LoopbackServer server([](const HttpRequest&) {
        HttpReply r{200, {}, std::string(100, 'a')};
        r.stallAfter = 10;
        r.stallMs = 5000;
        return r;
    });
    auto done = Session().dataTask(Request{server.baseURL() + "/f", "GET", {}, 0.3}, {})->run();
    EXPECT_EQ(errorCode(done.error), timedOut);
}

TEST(HttpSession, CancelFromAnotherThreadOrByRefusingTheHead) {
    LoopbackServer server([](const HttpRequest&) {
        HttpReply r{200, {}, std::string(100, 'a')};
        r.stallAfter = 10;
        r.stallMs = 5000;
        return r;
    });
    TaskCallbacks cb;
    std::atomic<bool> gotData{false};
    cb.onData = [&](std::string_view) { gotData = true; };
    auto task = Session().dataTask(Request{server.baseURL() + "/f", "GET", {}, 30}, cb);
    std::thread canceller([&] {
        while (!gotData) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        task->cancel();
    });
    auto done = task->run();
    canceller.join();
    EXPECT_EQ(errorCode(done.error), cancelled);

    TaskCallbacks refuse;
    refuse.onResponse = [](const Response&) { return false; };
    auto refused = Session().dataTask(Request{server.baseURL() + "/f", "GET", {}, 30}, refuse)->run();
    EXPECT_EQ(errorCode(refused.error), cancelled);
    ASSERT_TRUE(refused.response);

    CancellationToken token;
    token.cancel();
    EXPECT_THROW(Session().data(Request{server.baseURL() + "/f", "GET", {}, 30}, token), URLError);
}

TEST(HttpSession, ProxyComesOnlyFromTheConfiguration) {
    LoopbackServer proxy([](const HttpRequest&) { return HttpReply{200, {}, "via proxy"}; });
    SessionConfiguration config;
    config.httpProxy = ProxyEndpoint{"127.0.0.1", proxy.port()};
    auto [body, response] = Session(config).data(Request{"http://models.invalid/a/b.bin", "GET", {}, 5});
    EXPECT_EQ(body, "via proxy");
    EXPECT_EQ(proxy.requests().at(0).target, "http://models.invalid/a/b.bin");
}

TEST(HttpSession, DownloadWritesTheBodyToATemporaryFile) {
    LoopbackServer server([](const HttpRequest&) { return HttpReply{200, {}, "file body"}; });
    auto [path, response] = Session().download(Request{server.baseURL() + "/f", "GET", {}, 5});
    EXPECT_EQ(response.statusCode, 200);
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "file body");
    std::filesystem::remove(path);
}

TEST(UrlText, ParsesAndRejects) {
    auto p = parseURL("http://user@proxy.local:8080/a/b?x=1#f");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "http");
    EXPECT_EQ(p->host, "proxy.local");
    EXPECT_EQ(p->port, 8080);
    EXPECT_EQ(p->path, "/a/b");
    EXPECT_EQ(p->query, "x=1");
    EXPECT_FALSE(parseURL("https://h/x")->port);
    for (const char* bad : {"", "proxy.local:8080", "http://h/a b", "http://h/%zz", "http://h/<x>", "http://h:99999/"})
        EXPECT_FALSE(isValidURL(bad)) << bad;
    EXPECT_EQ(percentEncodePath("a b/c%d/é.bin"), "a%20b/c%25d/%C3%A9.bin");
    EXPECT_EQ(percentEncodePath("dir/file-1_2.~x"), "dir/file-1_2.~x");
}

}  // namespace
}  // namespace zov::platform::http
