#include "platform/http/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/base/util.hpp"

namespace zov::platform::http {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

constexpr long kReceiveBufferBytes = 1L << 20;

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long mapCurlCode(CURLcode code) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return cannotFindHost;
    case CURLE_COULDNT_CONNECT: return cannotConnectToHost;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_SHUTDOWN_FAILED: return secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH: return serverCertificateUntrusted;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR: return cancelled;
    case CURLE_URL_MALFORMAT: return badURL;
    case CURLE_UNSUPPORTED_PROTOCOL: return unsupportedURL;
    case CURLE_TOO_MANY_REDIRECTS: return httpTooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY: return badServerResponse;
    default: return unknown;
    }
}

}  // namespace

// ---- HeaderMap ----

std::optional<std::string> HeaderMap::value(std::string_view name) const {
    for (const auto& [k, v] : entries_)
        if (equalsIgnoringCase(k, name)) return v;
    return std::nullopt;
}

void HeaderMap::set(std::string name, std::string value) {
    remove(name);
    entries_.emplace_back(std::move(name), std::move(value));
}

void HeaderMap::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void HeaderMap::remove(std::string_view name) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const auto& e) { return equalsIgnoringCase(e.first, name); }),
                   entries_.end());
}

// ---- DataTask ----

struct DataTask::Impl {
    Request request;
    SessionConfiguration configuration;
    TaskCallbacks callbacks;

    std::atomic<bool> cancelled{false};
    std::mutex multiMutex;
    CURLM* multi = nullptr;

    // Head being read (every head of a redirect chain passes through here).
    long pendingStatus = 0;
    HeaderMap pendingHeaders;
    std::optional<Response> response;
    bool refused = false;
    CURL* easy = nullptr;
    // Last time bytes of a head or body arrived; the idle time-out counts from it.
    std::atomic<std::chrono::steady_clock::rep> lastActivity{0};
    void touch() { lastActivity.store(std::chrono::steady_clock::now().time_since_epoch().count()); }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        std::string_view line(data, n);
        if (self->cancelled.load()) return 0;
        self->touch();
        if (self->response) return n;  // trailers
        if (line.rfind("HTTP/", 0) == 0) {
            self->pendingHeaders.clear();
            self->pendingStatus = 0;
            auto sp = line.find(' ');
            if (sp != std::string_view::npos) {
                auto code = parseInt(trimmed(line.substr(sp + 1, 3)));
                if (code) self->pendingStatus = static_cast<long>(*code);
            }
            return n;
        }
        auto t = trimmed(line);
        if (t.empty()) return self->headEnded() ? n : 0;
        auto colon = t.find(':');
        if (colon != std::string_view::npos)
            self->pendingHeaders.add(std::string(trimmed(t.substr(0, colon))), std::string(trimmed(t.substr(colon + 1))));
        return n;
    }

    // True to carry on; false aborts the transfer.
    bool headEnded() {
        const long code = pendingStatus;
        if (code >= 100 && code < 200) return true;  // interim answer
        if (code >= 300 && code < 400 && pendingHeaders.contains("Location")) return true;  // followed
        Response r;
        r.statusCode = code;
        r.headers = pendingHeaders;
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) r.url = effective;
        else r.url = request.url;
        if (auto len = r.headers.value("Content-Length")) {
            if (auto v = parseInt(*len); v && *v >= 0) r.expectedContentLength = *v;
        }
        response = r;
        if (callbacks.onResponse && !callbacks.onResponse(*response)) {
            refused = true;
            return false;
        }
        return true;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const size_t n = size * count;
        if (self->cancelled.load()) return 0;
        if (!self->response) return 0;  // body before any head: not HTTP
        self->touch();
        if (self->callbacks.onData) self->callbacks.onData(std::string_view(data, n));
        if (self->cancelled.load()) return 0;
        return n;
    }

    static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        return self->cancelled.load() ? 1 : 0;
    }
};

