/*
 * Drives the dispatcher from a command name and JSON arguments to a reply, and checks routing,
 * error wording, threads and reply counts. Fixture wires a registry, runtime and app handle to a
 * dispatcher, and tests bind small handlers to names from the command table. Replies land in a
 * ReplyBox, since they may come from worker threads, and the test thread waits there before it
 * looks at them. The last test checks the command table itself, without dispatching.
 */
#include "core/commands/dispatcher.h"
#include "core/app_handle.h"
#include "core/commands/command_registry.h"
#include "core/queue_main_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

using tavelo::util::Json;
using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::core {
namespace {

struct Reply {
    bool ok;
    Json value;
};

// Collects replies from any thread.
class ReplyBox {
public:
    // The channel captures this box by pointer, so the box must stay alive until the calls that
    // use it have been answered.
    ReplyChannel channel() {
        return ReplyChannel([this](bool ok, Json value) {
            std::lock_guard lock(mutex_);
            replies_.push_back({ok, std::move(value)});
            cv_.notify_all();
        });
    }
    // Returns a copy of whatever has arrived once the count is reached or 30 seconds have passed.
    // After a timeout the list is shorter than asked for, so callers check its size before
    // trusting it.
    std::vector<Reply> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return replies_.size() >= count; });
        return replies_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Reply> replies_;
};

// Members are built in declaration order: the app handle needs the loop and runtime, and the
// dispatcher needs the registry and app, so their order matters.
struct Fixture {
    QueueMainLoop loop;
    Runtime runtime{4, 2};
    AppHandle app{ShellMode::Headless, loop, runtime};
    CommandRegistry registry;
    Dispatcher dispatcher{registry, app};

    // Returns whether the name was handled, not whether the command succeeded; success or failure
    // arrives in the box. The bytes flag only marks the payload and leaves the JSON object in
    // place.
    bool dispatch(const std::string& name, Json args, ReplyBox& box, bool bytes = false) {
        Invocation invocation;
        invocation.command = name;
        invocation.payload.object = std::move(args);
        invocation.payload.is_bytes = bytes;
        invocation.reply = box.channel();
        invocation.app = &app;
        return dispatcher.dispatch_invocation(std::move(invocation));
    }

    // Blocks until the single reply is there. If none came in time, at() throws and ends the test
    // instead of reading past the list.
    Reply call(const std::string& name, Json args, bool bytes = false) {
        ReplyBox box;
        EXPECT_TRUE(dispatch(name, std::move(args), box, bytes));
        auto replies = box.wait_for(1);
        EXPECT_EQ(replies.size(), 1u);
        return replies.at(0);
    }
};

struct TestRecord {
    std::string save_path;
};

}  // namespace

template <>
struct ArgDecoder<TestRecord> {
    // The specialization sits outside the unnamed namespace because it has to be declared in a
    // namespace that encloses the template. Its type name in the error is the one the
    // stop_recording case expects, and an object without save_path decodes to an empty path.
    static Result<TestRecord> decode(const Json& v) {
        if (!v.is_object()) return make_error(invalid_type(v, "struct RecordingArgs"));
        return TestRecord{v.value("save_path", "")};
    }
};

