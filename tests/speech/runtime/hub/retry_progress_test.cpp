// Download errors, the retry policy and the progress aggregators.
#include <gtest/gtest.h>

#include "platform/http/platform_error.hpp"
#include "platform/log/log.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {
namespace {

namespace http = platform::http;

template <class E>
std::exception_ptr ptr(E e) {
    return std::make_exception_ptr(std::move(e));
}

TEST(DownloadErrorTest, Messages) {
    EXPECT_STREQ(DownloadError::stalled("a.bin", 120.7).what(),
                 "Download of a.bin stalled (no meaningful progress for 120s); cancelled for retry.");
    EXPECT_STREQ(DownloadError::modelMissing("vad", {"a", "b"}).what(),
                 "PexlaAudio offline mode: required models missing for vad: a, b");
    EXPECT_STREQ(DownloadError::downloadFailed("x", ptr(http::httpStatusError(404))).what(),
                 "Failed to download x: The operation couldn\u2019t be completed. (HTTP error 404.)");
    EXPECT_STREQ(DownloadError::invalidArtifact("x", "empty file").what(),
                 "Downloaded artifact for x is invalid (empty file); refusing to cache it.");
}

TEST(RetryPolicyTest, RetryableAndCancellationTests) {
    struct Case {
        std::exception_ptr error;
        bool retryable;
        bool cancellation;
    } cases[] = {
        {ptr(http::URLError(http::timedOut)), true, false},
        {ptr(http::URLError(http::secureConnectionFailed)), true, false},
        {ptr(http::URLError(http::cancelled)), false, true},
        {ptr(http::URLError(http::badServerResponse)), false, false},
        {ptr(DownloadError::downloadFailed("x", ptr(http::httpStatusError(500)))), true, false},
        {ptr(DownloadError::downloadFailed("x", ptr(http::httpStatusError(599)))), true, false},
        {ptr(DownloadError::downloadFailed("x", ptr(http::httpStatusError(499)))), false, false},
        {ptr(DownloadError::downloadFailed("x", ptr(http::httpStatusError(600)))), false, false},
        {ptr(DownloadError::stalled("x", 1)), true, false},
        {ptr(DownloadError::htmlErrorResponse("x", "<")), false, false},
        {ptr(zov::Cancelled()), false, true},
        {ptr(http::PlatformError(http::ErrorDomain::cocoa, 3072, "user cancelled")), false, true},
        {ptr(http::PlatformError("Outer", 1, "outer",
                                 ptr(http::PlatformError("Mid", 2, "mid", ptr(http::URLError(http::cancelled)))))),
         false, true},
        {ptr(http::PlatformError("Outer", 1, "wraps a stall", ptr(DownloadError::stalled("x", 1)))), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RetryPolicy::isRetryable(c.error), c.retryable) << describeError(c.error);
        EXPECT_EQ(RetryPolicy::isCancellation(c.error), c.cancellation) << describeError(c.error);
    }
}

class WithRetryTest : public ::testing::Test {
protected:
    void SetUp() override {
        RetryPolicy::setSleeper([this](double s, const CancellationToken&) { waits.push_back(s); });
    }
    void TearDown() override { RetryPolicy::setSleeper({}); }
    std::vector<double> waits;
    std::shared_ptr<platform::log::RecordingSink> sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped{sink};
    AppLogger logger{"DownloadUtils"};
};

TEST_F(WithRetryTest, BacksOffExponentiallyAndHonoursRetryAfter) {
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry("f.bin", 4, 1.0, logger,
                                        [&](int) -> int {
                                            ++calls;
                                            throw http::URLError(http::timedOut);
                                        }),
                 http::URLError);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(waits, (std::vector<double>{1, 2, 4}));

