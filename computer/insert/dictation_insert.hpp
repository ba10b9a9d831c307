#pragma once
// Dictated text insertion as the router reaches it: the host page's sink.
#include <nlohmann/json.hpp>

#include <functional>

namespace zov::computer {

struct DictationInsert {
    // Offered the insertion's edits while the host's page has the focus; answers
    // (on the main queue) whether the page took the edit. Empty until
    // "system_dictation_start" stores one.
    using PageSink = std::function<void(const nlohmann::json& payload, std::function<void(bool)> done)>;
    static PageSink pageSink;
};

}  // namespace zov::computer
