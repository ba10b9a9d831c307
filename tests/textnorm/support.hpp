#pragma once
// Helpers shared by the tagger tests.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "textnorm/common.hpp"

namespace zov::textnorm::test_support {

struct Case {
    const char* in;
    const char* out;  // nullptr: no match
};

// Runs each input through `tagger` and checks the tag it gives, or that it
// gives none.
inline void check(zov::textnorm::Tag (*tagger)(std::string_view), std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
        auto r = tagger(c.in);
        if (c.out) {
            ASSERT_TRUE(r.has_value()) << "'" << c.in << "' gave no match";
            EXPECT_EQ(*r, c.out) << "'" << c.in << "'";
        } else {
            EXPECT_FALSE(r.has_value()) << "'" << c.in << "' gave '" << r.value_or("") << "'";
        }
    }
}

}  // namespace zov::textnorm::test_support
