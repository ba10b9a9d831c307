#pragma once
// The remote speech service: one WebSocket per dictation, the microphone
// streamed up as 16-bit PCM at 16 kHz mono, JSON transcripts read down.
// The runner makes the socket (URL, query items, headers, the host's bearer
// token); the session's side of the stream lives with the session.
#include "platform/base/asio.hpp"
#include "platform/websocket/websocket.hpp"

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zov::computer {

class DictationRunner {
public:
    struct DictationFailure {
        std::string message;
    };
    using Socket = std::shared_ptr<platform::websocket::WebSocketTask>;

    // Every session tries the remote socket first.
    static constexpr bool hasSpeechSocket = true;
    static constexpr const char* path = "/api/ws/speech_to_text/voice_stream";
    // Where the service lives: the environment variable ZOV_SPEECH_SOCKET_URL
    // ("wss://host[:port]"; "ws://" only for a local test service), else this.
    static constexpr const char* defaultBase = "wss://api.anthropic.com";
    static constexpr double timeoutInterval = 60;
    static const std::vector<std::pair<std::string, std::string>>& params();

    DictationRunner();
    std::string base;

    // A started socket, or why there is none. The connection is not awaited:
    // a socket that cannot connect fails its first receive.
    asio::awaitable<std::variant<Socket, DictationFailure>> openSpeechSocket();
    // The socket's request for a token (never logged).
    platform::websocket::Request request(const std::string& token) const;
    // The server's close reason when it gave one as UTF-8 text, else "The connection closed.".
    static std::string dropReason(platform::websocket::WebSocketTask& socket);
};

}  // namespace zov::computer
