// Where a bubble's group label shows a time: only as a whole time, in the
// digits of any script the locale's clock prints.
#include "computer/messages/ax.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zov::computer {
namespace {

TEST(MessagesLocating, AGroupLabelShowsAStampOnlyAsAWholeTime) {
    struct Case {
        std::string label, stamp;
        bool shows;
    };
    const std::string pm = "\u202FPM";
    for (const auto& [label, stamp, shows] : std::vector<Case>{
             {"Ada Lovelace, ok, 1:05" + pm, "1:05" + pm, true},
             {"Ada Lovelace, ok, 11:05" + pm, "1:05" + pm, false},
             {"Your iMessage, ok, 13:05", "3:05", false},
             {"Your iMessage, ok, 3:05", "3:05", true},
             {"Your iMessage, ok, 03:05", "03:05", true},
             // Inside another time first, whole later on.
             {"Ada Lovelace, 11:05 or later?, 1:05", "1:05", true},
             // A digit right after.
             {"Ada Lovelace, ok, 1:059", "1:05", false},
             // Devanagari, Arabic-Indic and Persian digits.
             {"\u0905\u0926\u093E, \u0920\u0940\u0915, \u0967\u0967:\u0966\u096B PM", "\u0967:\u0966\u096B PM", false},
             {"\u0905\u0926\u093E, \u0920\u0940\u0915, \u0967:\u0966\u096B PM", "\u0967:\u0966\u096B PM", true},
             {"\u0622\u062F\u0627, \u062A\u0645\u0627\u0645, \u0661\u0661:\u0660\u0665 \u0645", "\u0661:\u0660\u0665 \u0645",
              false},
             {"\u0622\u062F\u0627, \u062A\u0645\u0627\u0645, \u06F1\u06F3:\u06F0\u06F5", "\u06F3:\u06F0\u06F5", false},
             {"\u0622\u062F\u0627, \u062A\u0645\u0627\u0645, \u06F3:\u06F0\u06F5", "\u06F3:\u06F0\u06F5", true},
             // A letter right before the time is no digit.
             {"Ada, ok, \u4E0B\u53481:05", "1:05", true},
             {"Ada, ok, 1:05", "1:05" + pm, false}}) {
        EXPECT_EQ(MessagesAX::showsStamp(label, stamp), shows) << label << " / " << stamp;
    }
}

// The time is read at the label's end, after the text the label repeats: a
// time written in the text shows nothing.
TEST(MessagesLocating, AGroupLabelShowsItsStampOnlyAfterItsText) {
    struct Case {
        std::string label, text, stamp;
        bool shows;
    };
    const std::string pm = "\u202FPM";
    for (const auto& [label, text, stamp, shows] : std::vector<Case>{
             {"Ada Lovelace, meet at 1:05" + pm + ", 11:05" + pm, "meet at 1:05" + pm, "1:05" + pm, false},
             {"Ada Lovelace, meet at 1:05" + pm + ", 1:05" + pm, "meet at 1:05" + pm, "1:05" + pm, true},
             {"Ada, 3:05\u306B\u4F1A\u304A\u3046, 13:05", "3:05\u306B\u4F1A\u304A\u3046", "3:05", false},
             {"Ada, quedamos a las 3:05, 13:05", "quedamos a las 3:05", "3:05", false},
             // The text is the time itself, and no time follows it.
             {"Ada, 1:05" + pm, "1:05" + pm, "1:05" + pm, false},
             // Invisible marks and spaces after the time.
             {"\u0622\u062F\u0627, \u062A\u0645\u0627\u0645, \u06F3:\u06F0\u06F5\u200F ", "\u062A\u0645\u0627\u0645",
              "\u06F3:\u06F0\u06F5", true},
             // Something after the time.
             {"Ada, ok, 1:05" + pm + ", Read", "ok", "1:05" + pm, false}}) {
        EXPECT_EQ(MessagesAX::showsStamp(label, stamp, text), shows) << label << " / " << stamp;
    }
}

// A label is read by its parts: the word for what a bubble holds ("Image",
// or the locale's word) and a missing time are no part of the sender, and a
// name another sender of the conversation goes by names no one alone.
TEST(MessagesLocating, ASenderIsReadFromTheLabelsParts) {
    MessagesAX::MessageTarget lena;
    lena.senderName = "Lena M\u00FCller";
    lena.senderHandle = "+4915112345678";
    MessagesAX::MessageTarget shared = lena;
    shared.otherSenders = {{"Lena Schmidt", "lena@example.com"}};
    struct Case {
        std::string label, text;
        const MessagesAX::MessageTarget* target;
        bool names;
    };
    for (const auto& [label, text, target, names] : std::vector<Case>{
             {"Lena M\u00FCller, Image, 11:28", "", &lena, true},
             {"Lena M\u00FCller, \u753B\u50CF, 11:28", "", &lena, true},
             {"Lena M\u00FCller, Imagen", "", &lena, true},
             {"Lena M\u00FCller, Image, look, 11:28", "look", &lena, true},
             {"Lena M\u00FCller, ok", "ok", &lena, true},
             {"Bob Stone, Image, 11:28", "", &lena, false},
             {"Lena, Image, 11:28", "", &lena, true},
             {"Lena, Image, 11:28", "", &shared, false},
             {"Lena M\u00FCller, Image, 11:28", "", &shared, true}}) {
        EXPECT_EQ(MessagesAX::namesSender(label, text, *target), names) << label;
    }
}

// An unnamed group's row names it by its members as windows draw them: whole
// at any size, cut short anywhere after a whole name, or with the rest told
// by how many or by a word; a number shown is how many are left out.
TEST(MessagesLocating, AGroupIsDrawnByItsMembersWholeOrShort) {
    const std::vector<std::string> firsts = {"Bea", "Cal", "Dee", "Eve", "Fay", "Gus", "Hal", "Ivy", "Jon", "Kim",
                                             "Lou", "Max", "Ned", "Oda", "Pia", "Rex", "Sol", "Tia", "Uma", "Vic"};
    auto group = [&](std::size_t n) {
        MessagesAX::Naming naming;
        for (std::size_t i = 0; i < n; ++i)
            naming.members.push_back({{firsts[i] + " Moss", firsts[i], "Moss"}, std::string("+1312555") + std::to_string(1000 + i)});
        return naming;
    };
    std::string twenty;
    for (std::size_t i = 0; i < 20; ++i) twenty += (i == 0 ? "" : i == 19 ? " & " : ", ") + firsts[i];
    struct Case {
        std::string drawn;
        std::size_t members;
        bool whole, surelyShort, asDrawn;  // namesWhole, drawsShort, namesAsDrawn
    };
    for (const auto& [drawn, members, whole, surelyShort, asDrawn] : std::vector<Case>{
             {"Bea, Cal & Dee", 3, true, false, true},
             {"Bea, Cal & Dee", 4, false, false, false},
             {twenty, 20, true, false, true},
             {twenty, 19, false, false, false},
             {"Bea, Cal, and\u2026", 4, false, true, true},
             {"Bea, Cal, Dee, and E\u2026", 5, false, true, true},
             {"Bea, Cal, Dee, and Z\u2026", 5, false, false, false},
             {"Bea, Cal, D...", 4, false, true, true},
             {"B\u2026", 4, false, false, true},
             {"Bea, Cal, Dee & 11 more", 14, false, true, true},
             {"Bea, Cal, Dee & 11 more", 13, false, false, false},
             {"Bea, Cal, Dee + 11 more", 14, false, true, true},
             {"Bea, Cal, Dee and others", 6, false, true, true},
             {"Bea, Cal, Dee and others", 3, false, false, false},
             {"Bea et 4 autres", 5, false, true, true},
             {"Bea, Cal, Dee y otros", 5, false, true, true},
             {"Bea\u3001Cal\u3001Dee\u307B\u304B", 5, false, true, true},
             {"Bea, Cal, Dee, ok", 3, false, false, false},
             {"Bea, Cal, Dee, 3 more days", 3, false, false, false},
             // A whole name is not two members' given and family names.
             {"Bea Moss, Cal Moss \uC678 18\uBA85", 20, false, true, true},
             {"Bea Moss, Cal Moss \uC678 16\uBA85", 20, false, false, false}}) {
        const auto naming = group(members);
        EXPECT_EQ(MessagesAX::namesWhole(drawn, naming), whole) << drawn << " / " << members;
        EXPECT_EQ(MessagesAX::drawsShort(drawn, naming), surelyShort) << drawn << " / " << members;
        EXPECT_EQ(MessagesAX::namesAsDrawn(drawn, naming), asDrawn) << drawn << " / " << members;
    }
}

}  // namespace
}  // namespace zov::computer
