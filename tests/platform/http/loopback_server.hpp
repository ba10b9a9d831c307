#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one request per connection,
// a handler that decides each reply, and fault knobs the client must survive
// (a cut connection, a stall, a wrong length, a reply that is not HTTP). It
// records every request.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zov::test {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent (origin form, or absolute form through a proxy)
    std::string path;    // target without the query
    std::map<std::string, std::string> headers;  // names lower-cased

    std::optional<std::string> header(std::string name) const {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto it = headers.find(name);
        if (it == headers.end()) return std::nullopt;
        return it->second;
    }
};

struct HttpReply {
    HttpReply() = default;
    HttpReply(int status, std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {})
        : status(status), headers(std::move(headers)), body(std::move(body)) {}

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Content-Length to announce; the body's size when absent.
    std::optional<long long> contentLength;
    bool sendContentLength = true;
    // Close the connection after this many body bytes.
    std::optional<size_t> cutAfter;
    // Pause for stallMs after stallAfter body bytes (0: before the head).
    int stallMs = 0;
    size_t stallAfter = 0;
    bool stallBeforeHead = false;
    // Runs on the serving thread before anything is sent, so a test can hold
    // this reply until the client has reached some point.
    std::function<void()> beforeHead;
    // Send these bytes instead of an HTTP reply.
    std::optional<std::string> raw;

    HttpReply& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

inline const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

class LoopbackServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LoopbackServer(Handler handler) : handler_(std::move(handler)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) throw std::runtime_error("socket");
        int one = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
        if (::listen(listenFd_, 64) != 0) throw std::runtime_error("listen");
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~LoopbackServer() {
        stopping_ = true;
        char c = 'x';
        (void)!::write(wake_[1], &c, 1);
        acceptThread_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : workers_) t.join();
        ::close(listenFd_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

    void setHandler(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) continue;
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            openFds_.push_back(fd);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    bool sleepUnlessStopping(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (stopping_) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    static bool sendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        std::string buffer;
        char chunk[4096];
        while (buffer.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                finish(fd);
                return;
            }
            buffer.append(chunk, static_cast<size_t>(n));
        }
        HttpRequest request;
        std::string head = buffer.substr(0, buffer.find("\r\n\r\n"));
        size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        auto sp1 = requestLine.find(' ');
        auto sp2 = requestLine.find(' ', sp1 + 1);
        request.method = requestLine.substr(0, sp1);
        request.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        request.path = request.target.substr(0, request.target.find('?'));
        size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            size_t end = head.find("\r\n", pos);
            if (end == std::string::npos) end = head.size();
            std::string line = head.substr(pos, end - pos);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = line.substr(0, colon);
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                std::string value = line.substr(colon + 1);
                while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                request.headers[name] = value;
            }
            pos = end + 2;
        }
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            handler = handler_;
        }
        HttpReply reply = handler(request);
        if (reply.beforeHead) reply.beforeHead();
        if (reply.raw) {
            sendAll(fd, reply.raw->data(), reply.raw->size());
            finish(fd);
            return;
        }
        if (reply.stallBeforeHead && !sleepUnlessStopping(reply.stallMs)) {
            finish(fd);
            return;
        }
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
        for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
        if (reply.sendContentLength)
            out += "Content-Length: " +
                   std::to_string(reply.contentLength ? *reply.contentLength : static_cast<long long>(reply.body.size())) +
                   "\r\n";
        out += "Connection: close\r\n\r\n";
        if (!sendAll(fd, out.data(), out.size())) {
            finish(fd);
            return;
        }
        size_t limit = reply.cutAfter ? std::min(*reply.cutAfter, reply.body.size()) : reply.body.size();
        size_t sent = 0;
        bool stalled = reply.stallBeforeHead || reply.stallMs == 0;
        while (sent < limit) {
            if (!stalled && sent == reply.stallAfter) {
                stalled = true;
                if (!sleepUnlessStopping(reply.stallMs)) break;
            }
            size_t end = std::min(limit, sent + 65536);
            if (!stalled && reply.stallAfter > sent) end = std::min(end, reply.stallAfter);
            if (!sendAll(fd, reply.body.data() + sent, end - sent)) break;
            sent = end;
        }
        if (!stalled) sleepUnlessStopping(reply.stallMs);
        finish(fd);
    }

    void finish(int fd) {
        ::shutdown(fd, SHUT_WR);
        // Let the client read what was sent before the socket goes.
        char c;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) (void)!::recv(fd, &c, 1, MSG_DONTWAIT);
        std::lock_guard lock(mutex_);
        openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
        ::close(fd);
    }

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> workers_;
    std::vector<int> openFds_;
};

}  // namespace zov::test
