/*
 * Turns a JSON call from the page into a call on App, and the outcome into a BridgeReply.
 * CallMethod takes the name and the argument text apart from each other, CallMessage takes both in
 * one message; each runs inside guarded and hands a JSON array to dispatch. There the name picks a
 * row of kMethods, the argument count is checked, and the row's function decodes through Decoder,
 * calls App and encodes. Decoding stops at the first bad argument, before App is called. No state
 * is kept between calls here: documents, revisions and tokens are App's business.
 */
#include "app/bridge.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/json.h"

namespace tabulix {

namespace {

using nlohmann::json;

// Decoding the page's arguments. Each failure is one sentence naming the
// method and the argument, so that a fault in the page is found quickly.
class Decoder {
 public:
  // Copies the name but refers to the argument array, so a Decoder must not outlive the array.
  // dispatch keeps it on the stack for one call.
  Decoder(std::string_view method, const json& args) : method_(method), args_(args) {}

  // Must pass before any decoding: the methods below index args_ without a bounds check, and
  // reading past the end of a const JSON array is undefined. LoadFile with one argument gives
  // "LoadFile takes 2 arguments, not 1".
  std::optional<Error> expectCount(std::size_t count) const {
    if (args_.size() == count) return std::nullopt;
    return Error(method_ + " takes " + std::to_string(count) +
                 (count == 1 ? " argument, not " : " arguments, not ") +
                 std::to_string(args_.size()));
  }

  Result<std::string> text(std::size_t index, std::string_view what) const {
    const json& v = args_[index];
    if (!v.is_string()) return Error("The " + std::string(what) + " passed to " + method_ + " must be text");
    return v.get<std::string>();
  }

  // Checks types, not values: an unknown encoding name gets through and is left to the service.
  // Keys not named here are ignored, and the order of the lines decides which of several wrong
  // options is reported.
  Result<ParseOptions> parseOptions(std::size_t index) const {
    const json& v = args_[index];
    if (!v.is_object()) return Error(notObject("source options"));
    ParseOptions o;
    // The sense is reversed from the usual optional: a value means failure, and nothing means that
    // the field was read or was missing.
    if (auto e = field(v, "encoding", "option", o.Encoding)) return *e;
    if (auto e = field(v, "delimiter", "option", o.Delimiter)) return *e;
    if (auto e = field(v, "header", "option", o.Header)) return *e;
    if (auto e = field(v, "quoteMode", "option", o.QuoteMode)) return *e;
    return o;
  }

  // The flags are read one by one and not compared, so keepLongRows and leaveOutLongRows can both
  // arrive true.
  Result<Repairs> repairs(std::size_t index) const {
    const json& v = args_[index];
    if (!v.is_object()) return Error(notObject("repairs"));
    Repairs r;
    if (auto e = field(v, "headers", "repair", r.Headers)) return *e;
    if (auto e = field(v, "padRows", "repair", r.PadRows)) return *e;
    if (auto e = field(v, "keepUneven", "repair", r.KeepUneven)) return *e;
    if (auto e = field(v, "formulaProtection", "repair", r.FormulaProtection)) return *e;
    if (auto e = field(v, "padBlankRows", "repair", r.PadBlankRows)) return *e;
    if (auto e = field(v, "keepLongRows", "repair", r.KeepLongRows)) return *e;
    if (auto e = field(v, "leaveOutLongRows", "repair", r.LeaveOutLongRows)) return *e;
    if (auto e = field(v, "keepMalformed", "repair", r.KeepMalformed)) return *e;
    if (auto e = field(v, "leaveOutMalformed", "repair", r.LeaveOutMalformed)) return *e;
    if (auto e = field(v, "skipPreamble", "repair", r.SkipPreamble)) return *e;
    return r;
  }

  // An empty object decodes without error and leaves the members at their initial values; whether
  // those allow an export is settled by the review, not here.
  Result<ExportOptions> exportOptions(std::size_t index) const {
    const json& v = args_[index];
    if (!v.is_object()) return Error(notObject("export options"));
    ExportOptions o;
    if (auto e = field(v, "encoding", "export option", o.Encoding)) return *e;
    if (auto e = field(v, "delimiter", "export option", o.Delimiter)) return *e;
    if (auto e = field(v, "lineEnding", "export option", o.LineEnding)) return *e;
    if (auto e = field(v, "format", "export option", o.Format)) return *e;
    return o;
  }

 private:
  std::string notObject(std::string_view what) const {
    return "The " + std::string(what) + " passed to " + method_ + " must be a JSON object";
  }