namespace {

// Names must match exactly: a capital letter, a trailing space or tab, or an empty name makes the
// dispatch return false.
TEST(Dispatcher, UnknownNamesAreNotHandledAndGetNoReply) {
    Fixture f;
    for (const char* name :
         {"no_such_command", "Api_get_meetings", "api_get_meetings ", "", "api_get_meetings\t"}) {
        ReplyBox box;
        EXPECT_FALSE(f.dispatch(name, Json::object(), box)) << name;
    }
    EXPECT_EQ(Dispatcher::not_found_text("Api_get_meetings"), "Command Api_get_meetings not found");
}

TEST(Dispatcher, ErrorTextsRepeatOnlyTheStartOfAHugeArgument) {
    Fixture f;
    const std::string huge(10'000'000, 'm');
    // A quoted argument is cut after 300 characters and gets an ellipsis.
    const std::string cut = std::string(300, 'm') + "\u2026";
    f.registry.bind("api_save_model_config", [](CommandArgs& args) -> Result<Json> {
        auto model = args.required<std::string>("model");
        return make_error("Model " + model + " not found");  // a command that forgot to cut
    });
    f.registry.bind("track_meeting_ended", [](CommandArgs& args) -> Result<Json> {
        return Json(args.required<std::uint64_t>("chunksProcessed"));
    });
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    // Two limits are at work. The decoder's message repeats 300 characters of the argument, while
    // a handler's own message is cut as a whole: the 6 characters of "Model " plus 4090 of the
    // argument make 4096, and the ellipsis comes on top.
    const std::vector<Case> cases = {
        {"track_meeting_ended",
         {{"chunksProcessed", huge}},
         "invalid args `chunksProcessed` for command `track_meeting_ended`: invalid type: string \"" + cut +
             "\", expected u64"},
        {"api_save_model_config", {{"model", huge}}, "Model " + std::string(4090, 'm') + "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto reply = f.call(c.command, c.args);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.value, c.error);
    }
    EXPECT_EQ(Dispatcher::not_found_text(huge), "Command " + cut + " not found");
}

// No handler is bound here, so each name in the table must be accepted and still answered with an
// error. One box collects the replies from all calls, in whatever order they finish.
TEST(Dispatcher, EveryTableNameRoutesAndUnboundOnesSayNotImplemented) {
    Fixture f;
    ReplyBox box;
    for (const auto& spec : kCommandTable)
        ASSERT_TRUE(f.dispatch(std::string(spec.name), Json::object(), box));
    auto replies = box.wait_for(kCommandCount);
    ASSERT_EQ(replies.size(), kCommandCount);
    for (const auto& reply : replies) {
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.value.get<std::string>().ends_with(" is not implemented yet")) << reply.value;
    }
}

TEST(Dispatcher, ArgumentErrorsUseTheDeclaredOrderAndTheReaderWording) {
    Fixture f;
    bool ran = false;
    // A failed read does not return to the handler, so the lines after it are skipped. Every case
    // for this command lacks a valid level or message, which is why ran must still be false at the
    // end.
    f.registry.bind("write_frontend_log", [&](CommandArgs& args) -> Result<Json> {
        args.required<std::string>("level");
        args.required<std::string>("message");
        ran = true;
        return Json(nullptr);
    });
    // The order of these reads decides which error is reported. With a text as
    // totalDurationSeconds and no hadFatalError, the first one is named, because it is read first.
    f.registry.bind("track_meeting_ended", [](CommandArgs& args) -> Result<Json> {
        auto total = args.optional<double>("totalDurationSeconds");
        auto chunks = args.required<std::uint64_t>("chunksProcessed");
        auto fatal = args.required<bool>("hadFatalError");
        return Json{{"total", total ? Json(*total) : Json(nullptr)}, {"chunks", chunks}, {"fatal", fatal}};
    });
    f.registry.bind("stop_recording", [](CommandArgs& args) -> Result<Json> {
        return Json(args.required<TestRecord>("args").save_path);
    });

    struct Case {
        const char* command;
        Json args;
        bool bytes;
        const char* expected_error;  // nullptr: success
    };
    // A null counts as absent for an optional argument but is a type error for a required one. For
    // an unsigned number, -1 has the right type but an invalid value, while 1.5 is already the
    // wrong type. In the last case the outer save_path is ignored, since the handler reads only
    // the args key.
    const Case cases[] = {
        {"write_frontend_log", Json::object(), false,
         "invalid args `level` for command `write_frontend_log`: command write_frontend_log missing required "
         "key level"},
        {"write_frontend_log",
         {{"level", 5}},
         false,
         "invalid args `level` for command `write_frontend_log`: invalid type: integer `5`, expected a "
         "string"},
        {"write_frontend_log",
         {{"level", nullptr}, {"message", "x"}},
         false,
         "invalid args `level` for command `write_frontend_log`: invalid type: null, expected a string"},
        {"write_frontend_log",
         {{"level", "info"}, {"message", true}},
         false,
         "invalid args `message` for command `write_frontend_log`: invalid type: boolean `true`, expected a "
         "string"},
        {"write_frontend_log", Json::object(), true,
         "invalid args `level` for command `write_frontend_log`: command write_frontend_log expected a value "
         "for key "
         "level but the IPC call used a bytes payload"},
        {"track_meeting_ended",
         {{"chunksProcessed", -1}, {"hadFatalError", false}},
         false,
         "invalid args `chunksProcessed` for command `track_meeting_ended`: invalid value: integer `-1`, "
         "expected u64"},
        {"track_meeting_ended",
         {{"chunksProcessed", 1.5}, {"hadFatalError", false}},
         false,
         "invalid args `chunksProcessed` for command `track_meeting_ended`: invalid type: floating point "
         "`1.5`, "
         "expected u64"},
        {"track_meeting_ended",
         {{"totalDurationSeconds", "x"}, {"chunksProcessed", 1}},
         false,
         "invalid args `totalDurationSeconds` for command `track_meeting_ended`: invalid type: string \"x\", "
         "expected "
         "f64"},
        {"track_meeting_ended",
         {{"totalDurationSeconds", nullptr}, {"chunksProcessed", 3}, {"hadFatalError", true}},
         false,
         nullptr},
        {"stop_recording",
         {{"args", "x"}},
         false,
         "invalid args `args` for command `stop_recording`: invalid type: string \"x\", expected struct "
         "RecordingArgs"},
        {"stop_recording", {{"args", {{"save_path", "/a"}}}, {"save_path", "ignored"}}, false, nullptr},
    };
    for (const auto& c : cases) {
        auto reply = f.call(c.command, c.args, c.bytes);
        if (c.expected_error) {
            EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
            EXPECT_EQ(reply.value, Json(c.expected_error));
        } else {
            EXPECT_TRUE(reply.ok) << reply.value;
        }
    }
    EXPECT_FALSE(ran);
}

// Payload problems surface only when a handler reads an argument, so a bytes payload or an array
// passes here.
TEST(Dispatcher, CommandsWithoutParametersIgnoreAnyPayload) {
    Fixture f;
    f.registry.bind("get_audio_devices", [](CommandArgs&) -> Result<Json> { return Json::array(); });
    EXPECT_TRUE(f.call("get_audio_devices", Json::object(), /*bytes=*/true).ok);
    EXPECT_TRUE(f.call("get_audio_devices", Json::array({1, 2}), false).ok);
}

TEST(Dispatcher, MissingManagedObjectIsReportedUnwrapped) {
    Fixture f;
    // A type local to this test cannot have been registered with the app by anyone else, so the
    // lookup is bound to fail.
    struct NotRegistered {};
    f.registry.bind("api_get_meetings", [](CommandArgs& args) -> Result<Json> {
        args.managed<NotRegistered>("state");
        return Json(nullptr);
    });
    auto reply = f.call("api_get_meetings", Json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.value.get<std::string>().find("`state` on command `api_get_meetings`"),
              std::string::npos);
}

// The handlers store their thread ids before replying, and call() returns after taking the box's
// lock, so the worker's write is visible here.
TEST(Dispatcher, SyncCommandsRunOnTheCallersThreadAsyncOnesElsewhere) {
    Fixture f;
    std::thread::id sync_thread, async_thread;
    f.registry.bind("is_analytics_enabled", [&](CommandArgs&) -> Result<Json> {
        sync_thread = std::this_thread::get_id();
        return Json(true);
    });
    f.registry.bind("is_recording", [&](CommandArgs&) -> Result<Json> {
        async_thread = std::this_thread::get_id();
        return Json(false);
    });
    f.call("is_analytics_enabled", Json::object());
    f.call("is_recording", Json::object());
    EXPECT_EQ(sync_thread, std::this_thread::get_id());
    EXPECT_NE(async_thread, std::this_thread::get_id());
}

// A room that counts a command's calls from their arrival (the program's end waiting for each start) holds
// one from the dispatch, before any worker runs it, until it has been answered.
TEST(Dispatcher, AnArrivalHoldLastsFromTheDispatchUntilTheCallIsAnswered) {
    Fixture f;
    int taken = 0;
    // A weak pointer watches the hold without prolonging it.
    std::weak_ptr<void> hold;
    std::promise<void> released;
    bool held_while_running = false;
    f.registry.bind("is_recording", [&](CommandArgs&) -> Result<Json> {
        held_while_running = !hold.expired();
        return Json(false);
    });
    f.registry.hold_on_arrival("is_recording", [&] {
        ++taken;
        // The pointer itself is null, but a shared_ptr still counts its owners and runs the
        // deleter when the last one lets go. That sets the promise, and expired() stays false
        // until then.
        std::shared_ptr<void> made(nullptr, [&](void*) { released.set_value(); });
        hold = made;
        return made;
    });
    ReplyBox box;
    ASSERT_TRUE(f.dispatch("is_recording", Json::object(), box));
    // Read without waiting: the hold must already have been taken when the dispatch returns, even
    // if no worker has started the handler.
    EXPECT_EQ(taken, 1) << "taken by the dispatch itself";
    EXPECT_EQ(box.wait_for(1).size(), 1u);
    // The hold may be let go slightly after the reply is sent, so the test waits for the release
    // instead of checking it at once.
    EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(held_while_running);
}

TEST(Dispatcher, ManyConcurrentCallsGetOneReplyEach) {
    Fixture f;
    // Calls fall into three groups of 100 by n: multiples of 3 throw, a remainder of 1 returns an
    // error with its number, and a remainder of 2 succeeds with the number itself.
    f.registry.bind("get_vacancy", [](CommandArgs& args) -> Result<Json> {
        auto id = args.required<std::uint64_t>("n");
        if (id % 3 == 0) throw std::runtime_error("boom");
        if (id % 3 == 1) return make_error("error " + std::to_string(id));
        return Json(id);
    });
    ReplyBox box;
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i) f.dispatch("get_vacancy", {{"n", i}}, box);
    auto replies = box.wait_for(kCalls);
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCalls));
    // Lost or repeated replies show up here as well: 200 distinct texts from errors and successes
    // plus the one shared by the throws make 201.
    std::set<std::string> seen;
    for (const auto& r : replies) seen.insert(r.value.dump());
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCalls - kCalls / 3 + 1));  // every throw shares one text
}

// Adding or renaming a command has to keep to these limits: unique names of 11 to 43 characters,
// only lowercase letters and underscores. The number of synchronous commands is fixed too, so
// changing a command's kind means changing the 10 below.
TEST(CommandTable, HasTheFixedShape) {
    std::set<std::string_view> names;
    int sync = 0;
    for (const auto& spec : kCommandTable) {
        names.insert(spec.name);
        if (spec.kind == CommandKind::Sync) ++sync;
        EXPECT_GE(spec.name.size(), 11u) << spec.name;
        EXPECT_LE(spec.name.size(), 43u) << spec.name;
        for (char c : spec.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << spec.name;
    }
    EXPECT_EQ(names.size(), kCommandCount);
    EXPECT_EQ(sync, 10);
}

}  // namespace
}  // namespace tavelo::core
