// Hub endpoint, response readers and the tree listing (over a scripted fetch).
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <deque>

#include "platform/log/log.hpp"
#include "speech/runtime/hub_client.hpp"

namespace zov::speech {
namespace {

namespace http = platform::http;

http::Response withHeader(const std::string& name, const std::string& value) {
    http::Response r;
    r.statusCode = 200;
    r.headers.set(name, value);
    return r;
}

TEST(ModelRegistryTest, BaseUrlOverridesAndBuilders) {
    ::setenv("REGISTRY_URL", "http://a.test", 1);
    ::setenv("MODEL_REGISTRY_URL", "http://b.test", 1);
    EXPECT_EQ(ModelRegistry::baseURL(), "http://a.test");
    ::unsetenv("REGISTRY_URL");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://b.test");

    ModelRegistry::setRepoOverrides({{"org/a", "m/x"}, {"org/a/b", "n/y"}});
    EXPECT_EQ(ModelRegistry::mapRepoPath("org/a/b/c"), "n/y/c");
    EXPECT_EQ(ModelRegistry::mapRepoPath("org/a/z"), "m/x/z");
    EXPECT_EQ(ModelRegistry::mapRepoPath("org/a"), "m/x");
    EXPECT_EQ(ModelRegistry::mapRepoPath("org/ab"), "org/ab");
    ModelRegistry::setRevisionOverrides({{"org/a", "stable"}});
    EXPECT_EQ(ModelRegistry::mapRevision("org/a/b", "main"), "stable");
    EXPECT_EQ(ModelRegistry::resolveModel("org/a", "sub/f.bin", "main"), "http://b.test/m/x/resolve/main/sub/f.bin");
    EXPECT_EQ(ModelRegistry::resolveDataset("org/a", "sub/f.bin", "main"),
              "http://b.test/datasets/org/a/resolve/main/sub/f.bin");
    EXPECT_EQ(ModelRegistry::apiModels("org/q", "tree/main"), "http://b.test/api/models/org/q/tree/main");
    try {
        ModelRegistry::resolveModel("org/q", "a b.bin", "main");
        FAIL();
    } catch (const ModelRegistry::Error& e) {
        EXPECT_STREQ(e.what(), "Invalid URL construction: http://b.test/org/q/resolve/main/a b.bin");
    }
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("org/q", "main"), "http://b.test/datasets/org/q/resolve/main");

    ModelRegistry::setRepoOverrides({});
    ModelRegistry::setRevisionOverrides({});
    ::unsetenv("MODEL_REGISTRY_URL");

