// The recogniser's progress stream: one session at a time, values clamped.
#include <gtest/gtest.h>

#include <vector>

#include "platform/base/error.hpp"
#include "speech/asr/tdt/progress_emitter.hpp"

namespace zov::speech {
namespace {

TEST(ProgressEmitterTest, SessionsAndValues) {
    ProgressEmitter e;
    e.report(0.5);  // before any session: lost
    auto stream = e.ensureSession();
    EXPECT_EQ(e.ensureSession(), stream);
    e.report(1.7);
    e.report(-0.2);
    e.finishSession();
    e.finishSession();
    std::vector<double> values;
    while (auto v = stream->receive()) values.push_back(*v);
    EXPECT_EQ(values, (std::vector<double>{0.0, 1.0, 0.0, 1.0}));

    auto next = e.ensureSession();
    EXPECT_NE(next, stream);
    e.failSession(std::make_exception_ptr(zov::Error("gone")));
    EXPECT_EQ(next->receive(), 0.0);
    EXPECT_THROW(next->receive(), zov::Error);
    EXPECT_FALSE(e.isActive());
}

}  // namespace
}  // namespace zov::speech
