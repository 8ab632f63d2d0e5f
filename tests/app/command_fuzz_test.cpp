// Every command of the table under malformed arguments, through the headless transport: the process never
// dies, every call gets a reply carrying its id, and nothing under the app data folder changes but the
// database. Seeded and fixed in size, so a run is repeatable; commands bound later join by being in the
// table. Nothing outside is reached: the opener and the other helper programs are stubs, every service
// host is a closed loopback port, and there is no sound server or session bus.

#include "core/commands/command_table.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

using tavelo::core::kCommandTable;
using tavelo::util::Json;

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;

constexpr unsigned kDefaultSeed = 20261217;
constexpr int kShapesPerCommand = 25;
// Bounds the learning of one command's arguments, since each step costs a full call and its errors
// might never settle.
constexpr int kMaxLearnSteps = 60;

// Size and content hash, without the time stamp, so a file rewritten with the same bytes counts as
// unchanged. Opening a FIFO for reading waits for a writer, so no snapshot root may hold one; the
// test's fifo.wav lies in the recordings folder, which is not a root.
std::string file_fingerprint(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string data = s.str();
    return std::to_string(data.size()) + ":" + std::to_string(std::hash<std::string>{}(data));
}

// Every entry under `root` (files by content, folders, links by target), keyed by relative path.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    std::error_code ec;
    // With the error_code overload a missing root yields an empty map instead of an exception.
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const auto& path = it->path();
        auto relative = fs::relative(path, root).string();
        // Links are tested first because is_directory follows them: a link to a folder would pass
        // for a folder and its target would go unrecorded. The walk does not enter linked folders
        // either.
        if (it->is_symlink(ec))
            entries[relative] = "link:" + fs::read_symlink(path, ec).string();
        else if (it->is_directory(ec))
            entries[relative] = "folder";
        else
            entries[relative] = file_fingerprint(path);
    }
    return entries;
}

