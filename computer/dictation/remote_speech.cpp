#include "computer/dictation/remote_speech.hpp"

#include "computer/dictation/zov_dictation.hpp"
#include "platform/text/text.hpp"

#include <cstdlib>

namespace zov::computer {

const std::vector<std::pair<std::string, std::string>>& DictationRunner::params() {
    static const std::vector<std::pair<std::string, std::string>> items = {
        {"encoding", "linear16"},     {"sample_rate", "16000"},         {"channels", "1"},
        {"endpointing_ms", "300"},    {"utterance_end_ms", "1000"},     {"language", "en"},
        {"use_conversation_engine", "true"}, {"stt_provider", "deepgram-nova3"},
    };
    return items;
}

DictationRunner::DictationRunner() {
    const char* configured = std::getenv("ZOV_SPEECH_SOCKET_URL");
    base = configured && *configured ? configured : defaultBase;
}

platform::websocket::Request DictationRunner::request(const std::string& token) const {
    std::string url = base;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += path;
    char sep = '?';
    for (const auto& [name, value] : params()) {
        url += sep + name + "=" + value;
        sep = '&';
    }
    return {url,
            {{"Authorization", "Bearer " + token}, {"x-app", "cli"}, {"anthropic-client-platform", "darwin"}},
            timeoutInterval};
}

asio::awaitable<std::variant<DictationRunner::Socket, DictationRunner::DictationFailure>>
DictationRunner::openSpeechSocket() {
    auto asking = ZovDictation::claudeToken();
    std::optional<std::string> token = co_await std::move(asking);
    if (!token || token->empty()) co_return DictationFailure{"Claude isn't signed in on this Mac."};
    Socket socket;
    try {
        socket = platform::websocket::webSocketTask(request(*token));
    } catch (const std::exception&) {
        co_return DictationFailure{"The speech service address is not usable."};
    }
    socket->resume();
    co_return socket;
}

std::string DictationRunner::dropReason(platform::websocket::WebSocketTask& socket) {
    auto reason = socket.closeReason();
    if (reason && !reason->empty() && text::isValidUtf8(*reason)) return *reason;
    return "The connection closed.";
}

}  // namespace zov::computer
