#include "speech/cli/dictation_server.hpp"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/dispatch/channel.hpp"
#include "speech/cli/fail.hpp"

namespace zov::speech::cli {

std::vector<float> floatsFromBase64(std::string_view text) {
    const auto bytes = base64Decode(text);
    if (!bytes || bytes->size() < 4) return {};
    std::vector<float> out(bytes->size() / 4);
    static_assert(sizeof(float) == 4);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), bytes->data(), out.size() * 4);
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint32_t v = 0;
            for (int k = 3; k >= 0; --k) v = v << 8 | static_cast<unsigned char>((*bytes)[i * 4 + static_cast<std::size_t>(k)]);
            std::memcpy(&out[i], &v, 4);
        }
    }
    return out;
}

RequestLoop::RequestLoop(DictationEngine& engine, Emitter emit) : engine_(engine), emit_(std::move(emit)) {}

namespace {

std::vector<std::string> vocabularyOf(const JSONObject& request) {
    auto it = request.find("vocabulary");
    if (it == request.end() || !it->is_array()) return {};
    std::vector<std::string> out;
    for (const auto& v : *it) {
        if (!v.is_string()) return {};
        out.push_back(v.get<std::string>());
    }
    return out;
}

std::string textOf(const JSONObject& request, const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

JSONObject simple(const char* type) {
    JSONObject o = JSONObject::object();
    o["type"] = type;
    return o;
}

}  // namespace

void RequestLoop::handle(std::string_view lineText) {
    // Too deep a line is malformed: its value would be copied recursively.
    if (!jsonNestingWithin(lineText)) return;
    JSONObject request = JSONObject::parse(lineText.begin(), lineText.end(), nullptr, false);
    // A number beyond double range (say an id of 1e400) is read as null, so
    // the host still gets its answer.
    if (request.is_discarded()) request = JSONObject::parse(nullOverflowingNumbers(lineText), nullptr, false);
    if (request.is_discarded() || !request.is_object()) return;
    auto opIt = request.find("op");
    if (opIt == request.end() || !opIt->is_string()) return;
    const std::string op = opIt->get<std::string>();
    const std::vector<std::string> vocabulary = vocabularyOf(request);
    static const char* const operations[] = {"prepare",    "start",      "audio",   "finish",
                                             "cancel",     "paragraphs", "transcribe", "simulate"};
    if (std::find(std::begin(operations), std::end(operations), op) == std::end(operations)) {
        JSONObject error = simple("error");
        error["message"] = "unknown op " + op;
        emit_(error);
        return;
    }
    try {
        if (op == "prepare") {
            engine_.prepare();
            emit_(simple("ready"));
        } else if (op == "start") {
            engine_.start(vocabulary);
            emit_(simple("ready"));
        } else if (op == "audio") {
            engine_.feed(floatsFromBase64(textOf(request, "pcm")));
        } else if (op == "finish") {
            engine_.finish();
            emit_(simple("done"));
        } else if (op == "cancel") {
            engine_.cancel();
        } else if (op == "paragraphs") {
            JSONObject reply = engine_.paragraphs(textOf(request, "path"));
            if (auto id = request.find("id"); id != request.end()) reply["id"] = *id;
            else reply.erase("id");
            emit_(reply);
        } else if (op == "transcribe") {
            emit_(engine_.transcribeFile(textOf(request, "path"), vocabulary));
        } else {
            emit_(engine_.simulate(textOf(request, "path"), vocabulary));
        }
    } catch (const std::exception& e) {
        JSONObject error = simple("error");
        error["message"] = e.what();
        auto id = request.find("id");
        error["id"] = id != request.end() ? *id : JSONObject(nullptr);
        emit_(error);
    }
}

void runDictationServer() {
    auto queue = std::make_shared<platform::dispatch::Channel<std::string>>();
    Engine engine;
    std::thread([queue] {
        std::string pending;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::size_t start = 0;
            for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
                if (buffer[i] != '\n') continue;
                pending.append(buffer + start, i - start);
                queue->send(std::move(pending));
                pending.clear();
                start = i + 1;
            }
            pending.append(buffer + start, static_cast<std::size_t>(n) - start);
        }
        if (!pending.empty()) queue->send(std::move(pending));
        queue->finish();
    }).detach();
    RequestLoop loop(engine);
    while (auto lineText = queue->receive()) loop.handle(*lineText);
    exitProcess(0);
}

}  // namespace zov::speech::cli
