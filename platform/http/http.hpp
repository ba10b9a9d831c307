#pragma once
// HTTP client over libcurl, shaped like the platform's URL session: a request
// with headers and an idle time-out, a response head (only the final one after
// redirects), body chunks in order, and a completion with an optional
// transport error. Transfers can be cancelled from any thread.
//
// The time-out is an idle limit (no bytes for that long), never a cap on the
// whole transfer. No Accept-Encoding is sent, so bodies arrive byte-exact. A
// proxy is used only when the session configuration names one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/cancellation.hpp"
#include "platform/http/platform_error.hpp"

namespace zov::platform::http {

// Header fields in arrival order; names compare without regard to case.
class HeaderMap {
public:
    std::optional<std::string> value(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }
    // Replaces every field of that name.
    void set(std::string name, std::string value);
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

struct Request {
    std::string url;
    std::string method = "GET";
    HeaderMap headers;
    // Idle time-out in seconds: the transfer fails when nothing moves for this long.
    double timeout = 60;
};

struct Response {
    long statusCode = 0;
    HeaderMap headers;
    // The final URL after redirects.
    std::string url;
    // From Content-Length; -1 when the response gives none.
    std::int64_t expectedContentLength = -1;
};

struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

struct SessionConfiguration {
    std::optional<ProxyEndpoint> httpsProxy;
    std::optional<ProxyEndpoint> httpProxy;
};

// How a transfer ended: the final response head (when one arrived) and the
// transport error (nullptr when none).
struct TaskCompletion {
    std::optional<Response> response;
    std::exception_ptr error;
};

// Callbacks of one transfer; all run on the thread that runs the task.
struct TaskCallbacks {
    // The final response head. Answer false to cancel the transfer.
    std::function<bool(const Response&)> onResponse;
    // A chunk of body bytes.
    std::function<void(std::string_view)> onData;
};

class DataTask {
public:
    DataTask(Request request, SessionConfiguration configuration, TaskCallbacks callbacks);
    ~DataTask();
    DataTask(const DataTask&) = delete;
    DataTask& operator=(const DataTask&) = delete;

    // Runs the transfer on the calling thread until it ends. Call once.
    TaskCompletion run();
    // Safe from any thread, before or during run; the transfer then ends with
    // the cancelled URL error.
    void cancel();
    bool isCancelled() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Session {
public:
    explicit Session(SessionConfiguration configuration = {});
    const SessionConfiguration& configuration() const { return configuration_; }

    std::shared_ptr<DataTask> dataTask(Request request, TaskCallbacks callbacks) const;

    // The whole body in memory with the response, whatever the status.
    // Transport failures throw URLError; cancellation throws URLError(cancelled).
    std::pair<std::string, Response> data(const Request& request,
                                          const CancellationToken& cancel = CancellationToken()) const;

    // The body into a new temporary file, which the caller owns (also for a
    // non-2xx status).
    std::pair<std::filesystem::path, Response> download(const Request& request,
                                                        const CancellationToken& cancel = CancellationToken()) const;

private:
    SessionConfiguration configuration_;
};

// URL texts.
struct URLParts {
    std::string scheme;
    std::string host;
    std::optional<int> port;
    std::string path;  // from the first "/" after the authority, without query or fragment
    std::string query;
};
// Parses the text strictly: a scheme, "://", an authority, and only characters
// a URL may hold (percent escapes well formed, no spaces). nullopt otherwise.
std::optional<URLParts> parseURL(std::string_view text);
bool isValidURL(std::string_view text);
// Percent-encodes every byte outside the characters a URL path may hold;
// "/" stays as it is.
std::string percentEncodePath(std::string_view path);

}  // namespace zov::platform::http
