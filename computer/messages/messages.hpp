#pragma once
// The Messages tools as the router reaches them. Reading and sending are not
// available in this build yet: known tools answer so, unknown ones get their
// own error.
#include "computer/core/params.hpp"

#include <optional>
#include <string>

namespace zov::computer {

struct Messages {
    // `name` is the action less "messages_". Never throws.
    static ComputerOutcome run(const std::string& name, const std::optional<ComputerParams>& params);
};

}  // namespace zov::computer
