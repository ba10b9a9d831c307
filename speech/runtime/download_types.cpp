#include "speech/runtime/download_types.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/callback_slot.hpp"
#include "platform/http/platform_error.hpp"

namespace zov::speech {

namespace http = platform::http;

const DownloadConfig& DownloadConfig::defaultConfig() {
    static const DownloadConfig config(1800, 1'048'576, 120, 4);
    return config;
}

// ---- DownloadError ----

std::string describeError(std::exception_ptr error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

DownloadError DownloadError::rateLimited(int statusCode, std::string message) {
    DownloadError e(Kind::rateLimited, "Hugging Face rate limit encountered: " + message);
    e.statusCode_ = statusCode;
    e.message_ = std::move(message);
    return e;
}

DownloadError DownloadError::downloadFailed(std::string path, std::exception_ptr underlying) {
    DownloadError e(Kind::downloadFailed, "Failed to download " + path + ": " + describeError(underlying));
    e.path_ = std::move(path);
    e.underlying_ = std::move(underlying);
    return e;
}

DownloadError DownloadError::modelNotFound(std::string path) {
    DownloadError e(Kind::modelNotFound, "Model file not found: " + path);
    e.path_ = std::move(path);
    return e;
}

DownloadError DownloadError::htmlErrorResponse(std::string path, std::string snippet) {
    DownloadError e(Kind::htmlErrorResponse,
                    "HuggingFace returned HTML instead of JSON for " + path + " (rate limit or server issue): " + snippet);
    e.path_ = std::move(path);
    e.snippet_ = std::move(snippet);
    return e;
}

DownloadError DownloadError::invalidArtifact(std::string path, std::string reason) {
    DownloadError e(Kind::invalidArtifact,
                    "Downloaded artifact for " + path + " is invalid (" + reason + "); refusing to cache it.");
    e.path_ = std::move(path);
    e.reason_ = std::move(reason);
    return e;
}

DownloadError DownloadError::stalled(std::string path, double window) {
    const long long whole = std::isfinite(window) ? static_cast<long long>(std::trunc(window)) : 0;
    DownloadError e(Kind::stalled, "Download of " + path + " stalled (no meaningful progress for " +
                                       std::to_string(whole) + "s); cancelled for retry.");
    e.path_ = std::move(path);
    e.window_ = window;
    return e;
}

DownloadError DownloadError::networkDisabled(std::string operation) {
    DownloadError e(Kind::networkDisabled, "PexlaAudio offline mode: " + operation + " blocked");
    e.operation_ = std::move(operation);
    return e;
}

DownloadError DownloadError::modelMissing(std::string repo, std::vector<std::string> missing) {
    std::string joined;
    for (size_t i = 0; i < missing.size(); ++i) joined += (i ? ", " : "") + missing[i];
    DownloadError e(Kind::modelMissing, "PexlaAudio offline mode: required models missing for " + repo + ": " + joined);
    e.repo_ = std::move(repo);
    e.missing_ = std::move(missing);
    return e;
}

DownloadError DownloadError::invalidResponse() {
    return DownloadError(Kind::invalidResponse, "Received an invalid response from Hugging Face.");
}

// ---- RetryPolicy ----

namespace RetryPolicy {

bool isRetryable(std::exception_ptr error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const http::URLError& e) {
        switch (e.code()) {
        case http::timedOut:
        case http::cannotFindHost:
        case http::cannotConnectToHost:
        case http::networkConnectionLost:
        case http::dnsLookupFailed:
        case http::resourceUnavailable:
        case http::notConnectedToInternet:
        case http::secureConnectionFailed: return true;
        default: return false;
        }
    } catch (const DownloadError& e) {
        switch (e.kind()) {
        case DownloadError::Kind::rateLimited:
        case DownloadError::Kind::stalled:
        case DownloadError::Kind::invalidArtifact: return true;
        case DownloadError::Kind::downloadFailed:
            try {
                if (e.underlying()) std::rethrow_exception(e.underlying());
            } catch (const http::PlatformError& u) {
                return u.domain() == http::ErrorDomain::http && u.code() >= 500 && u.code() <= 599;
            } catch (...) {
            }
            return false;
        default: return false;
        }
    } catch (...) {
        return false;
    }
}

bool isCancellation(std::exception_ptr error) {
    if (!error) return false;
    if (zov::isCancellation(error)) return true;
    std::vector<const void*> visited;
    std::exception_ptr current = error;
    while (current) {
        std::exception_ptr next;
        try {
            std::rethrow_exception(current);
        } catch (const http::PlatformError& e) {
            const void* identity = &e;
            if (std::find(visited.begin(), visited.end(), identity) != visited.end()) return false;
            visited.push_back(identity);
            if (e.domain() == http::ErrorDomain::url && e.code() == http::cancelled) return true;
            if (e.domain() == http::ErrorDomain::cocoa && e.code() == 3072) return true;
            next = e.underlying();
        } catch (const DownloadError& e) {
            // Our own error type carries its cause the same way.
            const void* identity = &e;
            if (std::find(visited.begin(), visited.end(), identity) != visited.end()) return false;
            visited.push_back(identity);
            next = e.underlying();
        } catch (...) {
            return false;
        }
        if (next && zov::isCancellation(next)) return true;
        current = next;
    }
    return false;
}

namespace {
zov::platform::dispatch::CallbackSlot<void(double, const CancellationToken&)>& sleeperSlot() {
    static auto* slot = new zov::platform::dispatch::CallbackSlot<void(double, const CancellationToken&)>();
    return *slot;
}
}  // namespace

void setSleeper(Sleeper sleeper) { sleeperSlot().set(std::move(sleeper)); }

void sleepBeforeRetry(double seconds, const CancellationToken& cancel) {
    if (sleeperSlot().call(seconds, cancel)) return;
    const double clamped = std::clamp(seconds, 0.0, 1e9);
    cancel.sleepFor(std::chrono::nanoseconds(static_cast<std::int64_t>(clamped * 1e9)));
}

namespace detail {

void throwTooFewAttempts(int maxAttempts) {
    throw zov::Error("RetryPolicy.withRetry needs at least one attempt (got " + std::to_string(maxAttempts) + ")");
}

double announceRetry(const std::string& label, int attempt, double minBackoff, double hint, std::exception_ptr failure,
                     const AppLogger& logger) {
    const double backoff = minBackoff * std::pow(2.0, attempt - 1);
    const double h = std::min(hint, 30.0);
    const double delay = std::max(backoff, h);
    char delayText[64];
    std::snprintf(delayText, sizeof delayText, "%.1f", delay);
    std::string line = "Download attempt " + std::to_string(attempt) + " for " + label +
                       " failed: " + describeError(failure) + ". Retrying in " + delayText + "s";
    if (backoff < h) line += " (server Retry-After)";
    line += ".";
    logger.warning(line);
    return delay;
}

}  // namespace detail
}  // namespace RetryPolicy

namespace {
std::mutex& settingsMutex() {
    static std::mutex m;
    return m;
}
HubRetrySettings& settingsSlot() {
    static HubRetrySettings s;
    return s;
}
}  // namespace

HubRetrySettings hubRetrySettings() {
    std::lock_guard lock(settingsMutex());
    return settingsSlot();
}

void setHubRetrySettings(HubRetrySettings settings) {
    std::lock_guard lock(settingsMutex());
    settingsSlot() = settings;
}

// ---- Progress ----

double downloadFraction(std::int64_t bytes, int files, std::int64_t totalBytes, int totalFiles) {
    if (totalFiles < 1) return 1.0;
    if (totalBytes >= 1) return std::min(1.0, static_cast<double>(bytes) / static_cast<double>(totalBytes));
    return std::min(1.0, static_cast<double>(files) / static_cast<double>(totalFiles));
}

ProgressReporter::ByteCallback ProgressReporter::liveBytesCallback(std::int64_t baseBytes, std::int64_t totalBytes,
                                                                   int fileIndex, int totalFiles) const {
    if (!handler) return {};
    return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex,
            totalFiles](std::int64_t written, std::int64_t) {
        if (totalBytes < 1) return;
        const std::int64_t b = baseBytes + written;
        const double fraction = std::min(1.0, static_cast<double>(b) / static_cast<double>(totalBytes));
        handler(DownloadProgress{weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
    };
}

ProgressReporter::ByteCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
    if (!reporter_.handler) return {};
    return [this, fileIndex](std::int64_t written, std::int64_t) {
        if (totalBytes_ <= 0) return;
        std::lock_guard lock(mutex_);
        state_.inFlightBytes[fileIndex] = written;
        emitLocked(state_.completedFiles);
    };
}

int ConcurrentProgress::fileCompleted(int fileIndex, std::int64_t size) {
    std::lock_guard lock(mutex_);
    state_.inFlightBytes.erase(fileIndex);
    state_.completedBytes += std::max<std::int64_t>(size, 0);
    state_.completedFiles += 1;
    emitLocked(state_.completedFiles);
    return state_.completedFiles;
}

void ConcurrentProgress::emitLocked(int phaseFiles) {
    std::int64_t bytes = state_.completedBytes;
    for (const auto& [_, b] : state_.inFlightBytes) bytes += b;
    const double v = reporter_.downloadPhaseWeight * downloadFraction(bytes, phaseFiles, totalBytes_, totalFiles_);
    state_.maxFraction = std::max(state_.maxFraction, v);
    if (reporter_.handler)
        reporter_.handler(DownloadProgress{state_.maxFraction, DownloadPhase::downloading(phaseFiles, totalFiles_)});
}

}  // namespace zov::speech