// The parent folders come first, since an ofstream does not create them and would fail without a
// word.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A stub that records its arguments in <log_dir>/<name>.txt instead of launching anything.
void write_stub(const fs::path& dir, const std::string& name, const fs::path& log_dir) {
    // "$*" joins the arguments of one launch into one line and >> appends, so xdg-open /a/b adds
    // the line /a/b. The log path stands in single quotes and so must not contain one.
    write_file(dir / name,
               "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (log_dir / (name + ".txt")).string() + "'\n");
    fs::permissions(dir / name, fs::perms::owner_all);
}

// The source of malformed values. All draws come from one generator, so the same seed and the same
// order of calls give the same values with the same standard library; one extra draw shifts
// everything after it.
class Fuzzer {
public:
    Fuzzer(unsigned seed, const AppFolders& folders) : rng_(seed) {
        const fs::path recordings = folders.videos() / "Tavelo";
        const fs::path app_data = folders.app_data();
        // Paths that climb out of a folder, pass through a link, name the database or a FIFO, and
        // texts that look like an option or an id. The megabyte text must stay last: some picks
        // leave it out by drawing from size() - 1 entries.
        strings_ = {"",
                    "x",
                    "ru",
                    "00000000-0000-0000-0000-000000000000",
                    "https://127.0.0.1:9/",
                    "Privacy_Nothing",
                    (recordings / ".." / ".." / "outside" / "canary.txt").string(),
                    (app_data / ".." / "com.tavelo.ai" / "tavelo.sqlite").string(),
                    (app_data / "tavelo.sqlite").string(),
                    (recordings / "fifo.wav").string(),
                    (recordings / "db-link.wav").string(),
                    (recordings / "outside-link").string() + "/canary.txt",
                    "../../../../etc/passwd",
                    "--help",
                    std::string(1 << 20, 'x')};
    }

    // An index from 0 to n - 1, so pick(4) == 0 holds one time in four. n must be at least 1, as 0
    // would wrap the upper bound to the largest size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    // Nine kinds with equal chance. Plain strings come from two of them, but the megabyte one only
    // from case 0: one draw in 9 * 15 = 135, which keeps the run short.
    Json hostile_value() {
        switch (pick(9)) {
            case 0: return strings_[pick(strings_.size())];
            case 1: return nullptr;
            case 2: return std::vector<Json>{-1, std::numeric_limits<std::int64_t>::min(), 0, 1.5}[pick(4)];
            case 3:
                // Numbers beyond common integer ranges: the first does not fit a signed 64-bit
                // field, and 4294967296 is one more than an unsigned 32-bit field holds.
                return std::vector<Json>{std::numeric_limits<std::uint64_t>::max(), 1e308,
                                         4294967296}[pick(3)];
            case 4: return pick(2) == 0;
            case 5: return Json::array({hostile_scalar(), hostile_scalar()});
            case 6: return Json{{"meeting_name", hostile_scalar()}, {"save_path", hostile_scalar()}};
            case 7: return Json::object();
            default: return strings_[pick(strings_.size() - 1)];  // no megabyte
        }
    }

private:
    // The filling for arrays and records: it never nests further and leaves out the megabyte
    // string.
    Json hostile_scalar() {
        switch (pick(3)) {
            case 0: return strings_[pick(strings_.size() - 1)];
            case 1: return -1;
            default: return nullptr;
        }
    }

    std::mt19937 rng_;
    std::vector<std::string> strings_;
};

// Collects the calls that got no reply rather than stopping at the first, so one silent command
// does not hide the rest of the table.
class FuzzRun {
public:
    explicit FuzzRun(HeadlessSession& session) : session_(session) {}
    const std::vector<std::string>& missing_replies() const { return missing_replies_; }

    // One call; a missing reply is recorded, not thrown.
    std::optional<Json> call(const std::string& command, const Json& args) {
        try {
            return session_.call(command, args, std::chrono::seconds(120));
        } catch (const std::exception&) {
            // Cut to 200 characters because the arguments may hold the megabyte string.
            missing_replies_.push_back(command + " " + args.dump().substr(0, 200));
            return std::nullopt;
        }
    }

    // A line the JSON writer could not make (invalid UTF-8, extreme nesting); its reply must carry its id.
    void call_raw(const std::string& command, const std::string& args_text) {
        // The counter gives each raw line its own id, so a late reply to an earlier line is not
        // taken for this one.
        std::string id = "raw-" + std::to_string(++raw_id_);
        session_.send_raw(R"({"id":")" + id + R"(","cmd":")" + command + R"(","args":)" + args_text + "}");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // Messages with another id or none are read and dropped. The outer deadline ends the
            // wait even if such messages keep coming.
            auto message = session_.next_message(std::chrono::seconds(120));
            if (!message) break;
            if (message->contains("id") && (*message)["id"] == id) return;
        }
        missing_replies_.push_back(command + " (raw) " + args_text.substr(0, 60));
    }

private:
    HeadlessSession& session_;
    std::vector<std::string> missing_replies_;
    int raw_id_ = 0;
};

