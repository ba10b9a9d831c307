#pragma once
// Checks for what reaches the programs from outside (request lines, paths)
// before it is used.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zov {

// Deepest nesting of arrays and objects a JSON text from outside may have:
// parsing, copying and freeing a value recurse once per level.
inline constexpr std::size_t kMaxJSONDepth = 64;

// Whether the brackets of `text` (outside strings) nest no deeper than
// `maxDepth`. Does not check that the text is JSON.
bool jsonNestingWithin(std::string_view text, std::size_t maxDepth = kMaxJSONDepth);

// For a file from outside (a download): the refusal naming `origin` when its
// text nests deeper than kMaxJSONDepth, else nullopt. Real model files hold
// a few levels; anything that walks a parsed value recurses once per level,
// so the text is checked before it is parsed.
std::optional<std::string> jsonNestingProblem(std::string_view text, std::string_view origin);

// Size arithmetic on numbers from outside: nullopt where the result would
// leave 64 bits, so no product or sum wraps before it is compared.
std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b);
std::optional<std::int64_t> checkedMultiply(std::int64_t a, std::int64_t b);
// The product of sizes (1 for none); nullopt when one is negative or the
// product leaves 64 bits.
std::optional<std::int64_t> checkedProduct(std::span<const std::int64_t> sizes);
std::optional<std::int64_t> checkedProduct(std::initializer_list<std::int64_t> sizes);

// The most memory one model description may make the programs allocate for
// its states and carried buffers: real models declare a few tens of
// megabytes; a description asking for more is refused, never allocated.
inline constexpr std::int64_t kMaxDescribedBytes = std::int64_t{512} << 20;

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