    // The setter wins for the rest of the process, so it runs in a child.
    EXPECT_EXIT(
        {
            ModelRegistry::setBaseURL("http://custom.test");
            ::setenv("REGISTRY_URL", "http://a.test", 1);
            std::exit(ModelRegistry::baseURL() == "http://custom.test" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HFClientTest, TokenAndAuthorizedRequest) {
    ::unsetenv("HF_TOKEN");
    ::unsetenv("HUGGING_FACE_HUB_TOKEN");
    ::unsetenv("HUGGINGFACEHUB_API_TOKEN");
    EXPECT_FALSE(HFClient::authorizedRequest("http://h/x", 10).headers.contains("Authorization"));
    ::setenv("HUGGINGFACEHUB_API_TOKEN", "third", 1);
    EXPECT_EQ(HFClient::authorizedRequest("http://h/x", 10).headers.value("Authorization"), "Bearer third");
    ::setenv("HF_TOKEN", "", 1);
    auto r = HFClient::authorizedRequest("http://h/x", 10);
    EXPECT_EQ(r.headers.value("Authorization"), "Bearer ");
    EXPECT_EQ(r.headers.entries().size(), 1u);
    EXPECT_EQ(r.timeout, 10);
    ::unsetenv("HF_TOKEN");
    ::unsetenv("HUGGINGFACEHUB_API_TOKEN");
}

TEST(HFClientTest, ProxySettingsFromTheEnvironment) {
    auto sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped(sink);
    ::setenv("https_proxy", "http://proxy.local:3128", 1);
    ::setenv("http_proxy", "proxy.local:8080", 1);
    auto config = ModelRegistry::proxySettingsFromEnvironment();
    EXPECT_EQ(config.httpsProxy, (http::ProxyEndpoint{"proxy.local", 3128}));
    EXPECT_FALSE(config.httpProxy);
    EXPECT_FALSE(sink->matching("Configured HTTPS proxy: proxy.local:3128").empty());
    EXPECT_FALSE(sink->matching("Invalid HTTP proxy URL: proxy.local:8080").empty());
    ::unsetenv("https_proxy");
    ::unsetenv("http_proxy");
}

TEST(HFClientTest, NextPageFromLinkHeader) {
    struct Case {
        std::string link;
        std::optional<std::string> next;
    } cases[] = {
        {"<http://h/p2>; rel=\"next\", <http://h/p9>; rel=\"last\"", "http://h/p2"},
        {"<http://h/p9>; rel=\"last\", <http://h/p2>; rel=\"next\"", "http://h/p2"},
        {"<http://h/p2>; REL=\"NEXT\"", "http://h/p2"},
        {"<http://h/p2?a=1,2>; rel=\"next last\"", "http://h/p2?a=1,2"},
        {"<http://h/p2; rel=\"next\"", std::nullopt},
        {"<http://h/p9>; rel=\"prev\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(HFClient::nextPageURL(withHeader("Link", c.link)), c.next) << c.link;
    EXPECT_FALSE(HFClient::nextPageURL(http::Response{}));
}

TEST(HFClientTest, RetryAfterSecondsAndDates) {
    struct Case {
        std::string value;
        std::optional<double> seconds;
    } cases[] = {{"7", 7.0}, {"1.5", 1.5}, {"-3", 0.0}, {" 7", std::nullopt}, {"soon", std::nullopt},
                 {"Wed, 21 Oct 2015 07:28:00 GMT", 0.0}};
    for (const auto& c : cases) EXPECT_EQ(HFClient::retryAfter(withHeader("Retry-After", c.value)), c.seconds) << c.value;
    char date[64];
    std::time_t later = std::time(nullptr) + 100;
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&later));
    auto wait = HFClient::retryAfter(withHeader("Retry-After", date));
    ASSERT_TRUE(wait);
    EXPECT_NEAR(*wait, 100, 5);
}

TEST(HFClientTest, HtmlDetectionAndJsonBodyCheck) {
    EXPECT_TRUE(HFClient::looksLikeHTML("\n\n  <!DOCTYPE HTML><html>"));
    EXPECT_TRUE(HFClient::looksLikeHTML("<?xml version=\"1.0\"?><Error/>"));
    EXPECT_FALSE(HFClient::looksLikeHTML("{\"a\": 1}"));
    EXPECT_NO_THROW(HFClient::validateJSONResponse("[{\"path\": \"a\"}]", "dir"));
    try {
        HFClient::validateJSONResponse("  <Error><Code>SlowDown</Code>" + std::string(200, 'x'), "dir");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Kind::htmlErrorResponse);
        EXPECT_EQ(e.snippet().size(), 100u);
        EXPECT_EQ(e.snippet().substr(0, 7), "<Error>");
    }
}

// A scripted hub for the listing: answers by URL.
struct ScriptedHub {
    std::map<std::string, std::deque<HFTreeLister::FetchResult>> pages;
    std::vector<std::string> asked;
    HFTreeLister::Fetch fetch() {
        return [this](const std::string& url) {
            asked.push_back(url);
            auto& q = pages[url];
            if (q.empty()) throw std::runtime_error("unexpected " + url);
            auto r = q.front();
            if (q.size() > 1) q.pop_front();
            return r;
        };
    }
    void answer(const std::string& url, const std::string& body, long status = 200, const std::string& link = "") {
        http::Response r;
        r.statusCode = status;
        if (!link.empty()) r.headers.set("Link", link);
        pages[url].push_back({body, r});
    }
};

class TreeListingTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("REGISTRY_URL", "http://hub.test", 1); }
    void TearDown() override { ::unsetenv("REGISTRY_URL"); }
    std::string tree(const std::string& suffix) { return "http://hub.test/api/models/org/r/tree/main" + suffix; }
    ScriptedHub hub;
    std::shared_ptr<platform::log::RecordingSink> sink = std::make_shared<platform::log::RecordingSink>();
    platform::log::ScopedSink scoped{sink};
    HFTreeLister::Include all = [](const std::string&, bool) { return true; };
};

TEST_F(TreeListingTest, DepthFirstWithContentIdsAndSizes) {
    hub.answer(tree(""), R"([
      {"type": "file", "path": "a.json", "size": 12, "oid": "blob1"},
      {"type": "directory", "path": "d"},
      {"type": "file", "path": "z.bin", "size": 5.5, "oid": "blob2", "lfs": {"oid": "sha-z", "size": 5}},
      {"type": "file", "path": "no-lfs-oid", "lfs": {"size": 3}, "oid": "blob3"},
      {"type": "symlink", "path": "s"}, {"path": "no-type"}, {"type": "file"}
    ])");
    hub.answer(tree("/d"), R"([{"type": "file", "path": "d/b.bin", "size": 100, "lfs": {"oid": "sha-b"}}])");
    auto files = HFTreeLister::listTree("org/r", "main", "", all, hub.fetch());
    const std::vector<RemoteFile> expected{
        {"a.json", 12, RemoteFile::ContentID::gitBlobSHA1("blob1")},
        {"d/b.bin", 100, RemoteFile::ContentID::lfsSHA256("sha-b")},
        {"z.bin", -1, RemoteFile::ContentID::lfsSHA256("sha-z")},
        {"no-lfs-oid", -1, std::nullopt},
    };
    EXPECT_EQ(files, expected);
    EXPECT_NE(files[0], (RemoteFile{"a.json", 12, std::nullopt}));
}

