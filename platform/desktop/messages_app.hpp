#pragma once
// A stand-in for the messaging application inside a scenario desktop: its
// tree is the scenario's, and this gives it the behaviour the tree alone
// lacks. It opens a tapback picker on a bubble's tapback action, enters reply
// mode and sends the composer's text on Return, opens an inline editor and
// commits it on Return, raises an undo-send sheet, opens a conversation in a
// window of its own and marks conversations as read; Escape dismisses what is
// open. A script runner accepts exactly the application's seven send scripts.
// Messages that "land" are written into the test's database: the stand-in
// plays the application, which owns that database.
//
// Scenario key "messages_app" (all optional but "pid"):
//   "pid": the application's process id (its tree is in "apps"),
//   "database": path of the Messages database it writes to,
//   "bubbles": {element id: {"guid", "chat", "reactions": [picker labels]}},
//   "rows": {sidebar row id: {"chat": chat guid, "chats": [more chat guids
//   the row stands for, marked read with it], "window": window element}},
//   "composer_chat": the chat of the main window's composer (element
//   "composer"), "composers": {composer element id: chat guid} of others,
//   "emoji": [custom emoji the picker offers], "palette": true,
//   "scrolled_away": {bubble id: [element ids gone once it is scrolled to]},
//   "undo_sheet": [button titles] (absent: Undo Send retracts at once),
//   "editor_copies": number of editable fields the Edit action opens (1),
//   "editor_reads": text the editor shows whatever is written into it,
//   "keeps_composer": true (Return leaves the composer's text unsent),
//   "refuse": ["T1", "T2:iMessage", "F1", {"script": "F2", "containing":
//     text}, ...] scripts refused (with the service type where the script has
//     one; an object refuses only when one of the script's values holds the
//     text), "lands": false (scripts are
//     accepted but nothing reaches the database), "inbox": folder that
//     receives a copy of every file sent, "stores": {handle: the handle as
//     the application keeps a new conversation with it}.
#include "platform/desktop/scenario.hpp"

#include <memory>

namespace zov::platform::desktop {

// Attaches the stand-in to `desktop` when `scenario` describes one, and makes
// its script runner the shared one.
void attachMessagesApp(const std::shared_ptr<ScenarioDesktop>& desktop, const nlohmann::json& scenario);

}  // namespace zov::platform::desktop
