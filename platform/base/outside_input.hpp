#pragma once
// Checks for what reaches the programs from outside (request lines, paths)
// before it is used.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zov {

// Deepest nesting of arrays and objects a JSON text from outside may have:
// parsing, copying and freeing a value recurse once per level.
inline constexpr std::size_t kMaxJSONDepth = 64;

// Whether the brackets of `text` (outside strings) nest no deeper than
// `maxDepth`. Does not check that the text is JSON.
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth = kMaxJSONDepth);

// The text with every number that lies beyond double range (1e400, -1e999)
// replaced by null, so a line that is JSON but for such a number can still be
// read and answered; such a number counts as absent.
std::string nullOverflowingNumbers(std::string_view text);

// Checks a path given from outside before it is opened for reading: one
// holding a NUL (which would cut it short and open another file) or naming
// something that is not a regular file (a folder, a FIFO or a device would
// block or mislead the reader) gives a message saying so. Anything else,
// a missing file included, gives nullopt and is left to the reader's own
// errors.
std::optional<std::string> inputFileProblem(std::string_view path);

}  // namespace zov