// The keys a command asks for, learnt from its own argument errors: a missing key (or a missing field of
// a record) is added with the first kind of value it accepts. Returns arguments the decoder takes.
Json learn_arguments(FuzzRun& run, const std::string& command) {
    // These follow the wording of the decoder's errors. If that wording changes, learning stops
    // early and the fuzzing goes on with fewer keys, without any failure to show it.
    static const std::regex kMissing(R"(missing required key (\w+))");
    static const std::regex kWrongType(R"(^invalid args `(\w+)`)");
    static const std::regex kMissingField(R"(missing field `(\w+)`)");
    // The empty object comes first, so a key that takes a record shows itself by a missing-field
    // error before plain values are tried. Fields start at index 1 and so never get an object.
    const std::vector<Json> candidates = {Json::object(), "x", 1, true, Json::array(), 0.5};
    Json args = Json::object();
    std::map<std::string, std::size_t> tried;  // per key or "key.field"
    std::map<std::string, std::string> last_field;
    // For a key `id` that takes a string: {} gives "missing required key id", so id becomes the
    // empty object; the wrong-type error then moves it on to "x", and the loop ends once no error
    // names a key.
    for (int step = 0; step < kMaxLearnSteps; ++step) {
        auto reply = run.call(command, args);
        if (!reply || !reply->contains("err") || !(*reply)["err"].is_string()) break;
        const std::string error = (*reply)["err"].get<std::string>();
        std::smatch match;
        if (std::regex_search(error, match, kMissing)) {
            args[match[1].str()] = candidates[tried[match[1].str()]++];
            continue;
        }
        // An error that names none of the keys sent has nothing more to teach, so the arguments
        // stand as they are.
        if (!std::regex_search(error, match, kWrongType) || !args.contains(match[1].str())) break;
        const std::string key = match[1];
        Json& value = args[key];
        if (value.is_object() && std::regex_search(error, match, kMissingField)) {
            const std::string field = match[1];
            last_field[key] = field;
            // The index runs over 1 to 5: a field's first try is 1 + 0 % 5, which is "x".
            value[field] = candidates[1 + tried[key + "." + field]++ % (candidates.size() - 1)];
        } else if (value.is_object() && last_field.count(key)) {
            // The error names the key but no field, so the field added last is taken to be the one
            // of the wrong type and gets its next candidate. After five tries the search ends.
            const std::string& field = last_field[key];
            std::size_t next = tried[key + "." + field]++;
            if (next >= candidates.size() - 1) break;
            value[field] = candidates[1 + next];
        } else {
            // When the candidates run out the key keeps the last one, 0.5, and learning stops; the
            // key itself is still there to be spoiled.
            std::size_t next = tried[key]++;
            if (next >= candidates.size()) break;
            value = candidates[next];
        }
    }
    return args;
}

