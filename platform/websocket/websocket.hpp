#pragma once
// A WebSocket client connection: made from a request (a "ws" or "wss" URL,
// extra headers, a time-out for the opening handshake), started with
// resume(), then messages sent and received until either side closes it.
// Like a task of the platform's URL session: sends made before the
// connection is up wait for it, and a connection that cannot be made shows
// itself as a failing receive. Secure connections verify the server's
// certificate and name against the system's trusted authorities (OpenSSL's
// defaults, so SSL_CERT_FILE and SSL_CERT_DIR are honoured).
//
// Every callback runs on the connection's own network thread; callers move
// to their own queue themselves. Safe to use from any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zov::platform::websocket {

struct Request {
    std::string url;  // ws://host[:port]/path?query or wss://...
    std::vector<std::pair<std::string, std::string>> headers;
    double timeoutInterval = 60;  // seconds for connecting and the handshake
};

struct Message {
    bool binary = false;
    std::string data;
    bool operator==(const Message&) const = default;
};

// Why a receive failed: the connection could not be made, broke, or closed.
struct Failure {
    std::string description;
};

enum CloseCode : std::uint16_t { normalClosure = 1000, goingAway = 1001 };

class WebSocketTask {
public:
    virtual ~WebSocketTask() = default;
    // Starts connecting (once; later calls do nothing).
    virtual void resume() = 0;
    // Queues a message; `done` gets an error text or none once it was written
    // (or could not be). Sends after the end fail at once.
    virtual void send(Message message, std::function<void(std::optional<std::string>)> done = {}) = 0;
    // The next message from the server, or the failure that ended the
    // connection (every later receive fails the same way). Receives queue up.
    virtual void receive(std::function<void(std::variant<Message, Failure>)> done) = 0;
    // Closes with the code (and reason) when connected; an unopened
    // connection is simply abandoned. Pending receives fail.
    virtual void cancel(std::uint16_t closeCode, const std::string& reason = "") = 0;
    // The close frame the server sent, once it did.
    virtual std::optional<std::uint16_t> closeCode() = 0;
    virtual std::optional<std::string> closeReason() = 0;
};

// A task for the request, not yet started. Throws zov::Error for a URL that
// is not "ws" or "wss" with a host.
std::shared_ptr<WebSocketTask> webSocketTask(const Request& request);

struct ParsedURL {
    bool secure = false;
    std::string host;
    std::string port;    // the default port of the scheme when the URL names none
    std::string target;  // path and query, "/" at least
};
// Absent for anything but ws:// or wss:// with a host.
std::optional<ParsedURL> parseURL(const std::string& url);

}  // namespace zov::platform::websocket