  // A missing key keeps the empty value; a present key must have the type.
  std::optional<Error> field(const json& object, const char* key, std::string_view what,
                             std::string& out) const {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // A key present with null is not a missing key: {"quoteMode": null} fails here.
    if (!it->is_string()) return Error(wrongType(key, what, "text"));
    out = it->get<std::string>();
    return std::nullopt;
  }

  // The type of the record's member picks between the two overloads, so changing a member from
  // bool to string also changes what the page must send. Numbers do not pass for booleans: 1 is
  // refused.
  std::optional<Error> field(const json& object, const char* key, std::string_view what,
                             bool& out) const {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (!it->is_boolean()) return Error(wrongType(key, what, "true or false"));
    out = it->get<bool>();
    return std::nullopt;
  }

  std::string wrongType(const char* key, std::string_view what, std::string_view kind) const {
    return "The " + std::string(what) + " \"" + key + "\" passed to " + method_ + " must be " +
           std::string(kind);
  }

  std::string method_;
  const json& args_;
};

BridgeReply failed(std::string message) { return BridgeReply{false, std::move(message)}; }
BridgeReply succeeded(std::string json) { return BridgeReply{true, std::move(json)}; }

// Calls encode only on a successful result, so encoders need not handle errors. The error's
// sentence goes to the page unchanged.
template <class T, class Encode>
BridgeReply reply(const Result<T>& result, Encode encode) {
  if (!result.ok()) return failed(result.message());
  return succeeded(encode(result.value()));
}

// OpenFile can succeed without a snapshot, as when the dialog is cancelled. The page then gets a
// successful null rather than an error.
std::string openedJson(const std::optional<Snapshot>& snapshot) {
  return snapshot ? snapshotJson(*snapshot) : std::string("null");
}

// One method the page can call: its name, the number of its arguments, and
// the step that decodes them in order, calls the service and encodes the
// result. The table below is the only list of the page's methods on the
// native side: the shell's injected script is built from it.
struct Method {
  std::string_view name;
  // Must be greater than the highest index that call decodes, since this count is what keeps the
  // Decoder's indexing in range.
  std::size_t arguments;
  // A plain function pointer, so the lambdas in the table cannot capture; what they need comes in
  // as app and args.
  BridgeReply (*call)(App& app, const Decoder& args);
};

// The row order is visible outside: BridgeMethodNames returns it, and a test compares it with the
// page's own list, so a row added or moved here needs the same change there.
constexpr Method kMethods[] = {
    {"InitialDocument", 0,
     [](App& app, const Decoder&) { return succeeded(snapshotJson(app.InitialDocument())); }},
    {"OpenFile", 1,
     [](App& app, const Decoder& d) {
       auto options = d.parseOptions(0);
       if (!options.ok()) return failed(options.message());
       return reply(app.OpenFile(*options), openedJson);
     }},
    {"LoadFile", 2,
     [](App& app, const Decoder& d) {
       auto path = d.text(0, "path");
       if (!path.ok()) return failed(path.message());
       auto options = d.parseOptions(1);
       if (!options.ok()) return failed(options.message());
       return reply(app.LoadFile(*path, *options), snapshotJson);
     }},
    {"Diagnose", 1,
     [](App& app, const Decoder& d) {
       auto options = d.parseOptions(0);
       if (!options.ok()) return failed(options.message());
       return reply(app.Diagnose(*options), snapshotJson);
     }},
    {"Review", 3,
     [](App& app, const Decoder& d) {
       auto revision = d.text(0, "revision");
       if (!revision.ok()) return failed(revision.message());
       auto repairs = d.repairs(1);
       if (!repairs.ok()) return failed(repairs.message());
       auto options = d.exportOptions(2);
       if (!options.ok()) return failed(options.message());
       return reply(app.Review(*revision, *repairs, *options), reviewResultJson);
     }},
    {"Export", 1,
     [](App& app, const Decoder& d) {
       auto token = d.text(0, "token");
       if (!token.ok()) return failed(token.message());
       return reply(app.Export(*token), exportResultJson);
     }},
    // Shows the last copy written: the page cannot name what is shown.
    {"ShowInFolder", 0,
     [](App& app, const Decoder&) {
       Status shown = app.ShowInFolder();
       if (!shown) return failed(shown.message());
       return succeeded("null");
     }},
    // Asked by the page while one of the calls above runs: each is answered
    // on a thread of its own at once, never behind the running call.
    {"Progress", 0,
     [](App& app, const Decoder&) { return succeeded(callProgressJson(app.ProgressNow())); }},
    {"Cancel", 0,
     [](App& app, const Decoder&) {
       // The reply says that the request was passed on, not that the running call has ended.
       app.Cancel();
       return succeeded("null");
     }},
};

constexpr std::string_view kStartupFromPage = "The start-up hook cannot be called from the page";

BridgeReply dispatch(App& app, std::string_view name, const json& args) {
  for (const Method& method : kMethods) {
    if (method.name != name) continue;
    Decoder d(name, args);
    if (auto e = d.expectCount(method.arguments)) return failed(e->message());
    return method.call(app, d);
  }
  // The name has no row in the table, so this branch merely gives it a clearer sentence than
  // "Unknown method".
  if (name == "startup") return failed(std::string(kStartupFromPage));
  return failed("Unknown method \"" + std::string(name) + "\"");
}

// Runs `call`, turning any exception that escapes a method into a failed
// call: the page gets a sentence and the window shell never sees a throw.
template <class Call>
BridgeReply guarded(std::string_view method, Call call) {
  // The empty handler falls through to the second try. Building the sentence allocates and may
  // throw in turn, for instance when memory has run out; the last reply has an empty payload,
  // which needs no allocation.
  try {
    return call();
  } catch (...) {
  }
  try {
    return failed(std::string(method) + " stopped on an internal error");
  } catch (...) {
    return BridgeReply{false, {}};
  }
}

std::string argumentsNotAnArray(std::string_view method) {
  return "The arguments of " + std::string(method) + " must be a JSON array";
}

}  // namespace

std::vector<std::string_view> BridgeMethodNames() {
  std::vector<std::string_view> names;
  // The views point at string literals, so they stay valid after the vector is gone.
  for (const Method& method : kMethods) names.push_back(method.name);
  return names;
}

BridgeReply CallMethod(App& app, std::string_view method, std::string_view argsJson) {
  return guarded(method, [&] {
    // With exceptions off, a parse failure yields a discarded value. Empty text, a missing bracket
    // and invalid UTF-8 all end up here.
    json args = json::parse(argsJson.begin(), argsJson.end(), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) {
      return failed("The arguments of " + std::string(method) + " are not valid JSON");
    }
    // Arguments are read by position, so {"0": "t"} is refused although its size is 1.
    if (!args.is_array()) return failed(argumentsNotAnArray(method));
    return dispatch(app, method, args);
  });
}

constexpr std::string_view kCallNotAnObject = "The page's call is not a valid JSON object";
constexpr std::string_view kCallNamesNoMethod = "The page's call names no method";

BridgeReply CallMessage(App& app, std::string_view messageJson) {
  // The method's name is not known until the message is parsed, so an exception on this path is
  // reported as "The call stopped on an internal error", even if it came from a named method.
  return guarded("The call", [&] {
    json message =
        json::parse(messageJson.begin(), messageJson.end(), nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded() || !message.is_object()) {
      return failed(std::string(kCallNotAnObject));
    }
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) {
      return failed(std::string(kCallNamesNoMethod));
    }
    const std::string name = method->get<std::string>();
    auto args = message.find("args");
    // A message without "args" counts as a call with no arguments: enough for InitialDocument,
    // while LoadFile fails with "takes 2 arguments, not 0". An "args" that is present but null is
    // refused below.
    if (args == message.end()) return dispatch(app, name, json::array());
    if (!args->is_array()) return failed(argumentsNotAnArray(name));
    return dispatch(app, name, *args);
  });
}

