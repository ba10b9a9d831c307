#pragma once
// zov-speech's request loop ("zov-speech dictate") as a child process:
// request lines of JSON go to its standard input, reply lines come back on
// its standard output. The speech stays on this machine.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace zov::computer {

class SpeechEngineClient {
public:
    // The zov-speech program in the folder of the running program, when
    // there is one.
    static std::optional<std::filesystem::path> besideThisProgram();

    explicit SpeechEngineClient(std::filesystem::path program) : program_(std::move(program)) {}

    // Starts the engine, sends the request and returns the first reply whose
    // "type" is `replyType` or "error". Throws zov::Error when the engine
    // cannot be started or ends without replying.
    nlohmann::json request(const nlohmann::json& request, const std::string& replyType) const;

private:
    std::filesystem::path program_;
};

}  // namespace zov::computer