DataTask::DataTask(Request request, SessionConfiguration configuration, TaskCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
    impl_->request = std::move(request);
    impl_->configuration = std::move(configuration);
    impl_->callbacks = std::move(callbacks);
}

DataTask::~DataTask() = default;

bool DataTask::isCancelled() const { return impl_->cancelled.load(); }

void DataTask::cancel() {
    impl_->cancelled.store(true);
    std::lock_guard lock(impl_->multiMutex);
    if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

TaskCompletion DataTask::run() {
    globalInit();
    Impl& s = *impl_;
    TaskCompletion completion;
    if (s.cancelled.load()) {
        completion.error = std::make_exception_ptr(URLError(cancelled, s.request.url));
        return completion;
    }
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    if (!easy || !multi) {
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
        completion.error = std::make_exception_ptr(URLError(unknown, s.request.url));
        return completion;
    }
    s.easy = easy;

    curl_slist* headers = nullptr;
    for (const auto& [k, v] : s.request.headers.entries()) {
        std::string line = v.empty() ? k + ";" : k + ": " + v;
        headers = curl_slist_append(headers, line.c_str());
    }
    // curl adds "Accept: */*" by itself; keep the request to what the caller set.
    if (!s.request.headers.contains("Accept")) headers = curl_slist_append(headers, "Accept:");

    const double idleSeconds = s.request.timeout > 0 ? s.request.timeout : 60;
    const long idle = std::max(1L, static_cast<long>(std::ceil(idleSeconds)));
    const auto idleLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(idleSeconds, 1e9)));
    curl_easy_setopt(easy, CURLOPT_URL, s.request.url.c_str());
    if (s.request.method == "GET") curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    else if (s.request.method == "HEAD") curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    else curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, s.request.method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, idle);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &s);
    // Large receive blocks: fewer reads from the socket. (libcurl still hands
    // the body on in pieces of at most 16 KiB: 12,800 for 200 MB.)
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);

    // Proxy only from our configuration; an empty proxy turns off curl's own
    // reading of the environment.
    std::string proxy;
    std::string scheme;
    if (auto parts = parseURL(s.request.url)) {
        scheme = parts->scheme;
        std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    }
    const auto& endpoint = scheme == "https" ? s.configuration.httpsProxy : s.configuration.httpProxy;
    if (endpoint) proxy = "http://" + endpoint->host + ":" + std::to_string(endpoint->port);
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());

    {
        std::lock_guard lock(s.multiMutex);
        s.multi = multi;
    }
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool done = false;
    bool idledOut = false;
    s.touch();
    while (!s.cancelled.load()) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        const auto quiet = std::chrono::steady_clock::now() -
                           std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(s.lastActivity.load()));
        if (quiet >= idleLimit) {
            idledOut = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idleLimit - quiet).count();
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<long long>(left + 1, 1, 250)), nullptr);
    }
    {
        std::lock_guard lock(s.multiMutex);
        s.multi = nullptr;
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
    s.easy = nullptr;

    completion.response = s.response;
    if (s.cancelled.load() || s.refused) {
        completion.error = std::make_exception_ptr(URLError(cancelled, s.request.url));
    } else if (idledOut) {
        completion.error = std::make_exception_ptr(URLError(timedOut, s.request.url));
    } else if (result != CURLE_OK) {
        long code = mapCurlCode(result);
        if (code == cancelled && !s.response) code = badServerResponse;  // body without an HTTP head
        // The scheme was checked before connecting, so this is a reply curl
        // could not read as HTTP.
        if (code == unsupportedURL && (scheme == "http" || scheme == "https")) code = badServerResponse;
        completion.error = std::make_exception_ptr(URLError(code, s.request.url));
    }
    return completion;
}

// ---- Session ----

Session::Session(SessionConfiguration configuration) : configuration_(std::move(configuration)) {}

