#include "computer/media/media.hpp"

#include <filesystem>

namespace zov::computer {

namespace {
ComputerOutcome unavailable() {
    return ComputerOutcome::failure("Recording and video edits aren't available on this computer yet.");
}
}  // namespace

ComputerOutcome Transcriber::transcribe(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return ComputerOutcome::failure("The recording's file is missing.");
    return unavailable();
}
ComputerOutcome GifMaker::make(const std::string&, const std::string&, double) { return unavailable(); }
ComputerOutcome GifMaker::make(const std::vector<std::string>& frames, const std::string&) {
    if (frames.empty()) return ComputerOutcome::failure("No frames to make a GIF from.");
    return unavailable();
}
ComputerOutcome CameraBaker::bake(const std::string&, const std::string&, const std::string&, double,
                                  const std::vector<std::vector<double>>&, std::optional<double>) {
    return unavailable();
}
ComputerOutcome EditBaker::bake(const std::string& json) {
    if (!nlohmann::json::accept(json)) return ComputerOutcome::failure("The edit couldn't be read.");
    return unavailable();
}

}  // namespace zov::computer
