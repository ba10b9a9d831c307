#pragma once
// The shared vocabulary of model downloads: settings, progress values and the
// two progress aggregators, the one error type of hub traffic, and the retry
// policy (which failures deserve another attempt, which are cancellation, and
// the retry loop with exponential back-off that honours Retry-After).
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/dispatch/cancellation.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

struct DownloadConfig {
    DownloadConfig(double timeout, std::int64_t minStallBytes, double stallWindow, int maxConcurrentFiles)
        : timeout(timeout), minStallBytes(minStallBytes), stallWindow(stallWindow), maxConcurrentFiles(maxConcurrentFiles) {}

    // 1800 s, 1 MiB per 120 s window, 4 files at once.
    static const DownloadConfig& defaultConfig();

    double timeout;
    std::int64_t minStallBytes;
    double stallWindow;
    int maxConcurrentFiles;
};

struct DownloadPhase {
    enum class Kind { listing, downloading, compiling };
    Kind kind = Kind::listing;
    int completedFiles = 0;
    int totalFiles = 0;
    std::string modelName;

    static DownloadPhase listing() { return {}; }
    static DownloadPhase downloading(int completedFiles, int totalFiles) {
        return {Kind::downloading, completedFiles, totalFiles, {}};
    }
    static DownloadPhase compiling(std::string modelName) { return {Kind::compiling, 0, 0, std::move(modelName)}; }
    bool operator==(const DownloadPhase&) const = default;
};

struct DownloadProgress {
    double fractionCompleted = 0;
    DownloadPhase phase;
    bool operator==(const DownloadProgress&) const = default;
};

// May be called from any thread.
using ProgressHandler = std::function<void(const DownloadProgress&)>;

class DownloadError : public zov::Error {
public:
    enum class Kind {
        rateLimited,
        downloadFailed,
        modelNotFound,
        htmlErrorResponse,
        invalidArtifact,
        stalled,
        networkDisabled,
        modelMissing,
        invalidResponse
    };

    static DownloadError rateLimited(int statusCode, std::string message);
    static DownloadError downloadFailed(std::string path, std::exception_ptr underlying);
    static DownloadError modelNotFound(std::string path);
    static DownloadError htmlErrorResponse(std::string path, std::string snippet);
    static DownloadError invalidArtifact(std::string path, std::string reason);
    static DownloadError stalled(std::string path, double window);
    static DownloadError networkDisabled(std::string operation);
    static DownloadError modelMissing(std::string repo, std::vector<std::string> missing);
    static DownloadError invalidResponse();

    Kind kind() const { return kind_; }
    int statusCode() const { return statusCode_; }
    const std::string& path() const { return path_; }
    const std::string& message() const { return message_; }  // rateLimited
    const std::string& reason() const { return reason_; }    // invalidArtifact
    const std::string& snippet() const { return snippet_; }  // htmlErrorResponse
    const std::string& operation() const { return operation_; }
    const std::string& repo() const { return repo_; }
    const std::vector<std::string>& missing() const { return missing_; }
    double window() const { return window_; }
    std::exception_ptr underlying() const { return underlying_; }
    // The localized description: the same text as what().
    std::string errorDescription() const { return what(); }

private:
    DownloadError(Kind kind, std::string description) : zov::Error(std::move(description)), kind_(kind) {}
    Kind kind_;
    int statusCode_ = 0;
    std::string path_, message_, reason_, snippet_, operation_, repo_;
    std::vector<std::string> missing_;
    double window_ = 0;
    std::exception_ptr underlying_;
};

// The description callers put after their message prefixes.
std::string describeError(std::exception_ptr error);

// Thrown by an operation under withRetry when the server asked for a wait.
class RetryAfterHint : public std::exception {
public:
    RetryAfterHint(std::exception_ptr underlying, double retryAfter)
        : underlying_(std::move(underlying)), retryAfter_(retryAfter) {}
    std::exception_ptr underlying() const { return underlying_; }
    double retryAfter() const { return retryAfter_; }
    const char* what() const noexcept override { return "retry after"; }

private:
    std::exception_ptr underlying_;
    double retryAfter_;
};

