#pragma once
// The hold of the user's keys, a file per mechanism with the state it owns:
//   held_keys.cpp     the user's keys and clicks held while an edit of ours
//                     has the caret away, and where each goes once let go
//   let_go_watch.cpp  the watch on keys let go into their own field while
//                     they may still be on their way there
#include "computer/insert/dictation_insert.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

namespace desk = platform::desktop;

namespace holding {

constexpr std::uint64_t kModifiers = 0x1E0000;  // shift, control, option, command

struct Held {
    desk::TapEvent event;
    // Where a key was pressed: the application in front and its focused field.
    std::int32_t pid = 0;
    std::optional<desk::Element> element;
};

// ---- held_keys.cpp ----

extern std::vector<Held> heldEvents;
extern int holds;
// Held keys that went to a field whose focus another program had taken:
// the focus goes back to where it put it once they have shown there.
struct Borrowed {
    desk::Element field, takenBy;
    std::u16string value;
    std::optional<desk::Range> selection;
    double since = 0;
    // The characters the keys sent there type; a key that types none (an
    // arrow, Delete, a shortcut) can't be seen to land: the bound is waited out.
    std::size_t typed = 0;
    bool unseen = false;
};
extern std::optional<Borrowed> borrowed;

std::int32_t frontPid();
void release();
void holdAgain();
void giveBackFocus();
void deliverWherePressed(const Held& h);

// ---- let_go_watch.cpp ----

// Keys let go into the field they were pressed in, typing `typed`, are
// on their way there, and another program may move the focus before they
// land. Until they show (or can't be on their way any more), a key for
// another field waits, so that nothing of the user's lands there behind
// them: where the field the focus went to is seen to change by exactly
// them at its caret, and by nothing else, since it was first seen, they
// are taken back out of it and go to their own field as a key held for a
// field that lost the focus does.
struct Sent {
    desk::Element field;
    std::vector<Held> keys;
    std::u16string typed, value;  // and their field's text as they went
    double since = 0;
    // The field the focus went to, as first seen, and how many of the
    // keys (`inOwn` units of `typed`) had shown in their own field then.
    std::optional<desk::Element> other;
    std::u16string otherValue;
    std::int64_t otherCaret = 0;
    std::size_t inOwn = 0, firstKey = 0;
    bool deleting = false;
    double deletePosted = 0;
    // A key went on to their field that can't be watched with them.
    bool spoiled = false;
};
extern std::optional<Sent> sent;
// Every key let go has shown in its field: it holds that many more
// characters (`f`: the focused field as just read).
bool sentShown(const DictationInsert::FieldNow& f = DictationInsert::fieldNow());
std::optional<std::u16string> typedInto(const std::vector<Held>& keys, const std::optional<desk::Element>& field);
bool joinsTheWatch();
void watchSent(std::vector<Held> keys);

}  // namespace holding

}  // namespace zov::computer
