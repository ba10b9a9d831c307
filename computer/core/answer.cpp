#include "computer/core/answer.hpp"

#include "platform/dispatch/callback_slot.hpp"
#include "platform/dispatch/in_flight.hpp"
#include "platform/dispatch/queues.hpp"

#include <unistd.h>

#include <cerrno>
#include <future>
#include <memory>

namespace zov::computer {

namespace {

using platform::dispatch::SerialQueue;

SerialQueue& answersQueue() {
    static SerialQueue* queue = new SerialQueue("answers");  // lives for the whole process
    return *queue;
}

platform::dispatch::CallbackSlot<void(const std::string&)>& sinkSlot() {
    static auto* slot = new platform::dispatch::CallbackSlot<void(const std::string&)>();
    return *slot;
}

void writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // a closed output is not ours to handle
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void answer(const nlohmann::json& dictionary) {
    std::string line;
    try {
        line = dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return;
    }
    // In flight until written or taken by the sink.
    answersQueue().async([line = std::move(line), flight = platform::dispatch::InFlight::make()] {
        if (!sinkSlot().call(line)) {
            std::string bytes = line + "\n";
            writeAll(bytes.data(), bytes.size());
        }
        flight->release();
    });
}

void setAnswerSink(std::function<void(const std::string&)> sink) {
    sinkSlot().set(std::move(sink));
}

bool drainAnswers(std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    answersQueue().async([done] { done->set_value(); });
    return future.wait_for(timeout) == std::future_status::ready;
}

}  // namespace zov::computer
