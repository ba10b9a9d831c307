// One hub file onto disk against a loopback hub: resume, validators, retries,
// the stall watchdog and validation.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "platform/http/platform_error.hpp"
#include "speech/runtime/download_file.hpp"
#include "speech/runtime/hub_client.hpp"
#include "tests/speech/runtime/hub/test_hub.hpp"

namespace zov::speech {
namespace {

namespace fs = std::filesystem;
using test::HubFault;

std::string payload(size_t n, int seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13 + i / 251) & 0xFF);
    return s;
}

class FileDownloadTest : public ::testing::Test {
protected:
    test::TestHub hub;
    test::HubEnvironment env{hub};
    const std::string repo = "PexlaInference/dl-test";
    const std::string file = "weights/model.bin";
    std::string content = payload(200'000, 1);
    DownloadConfig config{5, 0, 0, 4};

    void SetUp() override { hub.addFile(repo, file, content); }

    fs::path partial() const { return env.root() / "model.bin.partial"; }
    fs::path sidecar() const { return env.root() / "model.bin.partial.etag"; }
    fs::path fetch(int attempts = 4, std::int64_t expectedSize = -2,
                   const std::optional<std::string>& sha = std::nullopt) {
        if (expectedSize == -2) expectedSize = static_cast<std::int64_t>(content.size());
        auto request = HFClient::authorizedRequest(ModelRegistry::resolveModel(repo, file, "main"), 5);
        return FileDownloader::download(request, file, expectedSize, partial(), {}, attempts, 1.0, config,
                                        std::nullopt, CancellationToken(), sha);
    }
    std::string etag() { return "\"" + sha1Hex(hub.content(repo, file)) + "\""; }
};

TEST_F(FileDownloadTest, CutTransferResumesWithRangeAndIfRange) {
    hub.failNext(repo, file, HubFault{.cutAfter = 50'000});
    const fs::path done = fetch();
    EXPECT_EQ(done, partial());
    EXPECT_EQ(sha256Hex(test::readAll(done)), sha256Hex(content));
    EXPECT_FALSE(fs::exists(sidecar()));
    auto requests = hub.resolveRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("Range"));
    EXPECT_EQ(requests[1].header("Range"), "bytes=50000-");
    EXPECT_EQ(requests[1].header("If-Range"), etag());
    EXPECT_EQ(env.waits(), std::vector<double>{1.0});
    EXPECT_TRUE(env.logged("Resuming " + file + " from byte 50000 (attempt 2)"));
}

TEST_F(FileDownloadTest, ChangedFileRestartsFromZero) {
    hub.failNext(repo, file, HubFault{.cutAfter = 60'000});
    EXPECT_THROW(fetch(1), platform::http::URLError);
    EXPECT_EQ(FileDownloader::fileSize(partial()), 60'000);
    EXPECT_EQ(test::readAll(sidecar()), etag());

    const std::string changed = payload(150'000, 2);
    hub.changeFile(repo, file, changed);
    content = changed;
    fetch();
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(changed));
    auto last = hub.resolveRequests().back();
    EXPECT_EQ(last.header("Range"), "bytes=60000-");  // asked to resume; the new validator made it a 200
}

TEST_F(FileDownloadTest, RestartOverALongerPartialKeepsOnlyTheNewBytes) {
    // Size unknown, so the 60,000 bytes are offered for resuming; the changed
    // file answers with all of its 30,000 bytes, which must replace them.
    hub.failNext(repo, file, HubFault{.cutAfter = 60'000});
    EXPECT_THROW(fetch(1, -1), platform::http::URLError);
    content = payload(30'000, 3);
    hub.changeFile(repo, file, content);
    fetch(4, -1);
    EXPECT_EQ(hub.resolveRequests().back().header("Range"), "bytes=60000-");
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
}

TEST_F(FileDownloadTest, StallWatchdogCancelsAndRetriesWithBackoff) {
    // The watchdog's first window opens with the request, so it must be long
    // enough for the head and the first bytes on a slow sanitizer build; the
    // server stays stalled until the test ends, so only the watchdog ends an
    // attempt.
    config = DownloadConfig(5, 1, 1.0, 4);
    for (int i = 0; i < 3; ++i) hub.failNext(repo, file, HubFault{.stallMs = 600'000, .stallAfter = 1000u * (i + 1)});
    fetch();
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
    EXPECT_EQ(env.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(env.log().matching("stalled (<1 bytes in 1s); cancelling for retry.").size(), 3u);
    EXPECT_TRUE(env.logged("no meaningful progress for 1s"));
    EXPECT_EQ(hub.resolveRequests()[1].header("Range"), "bytes=1000-");
}

TEST_F(FileDownloadTest, RateLimitHonoursRetryAfterUpToThirtySeconds) {
    char date[64];
    std::time_t later = std::time(nullptr) + 3600;
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
    struct Case {
        std::string retryAfter;
        double wait;
    } cases[] = {{"7", 7.0}, {"0.5", 1.0}, {"120", 30.0}, {date, 30.0}};
    for (const auto& c : cases) {
        hub.failNext(repo, file, HubFault{.status = 503, .retryAfter = c.retryAfter});
        fetch();
        EXPECT_EQ(env.waits().back(), c.wait) << c.retryAfter;
        fs::remove(partial());
    }
    EXPECT_TRUE(env.logged("Retrying in 30.0s (server Retry-After)."));
}

TEST_F(FileDownloadTest, StatusHandling) {
    // 404 is final and keeps the partial download; 500 is retried.
    atomicWriteFile(partial(), "12345");
    atomicWriteFile(sidecar(), etag());
    hub.failNext(repo, file, HubFault{.status = 404});
    try {
        fetch();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::downloadFailed);
        EXPECT_FALSE(RetryPolicy::isRetryable(std::make_exception_ptr(e)));
    }
    EXPECT_TRUE(env.waits().empty());
    EXPECT_EQ(FileDownloader::fileSize(partial()), 5);

    fs::remove(partial());
    hub.failNext(repo, file, HubFault{.status = 500});
    fetch();
    EXPECT_EQ(env.waits(), std::vector<double>{1.0});
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
}

TEST_F(FileDownloadTest, InvalidArtifactsAreClearedAndRetried) {
    hub.failNext(repo, file, HubFault{.htmlBody = true});
    hub.failNext(repo, file, HubFault{.contentLength = static_cast<long long>(content.size()) - 1});
    fetch();
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
    EXPECT_TRUE(env.logged("Downloaded artifact for " + file +
                           " is invalid (server returned Content-Type: text/html; charset=utf-8)"));
    EXPECT_TRUE(env.logged("size mismatch (expected 200000 bytes, got 199999)"));
    EXPECT_EQ(env.waits(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(FileDownloadTest, RangeAnsweredFromTheWrongOffsetIsNeverAppended) {
    atomicWriteFile(partial(), content.substr(0, 1000));
    atomicWriteFile(sidecar(), etag());
    hub.failNext(repo, file, HubFault{.rangeStart = 0});
    fetch();
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
    EXPECT_EQ(env.waits(), std::vector<double>{1.0});
    EXPECT_TRUE(env.logged("server rejected resume range (416)"));
}

TEST_F(FileDownloadTest, LocalPartialStates) {
    // Complete partial with a validator: accepted without a request.
    atomicWriteFile(partial(), content);
    atomicWriteFile(sidecar(), etag() + "\n");
    fetch();
    EXPECT_TRUE(hub.resolveRequests().empty());
    EXPECT_FALSE(fs::exists(sidecar()));

    // Bytes without a validator cannot be resumed.
    atomicWriteFile(partial(), content.substr(0, 500));
    fetch();
    EXPECT_FALSE(hub.resolveRequests().back().header("Range"));
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));

    // Unknown size with a complete partial: the resume range is refused, the
    // next attempt starts over.
    atomicWriteFile(sidecar(), etag());
    fetch(4, -1);
    auto requests = hub.resolveRequests();
    EXPECT_EQ(requests[requests.size() - 2].header("Range"), "bytes=200000-");
    EXPECT_FALSE(requests.back().header("Range"));
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
}

TEST_F(FileDownloadTest, WeakOrMissingValidators) {
    hub.setValidators(repo, file, false);
    hub.failNext(repo, file, HubFault{.cutAfter = 1000});
    fetch();
    auto requests = hub.resolveRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].header("Range"));  // nothing to resume with
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));

    platform::http::Response weak;
    weak.headers.set("ETag", "W/\"x\"");
    weak.headers.set("Last-Modified", "Wed, 21 Oct 2026 07:28:00 GMT");
    EXPECT_EQ(FileDownloader::resumeValidator(weak), "Wed, 21 Oct 2026 07:28:00 GMT");
}

TEST_F(FileDownloadTest, ListedSha256IsVerified) {
    EXPECT_THROW(fetch(4, -2, std::string(64, 'a')), DownloadError);
    EXPECT_EQ(env.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_FALSE(fs::exists(partial()));
    EXPECT_TRUE(env.logged("SHA-256 mismatch"));
    fetch(4, -2, sha256Hex(content));
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
}

TEST_F(FileDownloadTest, RedirectedResolveUsesTheFinalAnswer) {
    hub.failNext(repo, file, HubFault{.redirect = true});
    fetch();
    EXPECT_EQ(test::digestOf(partial()), sha256Hex(content));
    EXPECT_FALSE(fs::exists(sidecar()));
    EXPECT_EQ(hub.requests().size(), 2u);
}

TEST_F(FileDownloadTest, OfflineTouchesNothing) {
    HFClient::setOfflineMode(true);
    try {
        fetch();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), ("PexlaAudio offline mode: download(" + file + ") blocked").c_str());
    }
    EXPECT_THROW(FileDownloader::fetchData(hub.baseURL() + "/x", "vocab", 4, 1), DownloadError);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(FileDownloadTest, SmallFetchRejectsEmptyBodies) {
    hub.addFile(repo, "empty.json", "");
    const auto url = ModelRegistry::resolveModel(repo, "empty.json", "main");
    try {
        FileDownloader::fetchData(url, "empty.json", 4, 1);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.reason(), "empty file");
    }
    EXPECT_EQ(env.waits(), (std::vector<double>{1.0, 2.0, 4.0}));
    EXPECT_EQ(FileDownloader::fetchData(ModelRegistry::resolveModel(repo, file, "main"), "weights", 4, 1), content);
}

TEST_F(FileDownloadTest, CancellationKeepsThePartialDownload) {
    hub.failNext(repo, file, HubFault{.stallMs = 5000, .stallAfter = 2000});
    CancellationToken token;
    auto request = HFClient::authorizedRequest(ModelRegistry::resolveModel(repo, file, "main"), 30);
    ByteProgress cancelOnBytes = [&](std::int64_t written, std::int64_t) {
        if (written >= 2000) token.cancel();
    };
    try {
        FileDownloader::download(request, file, static_cast<std::int64_t>(content.size()), partial(), cancelOnBytes,
                                 4, 1.0, config, std::nullopt, token);
        FAIL();
    } catch (...) {
        EXPECT_TRUE(RetryPolicy::isCancellation(std::current_exception()));
    }
    EXPECT_TRUE(env.waits().empty());
    EXPECT_EQ(FileDownloader::fileSize(partial()), 2000);
    EXPECT_TRUE(fs::exists(sidecar()));
}

}  // namespace
}  // namespace zov::speech
