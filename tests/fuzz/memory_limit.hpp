#pragma once
// The fuzz drivers' memory limit: every allocation of the replay program
// (and of a libFuzzer program) is counted (malloc, aligned and C++ allocations alike), and while a limit is
// set, an allocation that takes the bytes in use past it stops the program
// with a message naming the input being replayed (also one that would have
// failed: a request the machine refuses was still sized without bound). A file from the hub may
// make a model hold at most kMaxDescribedBytes; anything well past that was
// sized by the file without being counted, so it is a finding, whether or not
// the machine could have served it.
#include <cstdint>
#include <string>

#include "platform/base/outside_input.hpp"

namespace zov::fuzz {

// A little above the bound, for what a driver holds besides the model.
inline constexpr std::int64_t kReplayMemoryLimit = kMaxDescribedBytes + (std::int64_t{128} << 20);

// Bytes allocated and not yet freed, counted since the program started.
std::int64_t bytesInUse();

// While it lives, the program stops (with "memory limit: <input> asks for ...")
// on an allocation that takes the bytes in use more than `limit` above what
// they were when it was made. One at a time.
class MemoryLimit {
public:
    MemoryLimit(std::string input, std::int64_t limit = kReplayMemoryLimit);
    ~MemoryLimit();
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;

private:
    std::string input_;
};

}  // namespace zov::fuzz
