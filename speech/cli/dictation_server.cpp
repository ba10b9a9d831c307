#include "speech/cli/dictation_server.hpp"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <optional>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/dispatch/channel.hpp"
#include "speech/cli/fail.hpp"

namespace zov::speech::cli {

namespace {

// Base64 alphabet values; 0xFF for every other byte, '=' included.
constexpr std::array<unsigned char, 256> kBase64Values = [] {
    std::array<unsigned char, 256> t{};
    t.fill(0xFF);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char v = 0; v < 64; ++v) t[static_cast<unsigned char>(alphabet[v])] = v;
    return t;
}();

}  // namespace

// Decodes whole quads straight into the sample buffer; only the last quad,
// which may carry padding, and bytes past the last whole sample go through a
// small scratch block.
std::vector<float> floatsFromBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return {};
    const std::size_t n = text.size();
    const std::size_t pad = text[n - 1] != '=' ? 0 : text[n - 2] != '=' ? 1 : 2;
    const std::size_t bytes = n / 4 * 3 - pad;
    if (bytes < 4) return {};
    static_assert(sizeof(float) == 4);
    std::vector<float> out(bytes / 4);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t keep = out.size() * 4;
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t quads = n / 4;
    unsigned bad = 0;
    std::size_t q = 0;
    for (; q + 1 < quads && 3 * q + 3 <= keep; ++q) {
        const unsigned a = kBase64Values[src[4 * q]], b = kBase64Values[src[4 * q + 1]],
                       c = kBase64Values[src[4 * q + 2]], d = kBase64Values[src[4 * q + 3]];
        bad |= a | b | c | d;
        const unsigned w = a << 18 | b << 12 | c << 6 | d;
        dst[3 * q] = static_cast<unsigned char>(w >> 16);
        dst[3 * q + 1] = static_cast<unsigned char>(w >> 8);
        dst[3 * q + 2] = static_cast<unsigned char>(w);
    }
    for (; q < quads; ++q) {
        const bool last = q + 1 == quads;
        unsigned v[4];
        for (int k = 0; k < 4; ++k) {
            const bool padding = last && k >= 4 - static_cast<int>(pad);
            v[k] = padding ? 0 : kBase64Values[src[4 * q + static_cast<std::size_t>(k)]];
            bad |= v[k];
        }
        const unsigned w = v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3];
        const unsigned char block[3] = {static_cast<unsigned char>(w >> 16), static_cast<unsigned char>(w >> 8),
                                        static_cast<unsigned char>(w)};
        for (std::size_t k = 0; k < 3 && 3 * q + k < keep; ++k) dst[3 * q + k] = block[k];
    }
    if (bad & 0xC0) return {};
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < keep; i += 4) {
            std::swap(dst[i], dst[i + 3]);
            std::swap(dst[i + 1], dst[i + 2]);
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

// The fields of an "audio" line that is a flat object of plain text values
// (ASCII, no escapes), read where they stand in the line. Any other line
// gives nullopt and goes through the full parser, which reads such a line
// the same way.
struct AudioLine {
    std::string_view pcm;
    std::optional<std::string_view> id;
};

std::optional<AudioLine> plainAudioLine(std::string_view s) {
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    };
    auto text = [&](std::string_view& out) {
        if (i >= s.size() || s[i] != '"') return false;
        const std::size_t start = ++i;
        const void* quote = std::memchr(s.data() + start, '"', s.size() - start);
        if (!quote) return false;
        const auto end = static_cast<std::size_t>(static_cast<const char*>(quote) - s.data());
        unsigned char unusual = 0;
        for (std::size_t k = start; k < end; ++k) {
            const auto c = static_cast<unsigned char>(s[k]);
            unusual |= static_cast<unsigned char>((c < 0x20) | (c >= 0x80) | (c == '\\'));
        }
        if (unusual) return false;
        out = s.substr(start, end - start);
        i = end + 1;
        return true;
    };
    skipSpace();
    if (i >= s.size() || s[i] != '{') return std::nullopt;
    ++i;
    std::optional<std::string_view> op, pcm, id;
    for (;;) {
        std::string_view key, value;
        skipSpace();
        if (!text(key)) return std::nullopt;
        skipSpace();
        if (i >= s.size() || s[i] != ':') return std::nullopt;
        ++i;
        skipSpace();
        if (!text(value)) return std::nullopt;
        for (auto* field : {&op, &pcm, &id}) {
            const char* name = field == &op ? "op" : field == &pcm ? "pcm" : "id";
            if (key != name) continue;
            if (*field) return std::nullopt;  // a repeated key: left to the full parser
            *field = value;
        }
        skipSpace();
        if (i < s.size() && s[i] == ',') {
            ++i;
            continue;
        }
        if (i >= s.size() || s[i] != '}') return std::nullopt;
        ++i;
        break;
    }
    skipSpace();
    if (i != s.size() || op != "audio") return std::nullopt;
    return AudioLine{pcm.value_or(std::string_view{}), id};
}

JSONObject simple(const char* type) {
    JSONObject o = JSONObject::object();
    o["type"] = type;
    return o;
}

}  // namespace

void RequestLoop::handle(std::string_view lineText) {
    // "audio" lines come many times a second: read them without building a
    // JSON value or copying the samples' text.
    if (const auto audio = plainAudioLine(lineText)) {
        try {
            engine_.feed(floatsFromBase64(audio->pcm));
        } catch (const std::exception& e) {
            JSONObject error = simple("error");
            error["message"] = e.what();
            error["id"] = audio->id ? JSONObject(std::string(*audio->id)) : JSONObject(nullptr);
            emit_(error);
        }
        return;
    }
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
