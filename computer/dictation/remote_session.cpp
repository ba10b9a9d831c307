// The session's side of the remote speech stream: the microphone converted
// to the socket's audio, audio held while no socket is ready, the read loop
// over the service's transcripts, and reconnection while the user speaks.
#include "computer/core/dictation_log.hpp"
#include "computer/core/main_clock.hpp"
#include "computer/core/main_thread.hpp"
#include "computer/dictation/system_dictation.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "platform/audio_capture/audio_capture.hpp"
#include "platform/base/error.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

namespace ws = platform::websocket;

std::optional<std::string> SystemDictation::encode(const platform::audio_capture::Buffer& buffer,
                                                   MicrophoneConverter& converter) {
    auto samples = converter.convert(buffer);
    if (samples.empty()) return std::nullopt;
    std::string bytes(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        double v = static_cast<double>(samples[i]) * 32768.0;
        v = std::isfinite(v) ? std::clamp(v, -32768.0, 32767.0) : 0.0;
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(v)));
        bytes[2 * i] = static_cast<char>(s & 0xff);
        bytes[2 * i + 1] = static_cast<char>(s >> 8);
    }
    return bytes;
}

void SystemDictation::openRemoteMicrophone() {
    openMicrophone(16000, [](const platform::audio_capture::Buffer& b, MicrophoneConverter& converter) {
        const double level = loudness(b);
        auto measured = bands(b);
        auto bytes = encode(b, converter);
        // Nothing to send: the buffer's level goes too.
        if (!bytes) return std::function<void(SystemDictation&)>();
        return std::function<void(SystemDictation&)>([bytes = std::move(*bytes), level, measured](SystemDictation& self) mutable {
            self.received(std::move(bytes), level, std::move(measured));
        });
    });
}

void SystemDictation::startCapture() {
    openRemoteMicrophone();
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    reopenMicrophone_ = [weak] {
        if (auto self = weak.lock()) self->openRemoteMicrophone();
    };
}

void SystemDictation::received(std::string bytes, double level, std::vector<double> bands) {
    if (holding_) {
        hold(bytes);
        return;
    }
    if (!listening_) return;
    if (upstreamReady_ && upstream_) {
        upstream_->send({true, std::move(bytes)});
    } else {
        pendingBytes_ += bytes.size();
        pending_.push_back(std::move(bytes));
        if (pendingBytes_ > pendingLimit) {
            stopAndDeliver("speech stream unreachable for three minutes; delivering what we have",
                           "The speech service could not be reached. What was heard so far is kept.");
            return;
        }
    }
    levelArrived(level, std::move(bands));
}

void SystemDictation::stopAndDeliver(const std::string& logLine, const std::string& body) {
    DictationLog::write(logLine);
    notify("Dictation stopped", body);
    finishing_ = true;
    finishedAt_ = MainClock::shared()->now();  // what the user does from now on keeps the raw text
    setListening(false);
    stopCapture();
    if (overlay_) overlay_->setPhase(DictationPhase::tidying);
    commitCurrent();
    deliver();
}

asio::awaitable<bool> SystemDictation::beginRemote() {
    try {
        startCapture();
    } catch (const std::exception& e) {
        DictationLog::write(std::string("microphone for Claude speech failed (") + e.what() + "); trying on-device");
        co_return false;
    }
    setListening(true);
    honourStopWhenStarted();
    if (overlay_) overlay_->show(DictationPhase::listening);
    auto opening = runner.openSpeechSocket();
    auto result = co_await std::move(opening);
    if (auto* failure = std::get_if<DictationRunner::DictationFailure>(&result)) {
        if (!listening_) co_return true;
        DictationLog::write("Claude speech unavailable (" + failure->message + "); using on-device");
        // Said after "listening" showed: the fallback hears it first, and the
        // capture runs on into its hands.
        reopenMicrophone_ = nullptr;
        holdForFallback();
        setListening(false);
        co_return false;
    }
    auto socket = std::get<DictationRunner::Socket>(std::move(result));
    if (!listening_) {
        socket->cancel(ws::goingAway);
        co_return true;
    }
    adopt(socket);
    DictationLog::write(std::string("started — Claude, style ") + DictationContext::name(style_));
    co_return true;
}

