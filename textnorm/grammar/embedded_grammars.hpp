// The compiled grammar members linked into the library (generated source).
#pragma once

#include <cstddef>

namespace zov::textnorm::embedded {

struct Member {
    const char* name;  // e.g. "en_classify.fst"
    const unsigned char* data;
    std::size_t size;
};

extern const Member kMembers[];
extern const std::size_t kMemberCount;

}  // namespace zov::textnorm::embedded