namespace RetryPolicy {

using RetryAfterHint = speech::RetryAfterHint;

// Whether another attempt may succeed; only the outer error is examined.
bool isRetryable(std::exception_ptr error);
// Whether the error stands for a cancellation, also through nested errors.
bool isCancellation(std::exception_ptr error);

// How withRetry waits between attempts: sleeps on the token (throwing
// zov::Cancelled when it is cancelled). Tests replace it to record waits.
using Sleeper = std::function<void(double seconds, const CancellationToken& cancel)>;
void setSleeper(Sleeper sleeper);  // empty restores the default
void sleepBeforeRetry(double seconds, const CancellationToken& cancel);

namespace detail {
[[noreturn]] void throwTooFewAttempts(int maxAttempts);
// Logs the retry line and returns the delay in seconds.
double announceRetry(const std::string& label, int attempt, double minBackoff, double hint,
                     std::exception_ptr failure, const AppLogger& logger);
}  // namespace detail

// Runs `operation(attempt)` (attempt from 1) until it returns, a failure is not
// retryable, or `maxAttempts` attempts have failed; the last failure is thrown
// unwrapped from any RetryAfterHint. Waits minBackoff * 2^(attempt-1), or the
// server's Retry-After (at most 30 s) when longer.
template <class F>
auto withRetry(const std::string& label, int maxAttempts, double minBackoff, const AppLogger& logger, F&& operation,
               const CancellationToken& cancel = CancellationToken()) -> std::invoke_result_t<F&, int> {
    if (maxAttempts < 1) detail::throwTooFewAttempts(maxAttempts);
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        double hint = 0;
        try {
            return operation(attempt);
        } catch (const RetryAfterHint& h) {
            failure = h.underlying();
            hint = h.retryAfter();
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt >= maxAttempts || !isRetryable(failure)) std::rethrow_exception(failure);
        const double delay = detail::announceRetry(label, attempt, minBackoff, hint, failure, logger);
        sleepBeforeRetry(delay, cancel);
    }
}

}  // namespace RetryPolicy

// Throws `failure` (a family's download error) from inside a catch block,
// with the error being handled nested in it. A cancellation, a transfer's own
// included, is nested as zov::Cancelled, so every cancellation check still
// recognises the failure as one.
template <class Failure>
[[noreturn]] void throwWithCurrentNested(Failure failure) {
    if (RetryPolicy::isCancellation(std::current_exception())) {
        try {
            throw zov::Cancelled();
        } catch (...) {
            std::throw_with_nested(std::move(failure));
        }
    }
    std::throw_with_nested(std::move(failure));
}

// Attempts and shortest back-off of every hub transfer and small fetch
// (4 and 1 s); process-wide so tests can shorten the waits.
struct HubRetrySettings {
    int maxAttempts = 4;
    double minBackoff = 1.0;
};
HubRetrySettings hubRetrySettings();
void setHubRetrySettings(HubRetrySettings settings);

// The download-phase fraction for byte count B and file count F.
double downloadFraction(std::int64_t bytes, int files, std::int64_t totalBytes, int totalFiles);

// Per-file reports of a sequential walk.
struct ProgressReporter {
    ProgressHandler handler;
    double downloadPhaseWeight = 1.0;

    using ByteCallback = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;
    // Absent without a handler.
    ByteCallback liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes, int fileIndex,
                                   int totalFiles) const;
};

// Progress of concurrent per-file transfers; the reported fraction never falls.
class ConcurrentProgress {
public:
    ConcurrentProgress(ProgressReporter reporter, std::int64_t totalBytes, int totalFiles)
        : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

    ProgressReporter::ByteCallback liveBytesCallback(int fileIndex);
    // Records a finished (or already present) file; returns the finished count.
    int fileCompleted(int fileIndex, std::int64_t size);

private:
    struct Counters {
        std::map<int, std::int64_t> inFlightBytes;
        std::int64_t completedBytes = 0;
        int completedFiles = 0;
        double maxFraction = 0;
    };
    void emitLocked(int phaseFiles);

    std::mutex mutex_;
    Counters state_;
    ProgressReporter reporter_;
    std::int64_t totalBytes_;
    int totalFiles_;
};

}  // namespace zov::speech
