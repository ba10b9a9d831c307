#pragma once
// Norvu models roots made by the tests: the stand-in bundles (registered in
// this process) written to a local repository folder or published on the hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "speech/tts/norvu/constants.hpp"
#include "tests/plugins/norvu_stand_ins.hpp"

namespace zov::test::norvu {

namespace fs = std::filesystem;
namespace nv = zov::testing::norvu;

inline void registerStandIns() {
    static const bool once = [] {
        nv::registerExecutors([](const std::string& key, platform::coreml::MLExecutorFactory factory) {
            platform::coreml::registerExecutor(key, "*", std::move(factory));
        });
        return true;
    }();
    (void)once;
}

// The nine bundles in root/"norvu-v2-coreml"/<size>; returns that folder.
inline fs::path writeRepo(const fs::path& root, speech::NorvuVariant variant, const std::string& encoderVariant = "") {
    const fs::path folder = root / "norvu-v2-coreml" / speech::rawValue(variant);
    for (const auto& [file, meta] : nv::allBundles(speech::NorvuConstants::interChannels(variant), encoderVariant))
        zov::testing::styletts2::writeBundle(folder / file, meta);
    return folder;
}

inline speech::NorvuError::Kind errorOf(const std::function<void()>& fn, std::string* text = nullptr) {
    try {
        fn();
    } catch (const speech::NorvuError& e) {
        if (text) *text = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no Norvu error";
    return speech::NorvuError::Kind::notInitialized;
}

}  // namespace zov::test::norvu