std::shared_ptr<DataTask> Session::dataTask(Request request, TaskCallbacks callbacks) const {
    return std::make_shared<DataTask>(std::move(request), configuration_, std::move(callbacks));
}

std::pair<std::string, Response> Session::data(const Request& request, const CancellationToken& cancel) const {
    std::string body;
    TaskCallbacks cb;
    cb.onData = [&](std::string_view chunk) { body.append(chunk); };
    auto task = dataTask(request, std::move(cb));
    auto reg = cancel.onCancel([task] { task->cancel(); });
    auto completion = task->run();
    reg.reset();
    if (completion.error) std::rethrow_exception(completion.error);
    if (!completion.response) throw URLError(badServerResponse, request.url);
    return {std::move(body), std::move(*completion.response)};
}

std::pair<std::filesystem::path, Response> Session::download(const Request& request,
                                                             const CancellationToken& cancel) const {
    auto path = std::filesystem::temp_directory_path() / ("CFNetworkDownload_" + uuidString() + ".tmp");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw PlatformError(ErrorDomain::posix, errno, "Cannot create a temporary file", nullptr, path.string());
    bool writeFailed = false;
    TaskCallbacks cb;
    std::shared_ptr<DataTask> task;
    cb.onData = [&](std::string_view chunk) {
        if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size()) {
            writeFailed = true;
            task->cancel();
        }
    };
    task = dataTask(request, std::move(cb));
    auto reg = cancel.onCancel([task] { task->cancel(); });
    auto completion = task->run();
    reg.reset();
    const bool closeFailed = std::fclose(file) != 0;
    std::error_code ec;
    if (writeFailed || closeFailed) {
        std::filesystem::remove(path, ec);
        throw PlatformError(ErrorDomain::posix, 28, "Cannot write the downloaded file", nullptr, path.string());
    }
    if (completion.error) {
        std::filesystem::remove(path, ec);
        std::rethrow_exception(completion.error);
    }
    if (!completion.response) {
        std::filesystem::remove(path, ec);
        throw URLError(badServerResponse, request.url);
    }
    return {path, std::move(*completion.response)};
}

// ---- URL texts ----

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool allowedInURL(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}': return false;
    default: return true;
    }
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int hashes = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!allowedInURL(c)) return std::nullopt;
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        }
        if (c == '#' && ++hashes > 1) return std::nullopt;
    }
    auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    URLParts parts;
    parts.scheme = std::string(text.substr(0, sep));
    if (!std::isalpha(static_cast<unsigned char>(parts.scheme[0]))) return std::nullopt;
    for (char c : parts.scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    std::string_view rest = text.substr(sep + 3);
    auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view hostPort = authority;
    std::string_view portText;
    if (!hostPort.empty() && hostPort.front() == '[') {
        auto close = hostPort.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parts.host = std::string(hostPort.substr(1, close - 1));
        auto after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            portText = after.substr(1);
        }
    } else {
        auto colon = hostPort.rfind(':');
        if (colon != std::string_view::npos) {
            parts.host = std::string(hostPort.substr(0, colon));
            portText = hostPort.substr(colon + 1);
        } else {
            parts.host = std::string(hostPort);
        }
    }
    if (!portText.empty()) {
        auto port = parseInt(portText);
        if (!port || *port < 0 || *port > 65535) return std::nullopt;
        for (char c : portText)
            if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        parts.port = static_cast<int>(*port);
    }
    auto hashPos = tail.find('#');
    if (hashPos != std::string_view::npos) tail = tail.substr(0, hashPos);
    auto q = tail.find('?');
    if (q != std::string_view::npos) {
        parts.query = std::string(tail.substr(q + 1));
        tail = tail.substr(0, q);
    }
    parts.path = std::string(tail);
    return parts;
}

bool isValidURL(std::string_view text) { return parseURL(text).has_value(); }

std::string percentEncodePath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        const bool keep = std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
                                                 std::string_view::npos;
        if (keep && c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace zov::platform::http