    waits.clear();
    auto hinted = [](double after) {
        return [after](int attempt) -> int {
            if (attempt == 1) throw RetryAfterHint(ptr(DownloadError::rateLimited(429, "m")), after);
            return attempt;
        };
    };
    EXPECT_EQ(RetryPolicy::withRetry("g.bin", 4, 1.0, logger, hinted(45)), 2);
    EXPECT_EQ(RetryPolicy::withRetry("g.bin", 4, 1.0, logger, hinted(0.5)), 2);
    EXPECT_EQ(waits, (std::vector<double>{30, 1}));
    EXPECT_FALSE(sink->matching("Download attempt 1 for g.bin failed: Hugging Face rate limit encountered: m. Retrying "
                                "in 30.0s (server Retry-After).")
                     .empty());
    EXPECT_FALSE(sink->matching("Retrying in 1.0s.").empty());
}

TEST_F(WithRetryTest, FinalFailuresAreUnwrappedAndUnlogged) {
    // The last attempt's hint is unwrapped; a non-retryable failure ends at once.
    try {
        RetryPolicy::withRetry("x", 1, 1.0, logger, [](int) -> int {
            throw RetryAfterHint(ptr(DownloadError::rateLimited(503, "m")), 3);
        });
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::rateLimited);
    }
    EXPECT_THROW(RetryPolicy::withRetry("x", 4, 1.0, logger,
                                        [](int) -> int { throw DownloadError::htmlErrorResponse("x", "<"); }),
                 DownloadError);
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(sink->entries().empty());
    EXPECT_THROW(RetryPolicy::withRetry("x", 0, 1.0, logger, [](int) { return 1; }), zov::Error);
}

TEST_F(WithRetryTest, CancellationDuringTheWaitEndsTheLoop) {
    RetryPolicy::setSleeper({});  // the real, token-aware wait
    CancellationToken token;
    int calls = 0;
    EXPECT_THROW(RetryPolicy::withRetry(
                     "x", 4, 1000.0, logger,
                     [&](int) -> int {
                         ++calls;
                         token.cancel();
                         throw DownloadError::stalled("x", 1);
                     },
                     token),
                 zov::Cancelled);
    EXPECT_EQ(calls, 1);
}

TEST(ProgressTest, ConcurrentProgressNeverFalls) {
    std::vector<DownloadProgress> seen;
    ConcurrentProgress progress(ProgressReporter{[&](const DownloadProgress& p) { seen.push_back(p); }, 1.0}, 100, 2);
    auto live = progress.liveBytesCallback(0);
    live(40, 50);
    live(10, 50);  // restarted from zero
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.4);
    EXPECT_EQ(progress.fileCompleted(0, 50), 1);
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.5);
    EXPECT_EQ(seen.back().phase, DownloadPhase::downloading(1, 2));
    EXPECT_EQ(progress.fileCompleted(1, -1), 2);  // a negative size adds no bytes
    EXPECT_DOUBLE_EQ(seen.back().fractionCompleted, 0.5);

    std::vector<double> byFiles;
    ConcurrentProgress noBytes(ProgressReporter{[&](const DownloadProgress& p) { byFiles.push_back(p.fractionCompleted); }, 0.5}, 0, 4);
    auto ignored = noBytes.liveBytesCallback(0);
    ignored(10, 10);
    noBytes.fileCompleted(0, 0);
    EXPECT_EQ(byFiles, std::vector<double>{0.125});
    EXPECT_FALSE(ConcurrentProgress(ProgressReporter{}, 1, 1).liveBytesCallback(0));
    EXPECT_DOUBLE_EQ(downloadFraction(0, 0, 0, 0), 1.0);

    std::vector<double> walk;
    ProgressReporter reporter{[&](const DownloadProgress& p) { walk.push_back(p.fractionCompleted); }, 0.5};
    auto cb = reporter.liveBytesCallback(50, 200, 1, 3);
    cb(50, -1);
    cb(0, -1);  // a restart may fall back here
    EXPECT_EQ(walk, (std::vector<double>{0.25, 0.125}));
}

}  // namespace
}  // namespace zov::speech
