#include "platform/websocket/websocket.hpp"

#include "platform/base/asio.hpp"
#include "platform/base/error.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <thread>

namespace zov::platform::websocket {

namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

std::optional<ParsedURL> parseURL(const std::string& url) {
    ParsedURL out;
    std::string rest;
    auto lower = url.substr(0, std::min<std::size_t>(url.size(), 6));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.rfind("wss://", 0) == 0) {
        out.secure = true;
        rest = url.substr(6);
    } else if (lower.rfind("ws://", 0) == 0) {
        rest = url.substr(5);
    } else {
        return std::nullopt;
    }
    const auto slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash);
    out.target = slash == std::string::npos ? "/" : rest.substr(slash);
    if (auto hash = out.target.find('#'); hash != std::string::npos) out.target.erase(hash);
    if (out.target.empty() || out.target[0] != '/') out.target = "/" + out.target;
    if (authority.find('@') != std::string::npos) return std::nullopt;  // no credentials in URLs
    if (!authority.empty() && authority[0] == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) return std::nullopt;
        out.host = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return std::nullopt;
            out.port = authority.substr(close + 2);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string::npos) {
        out.host = authority.substr(0, colon);
        out.port = authority.substr(colon + 1);
    } else {
        out.host = authority;
    }
    if (out.host.empty()) return std::nullopt;
    if (out.port.empty()) out.port = out.secure ? "443" : "80";
    if (!std::all_of(out.port.begin(), out.port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        out.port.size() > 5 || std::stoi(out.port) > 65535)
        return std::nullopt;
    return out;
}

namespace {

// One network thread for every connection of the process; it lives as long
// as the process does.
asio::io_context& network() {
    static auto* context = [] {
        auto* ctx = new asio::io_context();
        auto* guard = new asio::executor_work_guard<asio::io_context::executor_type>(ctx->get_executor());
        (void)guard;
        std::thread([ctx] { ctx->run(); }).detach();
        return ctx;
    }();
    return *context;
}

using Strand = asio::strand<asio::io_context::executor_type>;
using PlainStream = ws::stream<beast::tcp_stream>;
using SecureStream = ws::stream<beast::ssl_stream<beast::tcp_stream>>;

template <class Stream>
class Connection : public WebSocketTask, public std::enable_shared_from_this<Connection<Stream>> {
public:
    Connection(Request request, ParsedURL url)
        : request_(std::move(request)), url_(std::move(url)), strand_(asio::make_strand(network())),
          resolver_(strand_) {
        if constexpr (std::is_same_v<Stream, SecureStream>) {
            tls_ = std::make_shared<ssl::context>(ssl::context::tls_client);
            tls_->set_default_verify_paths();
            tls_->set_verify_mode(ssl::verify_peer);
            stream_.emplace(strand_, *tls_);
        } else {
            stream_.emplace(strand_);
        }
    }

    void resume() override {
        auto self = this->shared_from_this();
        asio::post(strand_, [self] {
            if (self->state_ != State::idle) return;
            self->state_ = State::connecting;
            self->resolve();
        });
    }

    void send(Message message, std::function<void(std::optional<std::string>)> done) override {
        auto self = this->shared_from_this();
        asio::post(strand_, [self, message = std::move(message), done = std::move(done)]() mutable {
            if (self->state_ == State::ended || self->closing_) {
                if (done) done(std::string("The connection is closed."));
                return;
            }
            self->outbox_.push_back({std::move(message), std::move(done)});
            self->write();
        });
    }

    void receive(std::function<void(std::variant<Message, Failure>)> done) override {
        auto self = this->shared_from_this();
        asio::post(strand_, [self, done = std::move(done)]() mutable {
            self->receivers_.push_back(std::move(done));
            self->deliver();
        });
    }

    void cancel(std::uint16_t closeCode, const std::string& reason) override {
        auto self = this->shared_from_this();
        asio::post(strand_, [self, closeCode, reason] {
            if (self->state_ == State::ended || self->closing_) return;
            if (self->state_ == State::open) {
                self->closing_ = true;
                self->closeFrame_ = ws::close_reason(static_cast<ws::close_code>(closeCode), reason);
                // Receivers learn of the end at once; the messages already
                // handed over go out, then the close frame follows them.
                self->failAll("cancelled");
                self->write();
                return;
            }
            self->resolver_.cancel();
            beast::error_code ignored;
            beast::get_lowest_layer(*self->stream_).socket().close(ignored);
            self->end("cancelled");
        });
    }

    std::optional<std::uint16_t> closeCode() override {
        std::lock_guard lock(closeMutex_);
        return closeCode_;
    }
    std::optional<std::string> closeReason() override {
        std::lock_guard lock(closeMutex_);
        return closeReason_;
    }

private:
    enum class State { idle, connecting, open, ended };

    std::chrono::steady_clock::duration timeout() const {
        const double seconds = request_.timeoutInterval > 0 && request_.timeoutInterval < 1e6 ? request_.timeoutInterval : 60;
        return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    }

    void resolve() {
        auto self = this->shared_from_this();
        resolver_.async_resolve(url_.host, url_.port,
                                asio::bind_executor(strand_, [self](beast::error_code ec, tcp::resolver::results_type results) {
                                    if (ec) return self->end(ec.message());
                                    self->connect(results);
                                }));
    }

    void connect(const tcp::resolver::results_type& results) {
        if (state_ != State::connecting) return;
        auto self = this->shared_from_this();
        auto& lowest = beast::get_lowest_layer(*stream_);
        lowest.expires_after(timeout());
        lowest.async_connect(results, asio::bind_executor(strand_, [self](beast::error_code ec, tcp::endpoint) {
                                 if (ec) return self->end(ec.message());
                                 self->secure();
                             }));
    }

