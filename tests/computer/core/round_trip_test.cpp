#include "computer/core/answer.hpp"
#include "computer/core/round_trip.hpp"
#include "tests/computer/answer_lines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

using namespace zov::computer;
using nlohmann::json;

namespace {

using Lines = test_support::AnswerLines;

TEST(Answer, LinesKeepCallOrderAcrossThreads) {
    Lines sink;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) answer(json{{"event", "n"}, {"t", t}, {"i", i}, {"s", "a\nb"}});
        });
    for (auto& t : threads) t.join();
    auto lines = sink.take();
    ASSERT_EQ(lines.size(), 200u);
    std::vector<int> next(4, 0);
    for (auto& l : lines) {
        int t = l["t"];
        EXPECT_EQ(l["i"], next[t]++);
        EXPECT_EQ(l["s"], "a\nb");
    }
}

// Sinks are replaced while another thread keeps answering; each sink stays in
// its call for a while, so a replacement usually comes while a call into the
// old one runs. Once setAnswerSink returns, the old owner says goodbye: no
// call into its sink may start or still run after that.
TEST(Answer, AReplacedSinkIsNeverCalledAfterSetAnswerSinkReturns) {
    struct Owner {
        std::atomic<bool> gone{false};
        std::atomic<int> calls{0};
    };
    std::atomic<int> late{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            answer(json{{"i", i}});
            if (i % 8 == 7) drainAnswers(std::chrono::seconds(30));
        }
    });
    std::vector<std::unique_ptr<Owner>> owners;
    for (int round = 0; round < 60; ++round) {
        auto owner = std::make_unique<Owner>();
        Owner* o = owner.get();
        setAnswerSink([o, &late](const std::string&) {
            if (o->gone) ++late;
            for (std::atomic<int> i = 0; i < 20000; ++i) {
            }
            if (o->gone) ++late;
            ++o->calls;
        });
        if (!owners.empty()) owners.back()->gone = true;
        while (o->calls == 0) std::this_thread::yield();
        owners.push_back(std::move(owner));
    }
    stop = true;
    writer.join();
    setAnswerSink(nullptr);
    owners.back()->gone = true;
    drainAnswers(std::chrono::seconds(30));
    EXPECT_EQ(late, 0);
}

TEST(HostRoundTrips, AnswerTimeOutAndLateAnswers) {
    Lines sink;
    zov::asio::io_context io;
    HostRoundTrips trips(io.get_executor());
    std::vector<std::optional<std::string>> results;
    trips.ask("tidy", json{{"text", "hi"}}, 5, [&](auto r) { results.push_back(r); });
    std::string late = trips.ask("caret", json::object(), 0.01, [&](auto r) { results.push_back(r); });
    auto lines = sink.take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["event"], "sysdictation");
    EXPECT_EQ(lines[0]["op"], "tidy");
    EXPECT_EQ(lines[0]["text"], "hi");
    std::string first = lines[0]["request"];
    EXPECT_EQ(first.size(), 36u);
    // The short one times out; its late answer is ignored.
    io.run_for(std::chrono::milliseconds(100));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], std::nullopt);
    EXPECT_FALSE(trips.resolve(late, "too late"));
    EXPECT_TRUE(trips.resolve(first, "  Tidied text.\n"));
    EXPECT_FALSE(trips.resolve(first, "again"));
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], "Tidied text.");
    EXPECT_EQ(trips.pendingCount(), 0u);

    trips.ask("index", json::object(), 5, [&](auto r) { results.push_back(r); });
    std::string blank = sink.take().back()["request"];
    trips.resolve(blank, " \n ");
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[2], std::nullopt);
}

TEST(HostRoundTrips, AwaitedFromACoroutine) {
    Lines sink;
    zov::asio::io_context io;
    HostRoundTrips trips(io.get_executor());
    std::optional<std::string> got;
    bool finished = false;
    zov::asio::co_spawn(
        io,
        [&]() -> zov::asio::awaitable<void> {
            got = co_await trips.asyncAsk("token", json::object(), 6, zov::asio::use_awaitable);
            finished = true;
        },
        zov::asio::detached);
    io.run_for(std::chrono::milliseconds(20));
    auto lines = sink.take();
    ASSERT_EQ(lines.size(), 1u);
    trips.resolve(lines[0]["request"], "secret-token");
    io.restart();
    io.run_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(finished);
    EXPECT_EQ(got, "secret-token");
}

}  // namespace