std::string snapshotJson(const Snapshot& snapshot) {
  JsonWriter w;
  w.beginObject();
  w.key("revision").value(snapshot.Revision);
  w.key("document");
  // The key is already written, so both branches must write exactly one value. With no document
  // the page sees null, not a missing key.
  if (snapshot.Doc) {
    writeJson(w, *snapshot.Doc);
  } else {
    w.null();
  }
  // Only the start-up snapshot can carry a start-up failure.
  if (!snapshot.StartupError.empty()) w.key("startupError").value(snapshot.StartupError);
  w.endObject();
  return w.take();
}

std::string callProgressJson(const CallProgress& progress) {
  JsonWriter w;
  w.beginObject();
  w.key("active").value(progress.Active);
  w.key("step").value(progress.Step);
  w.key("fraction").value(progress.Fraction);
  w.endObject();
  return w.take();
}

std::string reviewResultJson(const ReviewResult& result) {
  JsonWriter w;
  w.beginObject();
  w.key("token").value(result.Token);
  w.key("plan");
  // The token is written whether or not there is a plan; a missing plan becomes null.
  if (result.Reviewed) {
    writeJson(w, *result.Reviewed);
  } else {
    w.null();
  }
  w.endObject();
  return w.take();
}

}  // namespace tabulix
