#pragma once
// The `dictate` command: JSON-lines requests on standard input, handled one at
// a time in arrival order by the dictation engine; replies and engine events
// on standard output, one whole line per write.
#include <string>
#include <string_view>
#include <vector>

#include "speech/cli/dictation_engine.hpp"
#include "speech/cli/dictation_output.hpp"

namespace zov::speech::cli {

// Standard Base64 (no characters outside the alphabet) of little-endian
// 32-bit floats; anything undecodable gives no samples, and a trailing
// remainder of one to three bytes is ignored.
std::vector<float> floatsFromBase64(std::string_view text);

// Handles request lines one after another against one engine.
class RequestLoop {
public:
    using Emitter = Engine::Emitter;
    explicit RequestLoop(DictationEngine& engine, Emitter emit = &cli::emit);

    // Parses and handles one input line, waiting for the engine; lines that
    // are not a JSON object with a text "op" are ignored.
    void handle(std::string_view line);

private:
    DictationEngine& engine_;
    Emitter emit_;
};

// Reads standard input on a thread of its own into an unbounded queue,
// handles the queue in order and exits with status 0 once the input has ended
// and every queued line was handled.
[[noreturn]] void runDictationServer();

}  // namespace zov::speech::cli