void SystemDictation::adopt(DictationRunner::Socket socket) {
    upstream_ = socket;
    upstreamReady_ = true;
    for (auto& chunk : pending_) socket->send({true, std::move(chunk)});
    pending_.clear();
    pendingBytes_ = 0;
    read(socket);
}

void SystemDictation::closeUpstream() {
    upstreamReader_ = 0;
    if (upstream_) upstream_->cancel(ws::goingAway);
    upstream_.reset();
    upstreamReady_ = false;
}

void SystemDictation::read(DictationRunner::Socket socket) {
    static std::uint64_t readers = 0;
    upstreamReader_ = ++readers;  // the previous loop, if any, stops acting
    readNext(std::move(socket), upstreamReader_);
}

void SystemDictation::readNext(DictationRunner::Socket socket, std::uint64_t reader) {
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    socket->receive([weak, socket, reader](std::variant<ws::Message, ws::Failure> got) {
        onMainThread([weak, socket, reader, got = std::move(got)] {
            auto self = weak.lock();
            if (!self || self->upstreamReader_ != reader) return;
            if (std::holds_alternative<ws::Failure>(got)) {
                if (self->listening_ && !self->finishing_) self->reconnect(DictationRunner::dropReason(*socket));
                else if (self->finishing_) self->deliver();
                return;
            }
            const auto& message = std::get<ws::Message>(got);
            if (!message.binary) self->speechMessage(message.data);
            if (self->upstreamReader_ == reader) self->readNext(socket, reader);
        });
    });
}

void SystemDictation::speechMessage(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) return;
    const std::string type = j["type"].get<std::string>();
    if (type == "TranscriptText" || type == "TranscriptInterim") {
        if (!j.contains("data") || !j["data"].is_string()) return;
        current_ = j["data"].get<std::string>();
        stream(current_);
    } else if (type == "TranscriptEndpoint") {
        commitCurrent();
        if (finishing_) deliver();
    } else if (type == "TranscriptError" || type == "error") {
        std::string message = "transcription failed";
        if (j.contains("description") && j["description"].is_string()) message = j["description"].get<std::string>();
        else if (j.contains("message") && j["message"].is_string()) message = j["message"].get<std::string>();
        if (listening_ && !finishing_) {
            reconnect(message);
        } else {
            notify("Dictation stopped", message);
            teardown(true);
            if (overlay_) overlay_->hide();
        }
    }
}

void SystemDictation::reconnect(const std::string& reason) {
    if (!listening_ || finishing_) return;
    commitCurrent();  // what was heard stays
    closeUpstream();
    DictationLog::write("speech stream ended (" + reason + "); reconnecting, still listening");
    std::weak_ptr<SystemDictation> weak = weak_from_this();
    DictationInsert::spawn([weak]() -> asio::awaitable<void> {
        double delay = 0;
        for (;;) {
            std::optional<DictationRunner> runner;
            {
                auto self = weak.lock();
                if (!self || !self->listening_ || self->finishing_) co_return;
                runner = self->runner;
            }
            auto opening = runner->openSpeechSocket();
            auto result = co_await std::move(opening);
            auto self = weak.lock();
            if (auto* failure = std::get_if<DictationRunner::DictationFailure>(&result)) {
                DictationLog::write("reconnect failed (" + failure->message + "); trying again");
                if (!self) co_return;
                delay = std::min(std::max(2 * delay, 0.5), 5.0);
                if (!self->listening_ || self->finishing_) co_return;
                self.reset();
                co_await DictationInsert::sleep(delay);
                continue;
            }
            auto socket = std::get<DictationRunner::Socket>(std::move(result));
            if (!self || !self->listening_ || self->finishing_) {
                socket->cancel(ws::goingAway);
                co_return;
            }
            self->adopt(socket);
            DictationLog::write("speech stream reconnected");
            co_return;
        }
    });
}

}  // namespace zov::computer
