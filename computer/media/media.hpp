#pragma once
// Recording and video edits as the router reaches them: one entry per media
// action. Not available in this build yet; each answers so.
#include "computer/core/params.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

struct Transcriber {
    static ComputerOutcome transcribe(const std::string& path);
};
struct VideoCutter {
    static ComputerOutcome keep(const std::string& path, const std::string& out,
                                const std::vector<std::vector<double>>& ranges);
};
struct AudioLevels {
    static ComputerOutcome measure(const std::string& path);
};
struct AudioDownmixer {
    static ComputerOutcome mono(const std::string& path, const std::string& out);
};
struct GifMaker {
    static ComputerOutcome make(const std::string& path, const std::string& out, double startMs);
    static ComputerOutcome make(const std::vector<std::string>& frames, const std::string& out);
};
struct CameraBaker {
    static ComputerOutcome bake(const std::string& path, const std::string& camera, const std::string& out,
                                double offsetMs, const std::vector<std::vector<double>>& places,
                                std::optional<double> corner);
};
struct EditBaker {
    static ComputerOutcome bake(const std::string& json);
};

}  // namespace zov::computer
