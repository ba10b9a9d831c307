#pragma once
// One hub file onto disk: a streamed transfer into a partial file with a stall
// watchdog, resumption guarded by the server's validator (kept in a sidecar),
// validation of the finished file, and retries with back-off. Also the small
// in-memory fetch.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/cancellation.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/dispatch/timer.hpp"
#include "platform/http/http.hpp"
#include "speech/runtime/download_types.hpp"

namespace zov::speech {

using ByteProgress = std::function<void(std::int64_t written, std::int64_t expectedTotal)>;

// The per-transfer delegate: opens the partial file on a 2xx head (appending
// after 206, from zero otherwise), writes chunks, watches for stalls and hands
// back the final response or the reason the transfer failed, exactly once.
class StreamingDownloadDelegate : public std::enable_shared_from_this<StreamingDownloadDelegate> {
public:
    StreamingDownloadDelegate(std::filesystem::path destination, std::int64_t resumeOffset, std::string path,
                              std::int64_t minStallBytes, double stallWindow, ByteProgress onProgress,
                              std::function<void(const platform::http::Response&)> onResponse);
    ~StreamingDownloadDelegate();

    // Links the task and starts the watchdog; false when the caller cancelled first.
    bool attach(std::shared_ptr<platform::http::DataTask> task);
    // The caller's cancellation.
    void cancelFromCaller();
    bool didReceiveResponse(const platform::http::Response& response);
    void didReceiveData(std::string_view chunk);
    // The response, or throws the failure.
    platform::http::Response didComplete(const platform::http::TaskCompletion& completion);
    void checkStall();

    // The serial queue that runs every transfer's stall timer.
    static platform::dispatch::SerialQueue& watchdogQueue();

private:
    struct State {
        std::shared_ptr<platform::http::DataTask> task;
        int handle = -1;
        std::int64_t bytesWritten = 0;
        std::int64_t expectedTotal = -1;
        std::exception_ptr writeError;
        bool finished = false;
        std::unique_ptr<platform::dispatch::Timer> watchdog;
        std::int64_t bytesAtWindowStart = 0;
        bool stalled = false;
        bool cancelled = false;
        bool rangeMismatch = false;
    };

    std::filesystem::path destination_;
    std::int64_t resumeOffset_;
    std::string path_;
    std::int64_t minStallBytes_;
    double stallWindow_;
    ByteProgress onProgress_;
    std::function<void(const platform::http::Response&)> onResponse_;
    std::mutex mutex_;
    State state_;
};

namespace FileDownloader {

// One transfer into the partial file. Returns the final response whatever its
// status, or throws a stall, a write failure, a cancellation or a transport
// error.
platform::http::Response streamDownload(const platform::http::Request& request, const std::filesystem::path& to,
                                        std::int64_t resumeOffset, const std::string& path,
                                        std::int64_t minStallBytes, double stallWindow,
                                        const std::optional<platform::http::SessionConfiguration>& configuration,
                                        ByteProgress onProgress,
                                        std::function<void(const platform::http::Response&)> onResponse,
                                        const CancellationToken& cancel = CancellationToken());

// Downloads one hub file with resume, validation and retries; returns the
// partial location holding the complete file. When `expectedSHA256` is given
// the finished bytes must hash to it.
std::filesystem::path download(const platform::http::Request& request, const std::string& path,
                               std::int64_t expectedSize, const std::optional<std::filesystem::path>& partialFileURL,
                               ByteProgress onProgress, int maxAttempts, double minBackoff,
                               const DownloadConfig& config,
                               const std::optional<platform::http::SessionConfiguration>& configuration,
                               const CancellationToken& cancel = CancellationToken(),
                               const std::optional<std::string>& expectedSHA256 = std::nullopt);

// A small file into memory.
std::string fetchData(const std::string& url, const std::string& description, int maxAttempts, double minBackoff,
                      const std::optional<platform::http::SessionConfiguration>& configuration = std::nullopt,
                      const CancellationToken& cancel = CancellationToken());

void validateDownloadedArtifact(const std::filesystem::path& at, const platform::http::Response* response,
                                const std::string& path, std::int64_t expectedSize);
std::int64_t fileSize(const std::filesystem::path& at);
void clearPartialDownload(const std::filesystem::path& partial);
std::optional<std::string> resumeValidator(const platform::http::Response& response);
// The start of a "Content-Range: bytes START-END/TOTAL" header.
std::optional<std::int64_t> contentRangeStart(const platform::http::Response& response);
std::filesystem::path sidecarFor(const std::filesystem::path& partial);

const AppLogger& logger();

}  // namespace FileDownloader

}  // namespace zov::speech
