// The speaker record: defaults, raw embeddings, blending, merging, snapshots
// and the JSON form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "speech/diarization/chunked/speaker.hpp"
#include "tests/shell_quote.hpp"
#include "tests/speech/diarization/chunked/chunked_fixtures.hpp"

namespace zov::speech {
namespace {

using test::axis;

float norm(const std::vector<float>& v) {
    float s = 0;
    for (float x : v) s += x * x;
    return std::sqrt(s);
}

std::vector<float> normalized(std::vector<float> v) {
    const float n = norm(v);
    for (float& x : v) x /= n;
    return v;
}

Speaker speakerWithRaws(int count, double firstTime, std::size_t axisOffset = 0) {
    Speaker s("s", "S", axis(0));
    for (int i = 0; i < count; ++i)
        s.rawEmbeddings.emplace_back(uuidString(), axis((axisOffset + i) % 256), Date{firstTime + i});
    return s;
}

TEST(Speaker, DefaultsFillIdNameAndDates) {
    const Date before = Date::now();
    Speaker s(std::nullopt, std::nullopt, {3, 4}, 2.5f, Date{100.0});
    EXPECT_EQ(s.id.size(), 36u);
    EXPECT_EQ(canonicalUUID(s.id), s.id) << "upper-case UUID text";
    EXPECT_EQ(s.name, s.id);
    EXPECT_EQ(s.createdAt, Date{100.0});
    EXPECT_GE(s.updatedAt, before);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_FLOAT_EQ(s.currentEmbedding[0], 0.6f);
    EXPECT_FLOAT_EQ(norm(s.currentEmbedding), 1.0f);
    EXPECT_TRUE(s.rawEmbeddings.empty());
    EXPECT_FALSE(s.isPermanent);
}

TEST(Speaker, EmbeddingsAtOrBelowTheEnergyFloorChangeNothing) {
    for (const auto& e : {std::vector<float>(256, 0.0f), axis(3, 0.09f), std::vector<float>{}}) {
        Speaker s("1", "A", axis(0), 1, Date{1}, Date{2});
        RawEmbedding raw(uuidString(), {}, Date{5});
        raw.embedding = e;  // as stored, unnormalised
        s.addRawEmbedding(raw);
        s.updateMainEmbedding(3, e, uuidString(), 0.9f);
        EXPECT_TRUE(s.rawEmbeddings.empty());
        EXPECT_EQ(s.updatedAt, Date{2});
        EXPECT_EQ(s.updateCount, 1);
        EXPECT_EQ(s.duration, 1);
        EXPECT_EQ(s.currentEmbedding, axis(0));
    }
}

TEST(Speaker, RawListKeepsFiftyByDroppingTheFirst) {
    Speaker full = speakerWithRaws(50, 0);
    const std::string first = full.rawEmbeddings[0].segmentId;
    const std::string second = full.rawEmbeddings[1].segmentId;
    full.addRawEmbedding(RawEmbedding("AAAAAAAA-0000-0000-0000-000000000000", axis(200), Date{99}));
    ASSERT_EQ(full.rawEmbeddings.size(), 50u);
    EXPECT_NE(full.rawEmbeddings.front().segmentId, first);
    EXPECT_EQ(full.rawEmbeddings.front().segmentId, second);
    EXPECT_EQ(full.rawEmbeddings.back().segmentId, "AAAAAAAA-0000-0000-0000-000000000000");

    Speaker decoded = speakerWithRaws(60, 0);
    decoded.addRawEmbedding(RawEmbedding(uuidString(), axis(1), Date{99}));
    EXPECT_EQ(decoded.rawEmbeddings.size(), 60u);
}

TEST(Speaker, RecalculationAveragesEntriesOfTheFirstLength) {
    Speaker s("1", "A", axis(5));
    s.recalculateMainEmbedding();
    EXPECT_EQ(s.currentEmbedding, axis(5)) << "no raw entries: unchanged";

    const Date stamp = s.updatedAt;
    s.rawEmbeddings.emplace_back(uuidString(), axis(0), Date{1});
    s.rawEmbeddings.emplace_back(uuidString(), axis(1, 1.0f, 192), Date{2});
    s.rawEmbeddings.emplace_back(uuidString(), axis(2), Date{3});
    s.recalculateMainEmbedding();
    ASSERT_EQ(s.currentEmbedding.size(), 256u);
    EXPECT_FLOAT_EQ(s.currentEmbedding[0], 1 / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(s.currentEmbedding[1], 0.0f);
    EXPECT_FLOAT_EQ(s.currentEmbedding[2], 1 / std::sqrt(2.0f));
    EXPECT_GE(s.updatedAt, stamp);

    const auto removed = s.removeRawEmbedding(s.rawEmbeddings[0].segmentId);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->embedding, axis(0));
    EXPECT_FLOAT_EQ(s.currentEmbedding[0], 0.0f);
    EXPECT_FALSE(s.removeRawEmbedding("00000000-0000-0000-0000-000000000000"));
}

TEST(Speaker, UpdateBlendsTheMeanWithTheNewEmbedding) {
    Speaker fresh("1", "A", axis(0), 1.0f);
    fresh.updateMainEmbedding(2.0f, axis(1, 3.0f), uuidString(), 0.9f);
    ASSERT_EQ(fresh.rawEmbeddings.size(), 1u);
    EXPECT_EQ(fresh.currentEmbedding, axis(1));
    EXPECT_EQ(fresh.updateCount, 2);
    EXPECT_FLOAT_EQ(fresh.duration, 3.0f);

    const auto v = axis(0);
    const auto w = test::atSimilarity(0.5f, 1);
    Speaker s("2", "B", v);
    s.rawEmbeddings.emplace_back(uuidString(), v, Date{1});
    s.updateMainEmbedding(1.0f, w, uuidString(), 0.9f);
    ASSERT_EQ(s.rawEmbeddings.size(), 2u);
    std::vector<float> m(256);
    for (int i = 0; i < 256; ++i) m[i] = (v[i] + w[i]) / 2;
    m = normalized(m);
    std::vector<float> expected(256);
    for (int i = 0; i < 256; ++i) expected[i] = 0.9f * m[i] + 0.1f * w[i];
    expected = normalized(expected);
    for (int i = 0; i < 2; ++i) EXPECT_NEAR(s.currentEmbedding[i], expected[i], 1e-6) << i;
}

TEST(Speaker, MergeJoinsListsAndKeepsTheNewestFifty) {
    Speaker a = speakerWithRaws(30, 0);
    a.duration = 2;
    a.updateCount = 3;
    Speaker b = speakerWithRaws(30, 100, 30);
    b.duration = 5;
    b.updateCount = 4;
    a.mergeWith(b);
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().timestamp, Date{129});
    EXPECT_EQ(a.rawEmbeddings.back().timestamp, Date{10});
    EXPECT_FLOAT_EQ(a.duration, 7);
    EXPECT_EQ(a.updateCount, 7);
    EXPECT_EQ(a.name, "S");

