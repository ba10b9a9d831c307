#include "speech/runtime/download_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/base/util.hpp"
#include "platform/dispatch/queues.hpp"
#include "speech/runtime/hub_client.hpp"
#include "speech/runtime/model_cache.hpp"

namespace zov::speech {

namespace http = platform::http;
namespace dispatch = platform::dispatch;
namespace fs = std::filesystem;

namespace {

std::exception_ptr posixError(int err, const std::string& what, const fs::path& p) {
    return std::make_exception_ptr(
        fs::filesystem_error(what, p, std::error_code(err, std::generic_category())));
}

std::string lowerCased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

// ---- StreamingDownloadDelegate ----

StreamingDownloadDelegate::StreamingDownloadDelegate(fs::path destination, std::int64_t resumeOffset, std::string path,
                                                     std::int64_t minStallBytes, double stallWindow,
                                                     ByteProgress onProgress,
                                                     std::function<void(const http::Response&)> onResponse)
    : destination_(std::move(destination)),
      resumeOffset_(resumeOffset),
      path_(std::move(path)),
      minStallBytes_(minStallBytes),
      stallWindow_(stallWindow),
      onProgress_(std::move(onProgress)),
      onResponse_(std::move(onResponse)) {}

StreamingDownloadDelegate::~StreamingDownloadDelegate() {
    if (state_.watchdog) state_.watchdog->cancel();
    if (state_.handle >= 0) ::close(state_.handle);
}

dispatch::SerialQueue& StreamingDownloadDelegate::watchdogQueue() {
    static dispatch::SerialQueue queue("com.pexlaaudio.download.stall-watchdog");
    return queue;
}

bool StreamingDownloadDelegate::attach(std::shared_ptr<http::DataTask> task) {
    {
        std::unique_lock lock(mutex_);
        if (state_.cancelled) {
            state_.finished = true;
            lock.unlock();
            task->cancel();
            return false;
        }
        state_.task = task;
    }
    if (minStallBytes_ < 1 || !(stallWindow_ > 0)) return true;
    auto timer = std::make_unique<dispatch::Timer>(watchdogQueue().executor());
    std::weak_ptr<StreamingDownloadDelegate> weak = weak_from_this();
    const auto interval = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(stallWindow_, 1e9)));
    std::lock_guard lock(mutex_);
    if (state_.finished) return true;  // the timer never starts
    timer->scheduleRepeating(interval, [weak] {
        if (auto self = weak.lock()) self->checkStall();
    });
    state_.watchdog = std::move(timer);
    return true;
}

void StreamingDownloadDelegate::cancelFromCaller() {
    std::shared_ptr<http::DataTask> task;
    {
        std::lock_guard lock(mutex_);
        state_.cancelled = true;
        task = state_.task;
    }
    if (task) task->cancel();
}

