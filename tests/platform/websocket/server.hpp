#pragma once
// A WebSocket server on 127.0.0.1 for tests: accepts connections (plain, or
// TLS with a certificate the test made), records each one's request line and
// headers and every message it receives, and lets the test send messages,
// close with a code and reason, drop the connection, or refuse handshakes.
// Its own thread runs the network; the test waits for what it expects with
// waitFor() (woken by each event, never by elapsed time alone).
#include "platform/base/asio.hpp"

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zov::websocket_test {

namespace beast = boost::beast;
namespace bws = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct Received {
    bool binary = false;
    std::string data;
};

// What the server knows of one connection (guarded by the server's mutex).
struct Peer {
    std::string target;
    std::map<std::string, std::string> headers;
    std::vector<Received> messages;
    bool open = false, ended = false;
    std::optional<std::uint16_t> closeCode;  // the client's close frame
};

class TestServer {
public:
    // `certificate` and `key`: PEM files for a TLS server; empty for plain.
    explicit TestServer(std::string certificate = "", std::string key = "")
        : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        if (!certificate.empty()) {
            tls_ = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
            tls_->use_certificate_chain_file(certificate);
            tls_->use_private_key_file(key, asio::ssl::context::pem);
        }
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~TestServer() {
        asio::post(io_, [this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
            for (auto& c : connections_) c->abort();
        });
        io_.stop();
        thread_.join();
    }

    int port() const { return acceptor_.local_endpoint().port(); }
    std::string url(const std::string& rest = "") const {
        return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) + rest;
    }
    // Handshakes are answered (true, the default) or left hanging.
    void answerHandshakes(bool on) {
        std::lock_guard lock(mutex_);
        answer_ = on;
    }

    // Waits until `ready` holds (checked at every event); false when it still
    // does not after `limit` (a guard against a hung test, not a timing margin).
    bool waitFor(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, ready);
    }
    // Connections that reached the server, in order (copies).
    std::vector<Peer> peers() {
        std::lock_guard lock(mutex_);
        return peers_;
    }
    // Unlocked forms for waitFor() predicates.
    const std::vector<Peer>& peersLocked() const { return peers_; }

    void sendText(std::size_t peer, std::string text) { post(peer, [text](Connection& c) { c.write(false, text); }); }
    void sendBinary(std::size_t peer, std::string bytes) { post(peer, [bytes](Connection& c) { c.write(true, bytes); }); }
    void close(std::size_t peer, std::uint16_t code, std::string reason = "") {
        post(peer, [code, reason](Connection& c) { c.close(code, reason); });
    }
    // Ends the TCP connection without a close frame.
    void drop(std::size_t peer) { post(peer, [](Connection& c) { c.abort(); }); }
    // From now on a text message equal to `text` is answered at once, on the
    // server's thread, by `act` (which may send, close or drop).
    void whenText(const std::string& text, std::function<void(TestServer&, std::size_t peer)> act) {
        std::lock_guard lock(mutex_);
        triggers_[text] = std::move(act);
    }