TEST(CommandFuzz, EveryCommandAnswersMalformedArgumentsAndTouchesNoFileOfTheApp) {
    // Lets a failing run be repeated with the seed shown in its trace. A text that is not a number
    // reads as seed 0.
    const char* seed_text = std::getenv("TAVELO_FUZZ_SEED");
    const unsigned seed =
        seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : kDefaultSeed;
    SCOPED_TRACE("seed " + std::to_string(seed));

    AppFolders folders;
    const fs::path stubs = folders.root.path() / "stubs";
    const fs::path launched = folders.root.path() / "launched";
    fs::create_directories(launched);
    for (const char* program : {"xdg-open", "x-terminal-emulator", "gnome-control-center", "notify-send"})
        write_stub(stubs, program, launched);
    const fs::path outside = folders.root.path() / "outside";
    write_file(outside / "canary.txt", "canary");
    const auto outside_before = snapshot(outside);
    const fs::path recordings = folders.videos() / "Tavelo";
    fs::create_directories(recordings);
    // A reader that opens this without checking the file type would block, which shows up as a
    // missing reply.
    ASSERT_EQ(::mkfifo((recordings / "fifo.wav").c_str(), 0600), 0);
    // Both links have harmless names inside the recordings folder but lead out of it, so a check
    // of the path text alone would accept them. The database need not exist yet, as a link may
    // dangle.
    fs::create_symlink(folders.app_data() / "tavelo.sqlite", recordings / "db-link.wav");
    fs::create_symlink(outside, recordings / "outside-link");
    const std::string closed_port = "http://127.0.0.1:9";
    const fs::path deployment = folders.root.path() / "deployment.json";
    Json hosts = Json::object();
    for (const char* key : {"llm_gateway_url", "langfuse_host", "google_auth_url", "google_token_url",
                            "google_revoke_url", "google_calendar_api_url", "posthog_host", "update_endpoint",
                            "model_host_url", "ffmpeg_download_url"})
        hosts[key] = closed_port;
    hosts["llm_request_timeout_seconds"] = 5;
    write_file(deployment, hosts.dump());

    // The stubs come first in PATH and so shadow the real helpers, while other programs are still
    // found further along.
    std::map<std::string, std::string> env = {
        {"PATH",
         stubs.string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
        {"TAVELO_DEPLOYMENT", deployment.string()},
        {"PULSE_SERVER", "unix:" + (folders.root.path() / "no-sound-server").string()},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folders.root.path() / "no-bus").string()},
        {"DISPLAY", ""},
        {"WAYLAND_DISPLAY", ""},
    };

    std::map<std::string, std::string> before;
    {
        // An ordinary session first creates the database and whatever else a start lays down, so
        // these files belong to the baseline and are not blamed on the fuzzing. The scope ends it
        // before the next session opens the same folders.
        HeadlessSession session(folders, env);
        ASSERT_TRUE(session.call("api_get_meetings").contains("ok"));
        ASSERT_EQ(session.finish(), 0);
        before = snapshot(folders.app_data());
    }

    HeadlessSession session(folders, env);
    FuzzRun run(session);
    Fuzzer fuzzer(seed, folders);
    // A hundred thousand levels, enough to exhaust the stack of a parser that recurses without a
    // limit.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    for (const auto& spec : kCommandTable) {
        const std::string command(spec.name);
        SCOPED_TRACE(command);
        // First come arguments that are not an object at all, then two raw lines: one nested too
        // deeply, one with bytes that are not UTF-8.
        run.call(command, nullptr);
        run.call(command, Json::array({1, 2}));
        run.call(command, "text");
        run.call_raw(command, R"({"x":)" + deep + "}");
        run.call_raw(command, "{\"x\":\"\xff\xfe\xc0\xaf\"}");
        // Random keys alone would mostly stop at the missing-key error; starting from accepted
        // arguments lets the damage reach the command's own code.
        Json learnt = learn_arguments(run, command);
        for (int shape = 0; shape < kShapesPerCommand; ++shape) {
            Json args = learnt;
            // Spoil one or two of the keys it takes, drop one, or add a stranger.
            for (auto& [key, value] : args.items()) {
                // Each key has its own even chance, so a shape may keep all of them or lose all.
                // With {"id":"x"} about half the shapes still carry "x".
                if (fuzzer.pick(2) == 0) value = fuzzer.hostile_value();
                // Checked after the spoiling, so a record just put in by hostile_value gets its
                // fields spoiled as well.
                if (!value.is_object()) continue;
                for (auto& [field, inner] : value.items())  // fields of a record
                    if (fuzzer.pick(3) == 0) inner = fuzzer.hostile_value();
            }
            // Dropped before the stranger is added, so the key that goes is one learnt from the
            // command.
            if (!args.empty() && fuzzer.pick(4) == 0) args.erase(args.begin());
            if (fuzzer.pick(4) == 0) args["authToken"] = fuzzer.hostile_value();
            run.call(command, args);
        }
    }
    EXPECT_TRUE(run.missing_replies().empty())
        << "no reply: " << ::testing::PrintToString(run.missing_replies());
    EXPECT_EQ(session.finish(), 0) << "the process did not end normally";

    // Only the database may change; it still opens.
    auto after = snapshot(folders.app_data());
    const std::set<std::string> may_change = {"tavelo.sqlite", "tavelo.sqlite-wal", "tavelo.sqlite-shm"};
    // This pass finds changed and added files, an added one being compared with "(absent)"; the
    // pass after it finds removed ones.
    for (const auto& [path, state] : after) {
        if (may_change.count(path)) continue;
        EXPECT_EQ(before.count(path) ? before[path] : "(absent)", state) << path;
    }
    for (const auto& [path, state] : before) {
        if (may_change.count(path)) continue;
        EXPECT_TRUE(after.count(path)) << "removed: " << path;
    }
    // The database files are left out of the comparison, so a fresh session that lists the
    // meetings is what shows they are still usable.
    HeadlessSession again(folders, env);
    EXPECT_TRUE(again.call("api_get_meetings").contains("ok"));
    EXPECT_EQ(again.finish(), 0);

    // Nothing outside the app's folders was touched, and helpers got only absolute paths or web links.
    EXPECT_EQ(snapshot(outside), outside_before);
    // If no link was opened the log is missing and the loop does not run. An option such as --help
    // or an empty argument would fail the check.
    std::ifstream opened(launched / "xdg-open.txt");
    for (std::string line; std::getline(opened, line);)
        EXPECT_TRUE(line.starts_with("/") || line.starts_with("http://") || line.starts_with("https://"))
            << "opened: " << line;
}

}  // namespace
}  // namespace tavelo::testing