bool StreamingDownloadDelegate::didReceiveResponse(const http::Response& response) {
    if (onResponse_) onResponse_(response);
    if (response.statusCode < 200 || response.statusCode > 299) return true;
    std::int64_t start = 0;
    if (response.statusCode == 206) {
        // Append only when the server continues exactly where our bytes end.
        auto rangeStart = FileDownloader::contentRangeStart(response);
        if (!rangeStart || *rangeStart != resumeOffset_) {
            std::lock_guard lock(mutex_);
            state_.rangeMismatch = true;
            return false;
        }
        start = resumeOffset_;
    }
    int fd = ::open(destination_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else if (response.statusCode == 206) {
        if (::ftruncate(fd, start) != 0 || ::lseek(fd, 0, SEEK_END) < 0) err = errno;
    } else {
        // An empty file is not truncated: a file truncated to zero is written
        // out in full when it is closed (ext4 does so for files replaced by
        // truncation), which costs as much as the transfer on a fast link.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0) || ::lseek(fd, 0, SEEK_SET) < 0)
            err = errno;
    }
    if (err != 0) {
        if (fd >= 0) ::close(fd);
        std::lock_guard lock(mutex_);
        state_.writeError = posixError(err, "cannot open the partial file", destination_);
        return false;
    }
    std::int64_t total = -1;
    if (auto range = response.headers.value("Content-Range")) {
        std::vector<std::string> pieces;
        size_t b = 0;
        while (b <= range->size()) {
            auto slash = range->find('/', b);
            std::string piece = range->substr(b, slash == std::string::npos ? std::string::npos : slash - b);
            if (!piece.empty()) pieces.push_back(piece);
            if (slash == std::string::npos) break;
            b = slash + 1;
        }
        if (!pieces.empty()) {
            if (auto v = parseInt(pieces.back())) total = *v;
        }
        if (total < 0 && response.expectedContentLength >= 0) total = start + response.expectedContentLength;
    } else if (response.expectedContentLength >= 0) {
        total = start + response.expectedContentLength;
    }
    std::lock_guard lock(mutex_);
    state_.handle = fd;
    state_.bytesWritten = start;
    state_.expectedTotal = total;
    return true;
}

void StreamingDownloadDelegate::didReceiveData(std::string_view chunk) {
    std::int64_t written = 0, total = 0;
    bool wrote = false;
    std::shared_ptr<http::DataTask> toCancel;
    {
        std::lock_guard lock(mutex_);
        if (state_.handle >= 0 && !state_.writeError) {
            size_t off = 0;
            int err = 0;
            while (off < chunk.size()) {
                const ssize_t n = ::write(state_.handle, chunk.data() + off, chunk.size() - off);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    err = errno;
                    break;
                }
                off += static_cast<size_t>(n);
            }
            if (err == 0) {
                state_.bytesWritten += static_cast<std::int64_t>(chunk.size());
                written = state_.bytesWritten;
                total = state_.expectedTotal;
                wrote = true;
            } else {
                state_.writeError = posixError(err, "cannot write the partial file", destination_);
            }
        }
        if (!wrote && state_.writeError) {
            state_.cancelled = true;
            toCancel = state_.task;
        }
    }
    if (wrote && onProgress_) onProgress_(written, total);
    if (toCancel) toCancel->cancel();
}

http::Response StreamingDownloadDelegate::didComplete(const http::TaskCompletion& completion) {
    std::unique_ptr<dispatch::Timer> watchdog;
    std::exception_ptr writeError;
    bool stalled = false, rangeMismatch = false;
    {
        std::lock_guard lock(mutex_);
        watchdog = std::move(state_.watchdog);
        if (state_.finished) throw zov::Cancelled();
        state_.finished = true;
        state_.task.reset();
        if (state_.handle >= 0) ::close(state_.handle);
        state_.handle = -1;
        writeError = state_.writeError;
        stalled = state_.stalled;
        rangeMismatch = state_.rangeMismatch;
    }
    if (watchdog) watchdog->cancel();
    if (stalled) throw DownloadError::stalled(path_, stallWindow_);
    if (writeError) std::rethrow_exception(writeError);
    if (rangeMismatch && completion.response) return *completion.response;
    if (completion.error) std::rethrow_exception(completion.error);
    if (completion.response) return *completion.response;
    throw DownloadError::invalidResponse();
}

void StreamingDownloadDelegate::checkStall() {
    std::shared_ptr<http::DataTask> task;
    {
        std::lock_guard lock(mutex_);
        if (state_.finished || state_.stalled || !state_.task) return;
        const std::int64_t delta = state_.bytesWritten - state_.bytesAtWindowStart;
        state_.bytesAtWindowStart = state_.bytesWritten;
        if (delta >= minStallBytes_) return;
        state_.stalled = true;
        task = state_.task;
    }
    FileDownloader::logger().warning("Download of " + path_ + " stalled (<" + std::to_string(minStallBytes_) +
                                     " bytes in " + std::to_string(static_cast<long long>(std::trunc(stallWindow_))) +
                                     "s); cancelling for retry.");
    task->cancel();
}

// ---- FileDownloader ----