    void secure() {
        if (state_ != State::connecting) return;
        if constexpr (std::is_same_v<Stream, SecureStream>) {
            auto self = this->shared_from_this();
            auto& tls = stream_->next_layer();
            if (!SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str())) return end("TLS setup failed");
            tls.set_verify_callback(ssl::host_name_verification(url_.host));
            tls.async_handshake(ssl::stream_base::client, asio::bind_executor(strand_, [self](beast::error_code ec) {
                                    if (ec) return self->end(ec.message());
                                    self->handshake();
                                }));
        } else {
            handshake();
        }
    }

    void handshake() {
        if (state_ != State::connecting) return;
        auto self = this->shared_from_this();
        beast::get_lowest_layer(*stream_).expires_never();
        ws::stream_base::timeout limits{};
        limits.handshake_timeout = timeout();
        limits.idle_timeout = ws::stream_base::none();
        limits.keep_alive_pings = false;
        stream_->set_option(limits);
        auto headers = request_.headers;
        stream_->set_option(ws::stream_base::decorator([headers](ws::request_type& req) {
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        std::string host = url_.host;
        if (host.find(':') != std::string::npos) host = "[" + host + "]";
        if (url_.port != (url_.secure ? "443" : "80")) host += ":" + url_.port;
        stream_->async_handshake(host, url_.target, asio::bind_executor(strand_, [self](beast::error_code ec) {
                                     if (ec) return self->end(ec.message());
                                     if (self->state_ != State::connecting) return;
                                     self->state_ = State::open;
                                     self->read();
                                     self->write();
                                 }));
    }

    void read() {
        auto self = this->shared_from_this();
        stream_->async_read(buffer_, asio::bind_executor(strand_, [self](beast::error_code ec, std::size_t) {
                                if (ec) {
                                    if (ec == ws::error::closed) {
                                        auto reason = self->stream_->reason();
                                        std::lock_guard lock(self->closeMutex_);
                                        self->closeCode_ = static_cast<std::uint16_t>(reason.code);
                                        self->closeReason_ = std::string(reason.reason.data(), reason.reason.size());
                                    }
                                    return self->end(ec.message());
                                }
                                Message m;
                                m.binary = !self->stream_->got_text();
                                m.data = beast::buffers_to_string(self->buffer_.data());
                                self->buffer_.consume(self->buffer_.size());
                                self->inbox_.push_back(std::move(m));
                                self->deliver();
                                self->read();
                            }));
    }

    void write() {
        if (state_ != State::open || writing_ || closeSent_) return;
        if (outbox_.empty()) {
            if (closing_) closeNow();
            return;
        }
        writing_ = true;
        auto self = this->shared_from_this();
        stream_->binary(outbox_.front().first.binary);
        stream_->async_write(asio::buffer(outbox_.front().first.data),
                             asio::bind_executor(strand_, [self](beast::error_code ec, std::size_t) {
                                 self->writing_ = false;
                                 auto done = std::move(self->outbox_.front().second);
                                 self->outbox_.pop_front();
                                 if (done) done(ec ? std::optional<std::string>(ec.message()) : std::nullopt);
                                 self->write();
                             }));
    }

    void closeNow() {
        closeSent_ = true;
        auto self = this->shared_from_this();
        stream_->async_close(closeFrame_, asio::bind_executor(strand_, [self](beast::error_code) { self->end("cancelled"); }));
    }

    void deliver() {
        while (!receivers_.empty() && !inbox_.empty()) {
            auto done = std::move(receivers_.front());
            receivers_.pop_front();
            auto m = std::move(inbox_.front());
            inbox_.pop_front();
            done(std::move(m));
        }
        if (failure_ && inbox_.empty()) failAll(failure_->description);
    }

    void failAll(const std::string& why) {
        if (!failure_) failure_ = Failure{why};
        inbox_.clear();
        auto waiting = std::move(receivers_);
        receivers_.clear();
        for (auto& r : waiting) r(*failure_);
    }

    void end(const std::string& why) {
        if (state_ == State::ended) return;
        state_ = State::ended;
        if (!failure_) failure_ = Failure{why};
        // A write under way reports through its own completion.
        std::deque<std::pair<Message, std::function<void(std::optional<std::string>)>>> unsent;
        while (outbox_.size() > (writing_ ? 1u : 0u)) {
            unsent.push_front(std::move(outbox_.back()));
            outbox_.pop_back();
        }
        for (auto& item : unsent)
            if (item.second) item.second(std::string("The connection is closed."));
        beast::error_code ignored;
        beast::get_lowest_layer(*stream_).socket().close(ignored);
        deliver();
    }

    Request request_;
    ParsedURL url_;
    Strand strand_;
    tcp::resolver resolver_;
    std::shared_ptr<ssl::context> tls_;
    std::optional<Stream> stream_;
    beast::flat_buffer buffer_;
    State state_ = State::idle;
    bool writing_ = false, closing_ = false, closeSent_ = false;
    ws::close_reason closeFrame_;
    std::deque<std::pair<Message, std::function<void(std::optional<std::string>)>>> outbox_;
    std::deque<Message> inbox_;
    std::deque<std::function<void(std::variant<Message, Failure>)>> receivers_;
    std::optional<Failure> failure_;
    std::mutex closeMutex_;
    std::optional<std::uint16_t> closeCode_;
    std::optional<std::string> closeReason_;
};

}  // namespace

std::shared_ptr<WebSocketTask> webSocketTask(const Request& request) {
    auto url = parseURL(request.url);
    if (!url) throw zov::Error("not a WebSocket URL");
    if (url->secure) return std::make_shared<Connection<SecureStream>>(request, *url);
    return std::make_shared<Connection<PlainStream>>(request, *url);
}

}  // namespace zov::platform::websocket