    Speaker c = speakerWithRaws(20, 50);
    const Speaker d = speakerWithRaws(20, 0, 20);
    c.mergeWith(d, std::string("Joined"));
    ASSERT_EQ(c.rawEmbeddings.size(), 40u);
    EXPECT_EQ(c.rawEmbeddings.front().timestamp, Date{50});
    EXPECT_EQ(c.rawEmbeddings[20].timestamp, Date{0});
    EXPECT_EQ(c.name, "Joined");
    EXPECT_FLOAT_EQ(norm(c.currentEmbedding), 1.0f);
}

TEST(Speaker, SnapshotIdsLabelsAndIdentity) {
    struct Case {
        const char* id;
        std::optional<std::int64_t> number;
    };
    for (const Case& c : {Case{"12", 12}, Case{"+7", 7}, Case{"-3", -3},
                          Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                          Case{"9223372036854775808", std::nullopt}, Case{"Speaker 4", std::nullopt},
                          Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{"1a", std::nullopt}}) {
        const SendableSpeaker snap = Speaker(std::string(c.id), "n", axis(0)).toSendable();
        if (c.number)
            EXPECT_EQ(snap.id, *c.number) << c.id;
        else
            EXPECT_GE(snap.id, 0) << c.id;
    }
    EXPECT_EQ(SendableSpeaker(5, "", 0, {}, {}, {}).label(), "Speaker #5");
    EXPECT_EQ(SendableSpeaker(5, "Ann", 0, {}, {}, {}).label(), "Ann");
    EXPECT_EQ(Speaker("1", "A", axis(0)), Speaker("1", "B", axis(1)));
    EXPECT_FALSE(SendableSpeaker(1, "A", 0, {}, {}, {}) == SendableSpeaker(1, "B", 0, {}, {}, {}));
}

TEST(SpeakerJSON, WritesEveryKeyInOrderAndReadsBackExactly) {
    Speaker s("7", "Ann", axis(0), 1.25f, Date{800000000.123456}, Date{800000001.5}, true);
    s.currentEmbedding[1] = 0.1f;  // unnormalised values survive
    s.updateCount = 4;
    s.rawEmbeddings.emplace_back("0A1B2C3D-0000-4000-8000-00000000000F", axis(2), Date{-12.75});
    const auto j = s.toJSON();
    std::vector<std::string> keys;
    for (const auto& [k, _] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt",
                                              "updateCount", "rawEmbeddings", "isPermanent"}));
    std::vector<std::string> rawKeys;
    for (const auto& [k, _] : j["rawEmbeddings"][0].items()) rawKeys.push_back(k);
    EXPECT_EQ(rawKeys, (std::vector<std::string>{"segmentId", "embedding", "timestamp"}));

    const auto back = decodeSpeakers(encodeSpeakers({s}));
    ASSERT_EQ(back.size(), 1u);
    const Speaker& r = back[0];
    EXPECT_EQ(r.name, "Ann");
    EXPECT_EQ(r.currentEmbedding, s.currentEmbedding);
    EXPECT_EQ(r.duration, 1.25f);
    EXPECT_EQ(r.createdAt, s.createdAt);
    EXPECT_EQ(r.updatedAt, s.updatedAt);
    EXPECT_EQ(r.updateCount, 4);
    EXPECT_TRUE(r.isPermanent);
    ASSERT_EQ(r.rawEmbeddings.size(), 1u);
    EXPECT_EQ(r.rawEmbeddings[0].segmentId, "0A1B2C3D-0000-4000-8000-00000000000F");
    EXPECT_EQ(r.rawEmbeddings[0].timestamp, Date{-12.75});
    EXPECT_EQ(r.rawEmbeddings[0].embedding, axis(2));

    Speaker empty("e", "E", {}, 0, Date{0}, Date{0});
    const auto ej = empty.toJSON();
    EXPECT_TRUE(ej["rawEmbeddings"].is_array() && ej["rawEmbeddings"].empty());
    EXPECT_EQ(ej["isPermanent"], false);
}