namespace FileDownloader {

const AppLogger& logger() {
    static const AppLogger l("DownloadUtils");
    return l;
}

fs::path sidecarFor(const fs::path& partial) { return fs::path(partial.string() + ".etag"); }

http::Response streamDownload(const http::Request& request, const fs::path& to, std::int64_t resumeOffset,
                              const std::string& path, std::int64_t minStallBytes, double stallWindow,
                              const std::optional<http::SessionConfiguration>& configuration, ByteProgress onProgress,
                              std::function<void(const http::Response&)> onResponse, const CancellationToken& cancel) {
    auto delegate = std::make_shared<StreamingDownloadDelegate>(to, resumeOffset, path, minStallBytes, stallWindow,
                                                                std::move(onProgress), std::move(onResponse));
    const http::Session session(configuration ? *configuration : HFClient::session().configuration());
    http::TaskCallbacks callbacks;
    callbacks.onResponse = [delegate](const http::Response& r) { return delegate->didReceiveResponse(r); };
    callbacks.onData = [delegate](std::string_view chunk) { delegate->didReceiveData(chunk); };
    auto task = session.dataTask(request, std::move(callbacks));
    auto registration = cancel.onCancel([delegate] { delegate->cancelFromCaller(); });
    if (!delegate->attach(task)) throw zov::Cancelled();
    const auto completion = task->run();
    registration.reset();
    return delegate->didComplete(completion);
}

std::int64_t fileSize(const fs::path& at) {
    std::error_code ec;
    const auto size = fs::file_size(at, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

void clearPartialDownload(const fs::path& partial) {
    std::error_code ec;
    fs::remove(partial, ec);
    fs::remove(sidecarFor(partial), ec);
}

std::optional<std::string> resumeValidator(const http::Response& response) {
    if (auto etag = response.headers.value("ETag"); etag && etag->rfind("W/", 0) != 0) return etag;
    return response.headers.value("Last-Modified");
}

std::optional<std::int64_t> contentRangeStart(const http::Response& response) {
    auto range = response.headers.value("Content-Range");
    if (!range) return std::nullopt;
    std::string v = trimWhitespace(*range);
    if (lowerCased(v.substr(0, 6)) != "bytes ") return std::nullopt;
    v = trimWhitespace(v.substr(6));
    auto dash = v.find('-');
    if (dash == std::string::npos) return std::nullopt;
    return parseInt(v.substr(0, dash));
}

void validateDownloadedArtifact(const fs::path& at, const http::Response* response, const std::string& path,
                                std::int64_t expectedSize) {
    if (response) {
        if (auto type = response->headers.value("Content-Type")) {
            const std::string lower = lowerCased(*type);
            if (lower.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(path, "server returned Content-Type: " + lower);
        }
    }
    std::error_code ec;
    const auto size = fs::file_size(at, ec);
    if (ec || size == 0) throw DownloadError::invalidArtifact(path, "empty file");
    int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buffer[512];
        size_t got = 0;
        while (got < sizeof buffer) {
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        if (HFClient::looksLikeHTML(std::string_view(buffer, got)))
            throw DownloadError::invalidArtifact(path, "response body begins with HTML markup");
    }
    if (expectedSize >= 1 && static_cast<std::int64_t>(size) != expectedSize)
        throw DownloadError::invalidArtifact(path, "size mismatch (expected " + std::to_string(expectedSize) +
                                                       " bytes, got " + std::to_string(size) + ")");
}

namespace {

// Validation plus, when the listing gave one, the LFS SHA-256.
void verifyFinished(const fs::path& at, const http::Response* response, const std::string& path,
                    std::int64_t expectedSize, const std::optional<std::string>& expectedSHA256) {
    validateDownloadedArtifact(at, response, path, expectedSize);
    if (!expectedSHA256) return;
    std::string expected = lowerCased(*expectedSHA256);
    const std::string actual = ModelCache::fileSHA256Hex(at);
    if (actual != expected)
        throw DownloadError::invalidArtifact(path, "SHA-256 mismatch (expected " + expected + ", got " + actual + ")");
}

}  // namespace

fs::path download(const http::Request& request, const std::string& path, std::int64_t expectedSize,
                  const std::optional<fs::path>& partialFileURL, ByteProgress onProgress, int maxAttempts,
                  double minBackoff, const DownloadConfig& config,
                  const std::optional<http::SessionConfiguration>& configuration, const CancellationToken& cancel,
                  const std::optional<std::string>& expectedSHA256) {
    const fs::path partial =
        partialFileURL ? *partialFileURL : fs::temp_directory_path() / (uuidString() + ".partial");
    const fs::path sidecar = sidecarFor(partial);

    auto attempt = [&](int n) -> fs::path {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("download(" + path + ")");
        http::Request req = request;
        std::int64_t offset = 0;
        const std::int64_t s = fileSize(partial);
        std::optional<std::string> sidecarText;
        try {
            sidecarText = readFile(sidecar);
        } catch (...) {
        }
        if (!sidecarText) {
            if (s >= 1) clearPartialDownload(partial);
        } else {
            const std::string v = trimWhitespace(*sidecarText);
            if (s < 1) {
                // start from zero, delete nothing
            } else if (v.empty()) {
                clearPartialDownload(partial);
            } else if (expectedSize < 1 || s < expectedSize) {
                req.headers.set("Range", "bytes=" + std::to_string(s) + "-");
                req.headers.set("If-Range", v);
                logger().info("Resuming " + path + " from byte " + std::to_string(s) + " (attempt " +
                              std::to_string(n) + ")");
                offset = s;
            } else {
                try {
                    verifyFinished(partial, nullptr, path, expectedSize, expectedSHA256);
                    std::error_code ec;
                    fs::remove(sidecar, ec);
                    return partial;
                } catch (const DownloadError&) {
                    clearPartialDownload(partial);
                }
            }
        }

        auto sidecarWriter = [&sidecar](const http::Response& r) {
            if (r.statusCode == 206 || r.statusCode < 200 || r.statusCode > 299) return;
            try {
                if (auto validator = resumeValidator(r)) {
                    atomicWriteFile(sidecar, *validator);
                    return;
                }
            } catch (...) {
                return;
            }
            std::error_code ec;
            fs::remove(sidecar, ec);
        };
        const http::Response response = streamDownload(req, partial, offset, path, config.minStallBytes,
                                                       config.stallWindow, configuration, onProgress, sidecarWriter, cancel);
        const long c = response.statusCode;
        if (c == 429 || c == 503) {
            auto error = DownloadError::rateLimited(static_cast<int>(c), "Rate limited while downloading " + path +
                                                                             " (HTTP " + std::to_string(c) + ")");
            if (auto wait = HFClient::retryAfter(response))
                throw RetryAfterHint(std::make_exception_ptr(error), *wait);
            throw error;
        }
        // A 206 that does not continue at our offset is handled like a 416:
        // appending it would corrupt the file.
        const bool badRange = c == 206 && contentRangeStart(response) != std::optional<std::int64_t>(offset);
        if (c == 416 || badRange) {
            clearPartialDownload(partial);
            throw DownloadError::invalidArtifact(path, "server rejected resume range (416)");
        }
        if (c < 200 || c > 299)
            throw DownloadError::downloadFailed(path, std::make_exception_ptr(http::httpStatusError(c)));
        try {
            verifyFinished(partial, &response, path, expectedSize, expectedSHA256);
        } catch (...) {
            clearPartialDownload(partial);
            throw;
        }
        std::error_code ec;
        fs::remove(sidecar, ec);
        return partial;
    };
    return RetryPolicy::withRetry(path, maxAttempts, minBackoff, logger(), attempt, cancel);
}

std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<http::SessionConfiguration>& configuration, const CancellationToken& cancel) {
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
    const http::Request request = HFClient::authorizedRequest(url, 1800);
    auto attempt = [&](int) -> std::string {
        if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + description + ")");
        std::optional<http::Session> own;
        if (configuration) own.emplace(*configuration);
        const http::Session& session = own ? *own : HFClient::session();
        auto [body, response] = session.data(request, cancel);
        const long c = response.statusCode;
        if (c == 429 || c == 503) {
            auto error = DownloadError::rateLimited(static_cast<int>(c), "Rate limited while fetching " + description +
                                                                             " (HTTP " + std::to_string(c) + ")");
            if (auto wait = HFClient::retryAfter(response))
                throw RetryAfterHint(std::make_exception_ptr(error), *wait);
            throw error;
        }
        if (c < 200 || c > 299)
            throw DownloadError::downloadFailed(description, std::make_exception_ptr(http::httpStatusError(c)));
        if (auto type = response.headers.value("Content-Type")) {
            const std::string lower = lowerCased(*type);
            if (lower.find("text/html") != std::string::npos)
                throw DownloadError::invalidArtifact(description, "server returned Content-Type: " + lower);
        }
        if (body.empty()) throw DownloadError::invalidArtifact(description, "empty file");
        if (HFClient::looksLikeHTML(body))
            throw DownloadError::invalidArtifact(description, "response body begins with HTML markup");
        return std::move(body);
    };
    return RetryPolicy::withRetry(description, maxAttempts, minBackoff, logger(), attempt, cancel);
}

}  // namespace FileDownloader

}  // namespace zov::speech
