#pragma once
// The focused field as the overlay reads it (the host's answer first, then
// accessibility), as awaitables for the session's coroutines.
#include "computer/dictation/await_callback.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/overlay/overlay_controller.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zov::computer::dictation_detail {

// The field's text from `from` up to the caret.
inline asio::awaitable<std::optional<std::string>> fieldTextFrom(std::int64_t from) {
    return awaitCallback<std::optional<std::string>>(
        [from](Completion<std::optional<std::string>> done) { DictationOverlayController::text(from, std::move(done)); });
}

// The caret, and the units the keystroke queue had typed when it was read
// (the coroutine resumes later, when more may have been typed).
struct CaretRead {
    std::optional<std::int64_t> caret;
    std::int64_t typed = 0;
};

inline asio::awaitable<CaretRead> caretIndexNow() {
    return awaitCallback<CaretRead>([](Completion<CaretRead> done) {
        DictationOverlayController::caretIndex(
            [done = std::move(done)](std::optional<std::int64_t> caret) { done({caret, DictationInsert::unitsTyped()}); });
    });
}

}  // namespace zov::computer::dictation_detail