TEST_F(TreeListingTest, PredicatePrunesDirectoriesAndPagingStopsOnRepeats) {
    hub.answer(tree(""), R"([{"type": "directory", "path": "skip"}, {"type": "file", "path": "p1"}])", 200,
               "<" + tree("?p=2") + ">; rel=\"next\"");
    hub.answer(tree("?p=2"), R"([{"type": "file", "path": "p2"}, {"type": "file", "path": "p1"}])", 200,
               "<" + tree("") + ">; rel=\"next\"");
    auto files = HFTreeLister::listTree(
        "org/r", "main", "", [](const std::string& p, bool isDir) { return !isDir || p != "skip"; }, hub.fetch());
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[2].path, "p1");  // listed twice, returned twice
    EXPECT_EQ(hub.asked.size(), 2u);
    EXPECT_FALSE(sink->matching("Pagination cursor for repo root repeats " + tree("") + "; stopping after 2 page(s).")
                     .empty());
}

TEST_F(TreeListingTest, EntriesOutsideTheListedFolderAreRefused) {
    // A folder whose listing names itself or its parent would recurse forever.
    hub.answer(tree("/d"), R"([{"type": "directory", "path": "d"}, {"type": "directory", "path": "e"},
                               {"type": "file", "path": "d/../../x"}, {"type": "file", "path": "d/ok"}])");
    auto files = HFTreeLister::listTree("org/r", "main", "d", all, hub.fetch());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "d/ok");
    EXPECT_EQ(hub.asked.size(), 1u);
    EXPECT_EQ(sink->matching("Refusing hub entry outside d").size(), 3u);
}

TEST_F(TreeListingTest, Failures) {
    struct Case {
        std::string body;
        long status;
        std::string message;
    } cases[] = {
        {"{}", 429, "Hugging Face rate limit encountered: Rate limited while listing files in sub (HTTP 429)"},
        {"{}", 503, "Hugging Face rate limit encountered: Rate limited while listing files in sub (HTTP 503)"},
        {"{\"error\": \"Repository not found\"}", 404, "Received an invalid response from Hugging Face."},
        {"<!DOCTYPE html><p>down</p>", 500,
         "HuggingFace returned HTML instead of JSON for sub (rate limit or server issue): <!DOCTYPE html><p>down</p>"},
        {"[1, 2]", 200, "Received an invalid response from Hugging Face."},
    };
    for (const auto& c : cases) {
        ScriptedHub one;
        one.answer(tree("/sub"), c.body, c.status);
        try {
            HFTreeLister::listTree("org/r", "main", "sub", all, one.fetch());
            FAIL() << c.body;
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
    ScriptedHub bad;
    bad.answer(tree(""), "not json");
    EXPECT_THROW(HFTreeLister::listTree("org/r", "main", "", all, bad.fetch()), std::exception);

    HFClient::setOfflineMode(true);
    auto offline = HFTreeLister::fetch(HFClient::session());
    try {
        offline(tree(""));
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_STREQ(e.what(), "PexlaAudio offline mode: listTree(/api/models/org/r/tree/main) blocked");
    }
    HFClient::setOfflineMode(false);
}

}  // namespace
}  // namespace zov::speech
