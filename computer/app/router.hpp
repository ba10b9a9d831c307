#pragma once
// zov-computer's front door: request lines in, one reply line per accepted
// request out, each action handed to its handler on the thread it runs on.
#include "computer/core/params.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zov::computer {

struct Request {
    nlohmann::json id;
    std::string action;
    std::optional<ComputerParams> params;
};

// Absent for a line that is not a JSON object with "id" and a text "action".
std::optional<Request> parseRequest(std::string_view line);

// Writes the reply line of a request.
void reply(const nlohmann::json& id, const ComputerOutcome& outcome);
void replyFixed(const nlohmann::json& id);

// Routes one request as the input reader does (main queue, reader thread, or a
// general task of its own) and returns without waiting for general tasks.
void dispatch(Request request);

// The general router, run inside a general task; blocks until the handler is done.
ComputerOutcome routeGeneral(const std::string& action, const std::optional<ComputerParams>& params);

// Installs the host-page providers (done by "system_dictation_start").
void installHostPageProviders();

// Reads standard input on its own thread until it ends, then drains and exits
// the process with status 0. The main queue must be run by the caller.
void startInputReader();

// Runs zov-computer: reader thread, then the main queue on this thread. Never returns.
[[noreturn]] void runComputer();

}  // namespace zov::computer
