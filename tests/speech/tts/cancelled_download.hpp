#pragma once
// A download cancelled before it starts: the family's download failure, with
// the cancellation nested inside it so that it is still recognised as one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/base/error.hpp"
#include "platform/dispatch/cancellation.hpp"

namespace zov::test {

template <class FamilyError>
void expectCancelledDownloadFailure(const std::function<void(const CancellationToken&)>& download,
                                    const std::string& descriptionPrefix) {
    CancellationToken cancelled;
    cancelled.cancel();
    try {
        download(cancelled);
        ADD_FAILURE() << "the cancelled download succeeded";
    } catch (const FamilyError& e) {
        EXPECT_EQ(e.kind(), FamilyError::Kind::downloadFailed);
        EXPECT_EQ(std::string(e.what()).rfind(descriptionPrefix, 0), 0u) << e.what();
        EXPECT_TRUE(isCancellation(std::current_exception()));
    }
}

}  // namespace zov::test