TEST(SpeakerJSON, DecodingIsStrictAboutKeysAndKinds) {
    const auto good = nlohmann::json::parse(Speaker("1", "A", axis(0), 1, Date{1}, Date{2}).toJSON().dump());
    nlohmann::json raw = {{"segmentId", "0a1b2c3d-0000-4000-8000-00000000000f"}, {"embedding", {3, 4}}, {"timestamp", 7}};

    // A lower-case UUID and integers where numbers are expected are fine; the
    // embedding stays as stored.
    nlohmann::json withRaw = good;
    withRaw["rawEmbeddings"] = {raw};
    withRaw["extra"] = "ignored";
    withRaw["currentEmbedding"] = {3, 4};
    const Speaker r = Speaker::fromJSON(withRaw);
    EXPECT_EQ(r.rawEmbeddings[0].segmentId, "0A1B2C3D-0000-4000-8000-00000000000F");
    EXPECT_EQ(r.rawEmbeddings[0].embedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(r.currentEmbedding, (std::vector<float>{3, 4}));

    for (const char* key : {"id", "name", "currentEmbedding", "duration", "createdAt", "updatedAt", "updateCount",
                            "rawEmbeddings", "isPermanent"}) {
        nlohmann::json missing = good;
        missing.erase(key);
        EXPECT_THROW(Speaker::fromJSON(missing), SpeakerDecodingError) << "missing " << key;
        nlohmann::json null = good;
        null[key] = nullptr;
        EXPECT_THROW(Speaker::fromJSON(null), SpeakerDecodingError) << "null " << key;
    }
    struct Bad {
        const char* key;
        nlohmann::json value;
    };
    for (const Bad& b : {Bad{"id", 1}, Bad{"isPermanent", 0}, Bad{"updateCount", 1.5}, Bad{"duration", "1"},
                         Bad{"currentEmbedding", {1, "x"}}, Bad{"currentEmbedding", {1e300}},
                         Bad{"updateCount", 18446744073709551615ull}, Bad{"rawEmbeddings", {1}}}) {
        nlohmann::json j = good;
        j[b.key] = b.value;
        EXPECT_THROW(Speaker::fromJSON(j), SpeakerDecodingError) << b.key << " = " << b.value.dump();
    }
    for (const char* key : {"segmentId", "embedding", "timestamp"}) {
        nlohmann::json j = good;
        nlohmann::json partial = raw;
        partial.erase(key);
        j["rawEmbeddings"] = {raw, partial};
        EXPECT_THROW(Speaker::fromJSON(j), SpeakerDecodingError) << "raw without " << key;
    }
    nlohmann::json badUUID = good;
    raw["segmentId"] = "not-a-uuid";
    badUUID["rawEmbeddings"] = {raw};
    EXPECT_THROW(Speaker::fromJSON(badUUID), SpeakerDecodingError);
    EXPECT_THROW(decodeSpeakers("{"), SpeakerDecodingError);
    EXPECT_THROW(decodeSpeakers("{}"), SpeakerDecodingError);
}

TEST(SpeakerJSON, ReadsAFileWrittenByAnotherProgram) {
    const auto path = std::filesystem::temp_directory_path() / ("zov-speakers-" + uuidString() + ".json");
    const std::string script =
        "import json, sys\n"
        "emb = [0.0] * 256\n"
        "emb[3] = 1.0\n"
        "json.dump([{'id': '3', 'name': 'Ann', 'currentEmbedding': emb, 'duration': 12,\n"
        "  'createdAt': 786000000.25, 'updatedAt': 786000100, 'updateCount': 5, 'isPermanent': True,\n"
        "  'rawEmbeddings': [{'segmentId': '6f9619ff-8b86-d011-b42d-00cf4fc964ff', 'embedding': emb,\n"
        "    'timestamp': 786000050.5}]}], open(sys.argv[1], 'w'), indent=2)\n";
    const auto scriptPath = path.string() + ".py";
    std::ofstream(scriptPath) << script;
    ASSERT_EQ(std::system(("python3 " + test_support::shellQuoted(scriptPath) + " " + test_support::shellQuoted(path)).c_str()), 0);
    const auto speakers = decodeSpeakers(readFile(path));
    std::filesystem::remove(path);
    std::filesystem::remove(scriptPath);
    ASSERT_EQ(speakers.size(), 1u);
    EXPECT_EQ(speakers[0].id, "3");
    EXPECT_EQ(speakers[0].duration, 12.0f);
    EXPECT_EQ(speakers[0].createdAt, Date{786000000.25});
    EXPECT_EQ(speakers[0].updateCount, 5);
    EXPECT_TRUE(speakers[0].isPermanent);
    EXPECT_EQ(speakers[0].currentEmbedding, axis(3));
    EXPECT_EQ(speakers[0].rawEmbeddings[0].segmentId, "6F9619FF-8B86-D011-B42D-00CF4FC964FF");
}

}  // namespace
}  // namespace zov::speech