private:
    struct Connection : std::enable_shared_from_this<Connection> {
        Connection(TestServer& server, tcp::socket socket, std::size_t index)
            : server(server), index(index), plain(std::move(socket)) {}
        TestServer& server;
        std::size_t index;
        tcp::socket plain;
        std::optional<bws::stream<tcp::socket>> ws;
        std::optional<bws::stream<asio::ssl::stream<tcp::socket>>> wss;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        std::deque<std::pair<bool, std::string>> outbox;
        bool writing = false;

        template <class F>
        void with(F f) {
            if (ws) f(*ws);
            else if (wss) f(*wss);
        }
        void start() {
            auto self = shared_from_this();
            if (server.tls_) {
                wss.emplace(std::move(plain), *server.tls_);
                wss->next_layer().async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
                    if (ec) return self->finish();
                    self->readRequest();
                });
            } else {
                ws.emplace(std::move(plain));
                readRequest();
            }
        }
        void readRequest() {
            auto self = shared_from_this();
            with([&](auto& s) {
                http::async_read(s.next_layer(), buffer, request, [self](beast::error_code ec, std::size_t) {
                    if (ec) return self->finish();
                    {
                        std::lock_guard lock(self->server.mutex_);
                        auto& peer = self->server.peers_[self->index];
                        peer.target = std::string(self->request.target());
                        for (auto& field : self->request)
                            peer.headers[std::string(field.name_string())] = std::string(field.value());
                        if (!self->server.answer_) {
                            self->server.changed_.notify_all();
                            return;  // left hanging
                        }
                    }
                    self->server.changed_.notify_all();
                    self->accept();
                });
            });
        }
        void accept() {
            auto self = shared_from_this();
            with([&](auto& s) {
                s.async_accept(request, [self](beast::error_code ec) {
                    if (ec) return self->finish();
                    self->server.update(self->index, [](Peer& p) { p.open = true; });
                    self->read();
                    self->flush();
                });
            });
        }
        void read() {
            auto self = shared_from_this();
            with([&](auto& s) {
                s.async_read(buffer, [self, &s](beast::error_code ec, std::size_t) {
                    if (ec) {
                        if (ec == bws::error::closed) {
                            const auto code = static_cast<std::uint16_t>(s.reason().code);
                            self->server.update(self->index, [code](Peer& p) { p.closeCode = code; });
                        }
                        return self->finish();
                    }
                    Received r{!s.got_text(), beast::buffers_to_string(self->buffer.data())};
                    self->buffer.consume(self->buffer.size());
                    self->server.update(self->index, [&](Peer& p) { p.messages.push_back(r); });
                    if (!r.binary) self->server.textArrived(self->index, r.data);
                    self->read();
                });
            });
        }
        void write(bool binary, std::string data) {
            outbox.emplace_back(binary, std::move(data));
            flush();
        }
        void flush() {
            if (writing || outbox.empty()) return;
            bool open = false;
            {
                std::lock_guard lock(server.mutex_);
                open = server.peers_[index].open && !server.peers_[index].ended;
            }
            if (!open) return;
            writing = true;
            auto self = shared_from_this();
            with([&](auto& s) {
                s.binary(outbox.front().first);
                s.async_write(asio::buffer(outbox.front().second), [self](beast::error_code, std::size_t) {
                    self->writing = false;
                    self->outbox.pop_front();
                    self->flush();
                });
            });
        }
        void close(std::uint16_t code, const std::string& reason) {
            auto self = shared_from_this();
            with([&](auto& s) { s.async_close(bws::close_reason(static_cast<bws::close_code>(code), reason), [self](beast::error_code) {}); });
        }
        void abort() {
            beast::error_code ignored;
            if (ws) ws->next_layer().close(ignored);
            else if (wss) wss->next_layer().next_layer().close(ignored);
            else plain.close(ignored);
            finish();
        }
        void finish() {
            server.update(index, [](Peer& p) { p.ended = true; });
        }
    };

    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec) return;
            std::size_t index;
            {
                std::lock_guard lock(mutex_);
                index = peers_.size();
                peers_.emplace_back();
            }
            auto c = std::make_shared<Connection>(*this, std::move(socket), index);
            connections_.push_back(c);
            c->start();
            accept();
        });
    }
    void post(std::size_t peer, std::function<void(Connection&)> f) {
        asio::post(io_, [this, peer, f] {
            if (peer < connections_.size()) f(*connections_[peer]);
        });
    }
    void textArrived(std::size_t peer, const std::string& text) {
        std::function<void(TestServer&, std::size_t)> act;
        {
            std::lock_guard lock(mutex_);
            if (auto it = triggers_.find(text); it != triggers_.end()) act = it->second;
        }
        if (act) act(*this, peer);
    }
    void update(std::size_t peer, const std::function<void(Peer&)>& f) {
        {
            std::lock_guard lock(mutex_);
            f(peers_[peer]);
        }
        changed_.notify_all();
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::shared_ptr<asio::ssl::context> tls_;
    std::vector<std::shared_ptr<Connection>> connections_;  // network thread only
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Peer> peers_;
    bool answer_ = true;
    std::map<std::string, std::function<void(TestServer&, std::size_t)>> triggers_;
    std::thread thread_;
};

}  // namespace zov::websocket_test
