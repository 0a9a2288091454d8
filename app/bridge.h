// The page's calls in and out: JSON arguments decoded in order into the
// records, the App method called, the result encoded as JSON or the error's
// sentence returned. Never throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"

namespace tabulix {

struct BridgeReply {
  bool ok = false;
  std::string payload;  // the result as JSON when ok, else the error's message
};

// The page's methods (InitialDocument, OpenFile, LoadFile, Diagnose, Review,
// Export, ShowInFolder), in the order of the one table that defines them.
std::vector<std::string_view> BridgeMethodNames();

// `method` is one of BridgeMethodNames(); `argsJson` is the JSON array of the
// page's arguments.
BridgeReply CallMethod(App& app, std::string_view method, std::string_view argsJson);

// One message from the page's transport: {"method": "...", "args": [...]}.
BridgeReply CallMessage(App& app, std::string_view messageJson);

// JSON forms of the service's records, as the page receives them.
std::string snapshotJson(const Snapshot& snapshot);
std::string reviewResultJson(const ReviewResult& result);
// {"active", "step", "fraction"}.
std::string callProgressJson(const CallProgress& progress);
// exportResultJson is the engine's (engine/export.h): tabulix-cli writes the same.

}  // namespace tabulix
