/*
 * Checks crash reporting with real processes and in parts. Two tests let a process die of SIGSEGV
 * and read what its separate crash process sent to a loopback server standing in for Sentry; the
 * sent envelopes are split into items and the attached minidump is parsed. There the order
 * matters: the process must be dead before its report is complete. The remaining tests call the
 * text scrubbing, the DSN parsing, the deployment settings and the bridge from log records to
 * events directly.
 */
#include "app/outbound/crash_log_bridge.h"
#include "app/outbound/crash_report_client.h"
#include "app/outbound/sentry_dsn.h"
#include "core/logging/log.h"
#include "core/logging/logging.h"
#include "minidump_reader.h"
#include "platform/deployment_settings.h"
#include "support/scripted_http_server.h"
#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

using tavelo::util::Json;

extern char** environ;

namespace tavelo::app::outbound {

using platform::load_deployment_settings;

namespace {

namespace fs = std::filesystem;
using test::ScriptedHttpServer;
using namespace std::chrono_literals;

// The last test expects this text as the event's logger.
constexpr std::string_view kLogTarget = "app_lib::crash_test";

struct EnvelopeItem {
    Json header;
    std::string payload;
};

// Sentry envelope: a header line, then per item a header line with its length and the payload.
std::vector<EnvelopeItem> parse_envelope(const std::string& body) {
    std::vector<EnvelopeItem> items;
    // Skips the envelope's own header line; a body without a line break has no items.
    std::size_t at = body.find('\n');
    if (at == std::string::npos) return items;
    ++at;
    while (at < body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos) break;
        // Parsing with exceptions off gives a discarded value for bad text. That is no object, so
        // the loop ends and the items found so far are kept.
        Json header = Json::parse(body.substr(at, end - at), nullptr, false);
        if (!header.is_object() || !header.contains("length")) break;
        std::size_t length = header["length"].get<std::size_t>();
        // The payload is taken by its length, because a minidump is binary and may contain line
        // breaks. With the header's line break at 20 and a length of 5, the payload fills 21 to
        // 25, its line break is at 26 and the next header starts at 27.
        items.push_back({header, body.substr(end + 1, length)});
        at = end + 1 + length + 1;
    }
    return items;
}

std::optional<EnvelopeItem> find_item(const std::vector<ScriptedHttpServer::Request>& requests,
                                      const std::string& type) {
    // Takes the first match in the order of arrival; an item without a type counts as having an
    // empty one.
    for (const auto& r : requests)
        for (auto& item : parse_envelope(r.body))
            if (item.header.value("type", "") == type) return item;
    return std::nullopt;
}

struct TempFolder {
    fs::path path;
    explicit TempFolder(const std::string& name) {
        // The process id separates concurrent runs, the random number separates folders within one
        // run.
        path = fs::temp_directory_path() / (name + std::to_string(::getpid()) + "-" + std::to_string(rand()));
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
};

std::string sentry_dsn_for(const ScriptedHttpServer& server) {
    // Plain http is accepted here only because the host is loopback. The key and the project
    // number 42 must come back in the request's auth header and path.
    return "http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42";
}

void answer_ok(const ScriptedHttpServer::Request&, ScriptedHttpServer::Connection& c) {
    c.respond(200, "{}");
}

TEST(CrashDump, CrashedProcessSendsEventWithMinidumpAndCrashFile) {
    ScriptedHttpServer sentry(answer_ok);
    TempFolder folder("tavelo-crash-");
    fs::path deployment = folder.path / "deployment.json";
    std::ofstream(deployment) << Json{{"sentry_dsn", sentry_dsn_for(sentry)}}.dump();
    fs::path logs = folder.path / "logs";

    // Orphans come back to us, so the crash-dump process's exit status can be read.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the pipe's write end, and the child drops the read end
    // it has no use for.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // This is the child's entire environment; nothing is inherited from the test. The pointer
    // array built from it points into these strings, so they must stay unchanged until the spawn.
    std::vector<std::string> env_text = {"TAVELO_DEPLOYMENT=" + deployment.string(),
                                         "XDG_RUNTIME_DIR=" + folder.path.string(),
                                         "HOME=" + folder.path.string()};
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string victim = TAVELO_CRASH_VICTIM, log_arg = logs.string();
    char* argv[] = {victim.data(), log_arg.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, victim.c_str(), &actions, nullptr, argv, env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must be closed, or the read loop below would never see
    // the end of the output.
    close(out[1]);

    std::string printed;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The process has to die of the signal itself; a handler that reported the crash and then
    // exited normally would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << ", output " << printed;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    // The victim prints the process id of its crash-dump process. Output without a number gives 0,
    // which must be caught because waitpid(0) would wait for any child in the process group.
    pid_t dumper = static_cast<pid_t>(std::atoi(printed.c_str()));
    ASSERT_GT(dumper, 0);

    // The crash-dump process sends, then ends with status 0 once its parent is gone.
    int dumper_status = 0;
    // Once this process has ended nothing more can arrive from it, so the requests below are read
    // without polling.
    ASSERT_EQ(waitpid(dumper, &dumper_status, 0), dumper);
    EXPECT_TRUE(WIFEXITED(dumper_status) && WEXITSTATUS(dumper_status) == 0) << dumper_status;
    // Gives up adopting orphans, so later tests don't inherit unrelated children.
    prctl(PR_SET_CHILD_SUBREAPER, 0);

    auto requests = sentry.requests();
    for (const auto& r : requests) {
        EXPECT_EQ(r.target, "/api/42/envelope/");
        EXPECT_NE(r.header("x-sentry-auth").find("sentry_key=publickey"), std::string::npos);
    }
    auto event = find_item(requests, "event");
    auto dump = find_item(requests, "attachment");
    // Both are dereferenced from here on, so the test stops if either is absent.
    ASSERT_TRUE(event && dump) << requests.size() << " requests";
    Json payload = Json::parse(event->payload);
    EXPECT_EQ(payload["level"], "fatal");
    EXPECT_EQ(payload["release"], "tavelo@1.1.1");
    EXPECT_EQ(payload["exception"]["values"][0]["type"], "SIGSEGV");
    EXPECT_EQ(dump->header["attachment_type"], "event.minidump");

    auto summary = test::read_minidump(dump->payload);
    ASSERT_TRUE(summary);
    for (std::uint32_t stream : {3u, 4u, 6u, 7u}) EXPECT_TRUE(summary->streams.count(stream)) << stream;
    EXPECT_EQ(summary->architecture, 9);  // x86-64
    EXPECT_EQ(summary->exception_code, static_cast<std::uint32_t>(SIGSEGV));
    // On Linux the main thread's id equals the process id.
    EXPECT_EQ(summary->exception_thread, static_cast<std::uint32_t>(pid));  // the main thread crashed
    bool crashing_thread_has_stack = false;
    // The stack pointer must lie inside the captured stack, end excluded, or the saved memory
    // couldn't be used to walk the frames.
    for (const auto& t : summary->threads)
        if (t.id == summary->exception_thread)
            crashing_thread_has_stack = t.stack_size > 0 && t.context_size == 1232 &&
                                        t.rsp >= t.stack_start && t.rsp < t.stack_start + t.stack_size &&
                                        t.rip != 0;
    EXPECT_TRUE(crashing_thread_has_stack);
    bool victim_listed = false;
    // Modules are compared by full path, the same one the process was started with.
    for (const auto& m : summary->modules) victim_listed |= m == victim;
    EXPECT_TRUE(victim_listed);

    bool crash_file = false;
    // Searching backwards from position 0 can match only at the start of the name, so this is a
    // prefix test.
    for (const auto& entry : fs::directory_iterator(logs))
        crash_file |= entry.path().filename().string().rfind("crash_", 0) == 0;
    EXPECT_TRUE(crash_file);
}

// The process below `parent` started with the crash-server argument; 0 when there is none.
pid_t crash_companion_of(pid_t parent) {
    // The kernel separates arguments with NUL bytes, so the leading NUL ties the match to the
    // start of an argument. The length is given (1 + 24 characters) because a plain literal would
    // end at that NUL.
    const std::string argument("\0--crash-reporter-server=", 25);  // any argument after the program's path
    for (const auto& entry : fs::directory_iterator("/proc")) {
        // Entries that aren't processes give 0 and are filtered out below. A process that ends
        // meanwhile leaves its files unreadable and simply doesn't match.
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        std::ifstream status(entry.path() / "status"), cmdline(entry.path() / "cmdline");
        std::string line, args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        // Stops at the parent line or at the end of the file, hence the second test of the prefix.
        // Skipping its 5 characters leaves a tab and the number, which atoi reads.
        while (std::getline(status, line) && !line.starts_with("PPid:")) {}
        if (pid > 0 && line.starts_with("PPid:") && std::atoi(line.c_str() + 5) == parent &&
            args.find(argument) != std::string::npos)
            return pid;
    }
    return 0;
}

// The built program is its own crash companion: that process is the executable alone (the application
// library, and with it the window and engines, never loaded), and it reports the main process's crash.
// A role without a window loads the windowless library and never maps the web engine; ONNX Runtime waits
// for its first use.
TEST(CrashDump, TheProgramsCompanionReportsItsCrash) {
    ScriptedHttpServer sentry(answer_ok);
    testing::AppFolders folders;
    fs::path deployment = folders.root.path() / "deployment.json";
    std::ofstream(deployment) << Json{{"sentry_dsn", sentry_dsn_for(sentry)}}.dump();
    testing::HeadlessSession session(folders, {{"TAVELO_DEPLOYMENT", deployment.string()}});
    // An answered call proves start-up is over, so the companion and the mapped files can be
    // looked up without waiting.
    ASSERT_TRUE(session.call("is_analytics_enabled").contains("ok"));  // the program is up

    // The maps file lists resolved paths, so a symbolic link in the program's path would prevent a
    // match.
    const fs::path program = fs::canonical(testing::tavelo_binary());
    const fs::path library = program.parent_path() / "libtavelo-windowless.so";
    const pid_t companion = crash_companion_of(session.pid());
    ASSERT_GT(companion, 0);
    // A leading space in the searched text ties it to the start of the path column, a leading
    // slash to the start of a name. An unreadable maps file also gives false, so each process has
    // one check that expects true besides those that expect false.
    auto mapped = [](pid_t pid, std::string_view file) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        for (std::string line; std::getline(maps, line);)
            if (line.find(file) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(mapped(session.pid(), " " + library.string()));
    EXPECT_FALSE(mapped(session.pid(), "/libwebkit2gtk-"));
    EXPECT_FALSE(mapped(session.pid(), "/libgtk-3."));
    EXPECT_FALSE(mapped(session.pid(), "/libonnxruntime."));
    EXPECT_TRUE(mapped(companion, " " + program.string()));
    // The shared prefix covers the windowless library and any other whose name starts this way.
    EXPECT_FALSE(mapped(companion, "/libtavelo"));

    ASSERT_EQ(kill(session.pid(), SIGSEGV), 0);
    // finish gives a death by signal as the negative signal number.
    EXPECT_EQ(session.finish(), -SIGSEGV);
    // The companion sends after its parent is gone; a generous limit for "never came".
    std::vector<EnvelopeItem> report;  // the envelope with the minidump
    // At most 600 waits of 50 ms, about 30 seconds. Only an envelope with exactly two items, the
    // second an attachment, counts; others are passed over.
    for (int i = 0; i < 600 && report.empty(); ++i) {
        for (const auto& r : sentry.requests())
            if (auto items = parse_envelope(r.body);
                items.size() == 2 && items[1].header["type"] == "attachment")
                report = items;
        if (report.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(report.size(), 2u);
    // tie makes references, so the names refer to the stored items without copying the dump.
    const auto& [event, dump] = std::tie(report[0], report[1]);
    EXPECT_EQ(event.header["type"], "event");
    EXPECT_EQ(Json::parse(event.payload)["exception"]["values"][0]["type"], "SIGSEGV");
    auto summary = test::read_minidump(dump.payload);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->exception_code, static_cast<std::uint32_t>(SIGSEGV));
    // Both halves of the crashed program are in the dump, so its frames can be symbolised.
    for (const auto& file : {program, library})
        EXPECT_NE(std::find(summary->modules.begin(), summary->modules.end(), file.string()),
                  summary->modules.end())
            << file;
}

TEST(CrashReports, ScrubsWhatMustNotLeaveTheMachine) {
    struct Case {
        std::string in, out;
    };
    // Quoted text, mail addresses, query strings and key-like tokens are replaced, while the words
    // around them, the URL's host and path and the source position stay useful. An opening quote
    // without a partner filters everything after it and gains a closing one.
    const std::vector<Case> cases = {
        {"Meeting saved", "Meeting saved"},
        {"Renamed meeting to \"Interview with Anna\"", "Renamed meeting to \"[Filtered]\""},
        {"Token refresh failed for anna@example.org", "Token refresh failed for [Filtered]"},
        {"request to https://api.example.org/v1?key=abc123 failed",
         "request to https://api.example.org/v1?[Filtered] failed"},
        {"auth sk-or-v1-0123456789abcdefabcdef rejected", "auth [Filtered] rejected"},
        {"PANIC: index out of range at src/app/run.cpp:12:5",
         "PANIC: index out of range at src/app/run.cpp:12:5"},
        {"unterminated \"quote", "unterminated \"[Filtered]\""},
    };
    for (const auto& c : cases) EXPECT_EQ(scrub_for_crash_report(c.in), c.out) << c.in;
    // A 5000-character text must shrink to at most 1027 bytes, so one huge record can't swell a
    // report.
    EXPECT_LE(scrub_for_crash_report(std::string(5000, 'a')).size(), 1024u + 3);
}

TEST(CrashReports, DsnGivesTheEnvelopeEndpoint) {
    auto dsn = parse_sentry_dsn("https://abc@o1.ingest.example.io/123");
    ASSERT_TRUE(dsn);
    // The last path segment is the project; the key leaves the URL and is returned separately.
    EXPECT_EQ(dsn->envelope_url, "https://o1.ingest.example.io/api/123/envelope/");
    EXPECT_EQ(dsn->public_key, "abc");
    auto with_path = parse_sentry_dsn("http://k@127.0.0.1:9000/sub/7");
    ASSERT_TRUE(with_path);
    // Port and path prefix survive: /sub/7 becomes /sub followed by /api/7/envelope/.
    EXPECT_EQ(with_path->envelope_url, "http://127.0.0.1:9000/sub/api/7/envelope/");
    EXPECT_FALSE(parse_sentry_dsn("http://k@example.org/1"));  // plain http off loopback
    EXPECT_FALSE(parse_sentry_dsn("https://example.org/1"));   // no key
}

TEST(DeploymentSettings, ReadsTheFileAndRefusesPlainHttp) {
    TempFolder folder("tavelo-deploy-");
    // An absent file is no error and gives the built-in defaults.
    auto missing = load_deployment_settings(folder.path / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->llm_gateway_url, "https://openrouter.ai");
    EXPECT_TRUE(missing->sentry_dsn.empty());

    fs::path file = folder.path / "deployment.json";
    std::ofstream(file) << R"({"posthog_key":"phc_x","model_host_url":"http://example.org/m",
                               "update_endpoint":"http://127.0.0.1:8080/latest.json","unknown":1})";
    // An address that isn't allowed empties just its own field and the load succeeds, as it does
    // with an unknown key. The loopback address passes with plain http.
    auto loaded = load_deployment_settings(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->posthog_key, "phc_x");
    EXPECT_EQ(loaded->model_host_url, "");  // plain http to another host: the service stays off
    EXPECT_EQ(loaded->update_endpoint, "http://127.0.0.1:8080/latest.json");

    // Opening the stream truncates the file, so each write replaces the former settings. A value
    // of the wrong type fails the whole load.
    std::ofstream(file) << R"({"sentry_dsn": 5})";
    EXPECT_FALSE(load_deployment_settings(file));

    EXPECT_EQ(missing->llm_request_timeout_seconds, 300);
    std::ofstream(file) << R"({"llm_request_timeout_seconds": 2})";
    EXPECT_EQ(load_deployment_settings(file)->llm_request_timeout_seconds, 2);
    // Zero and a number written as text are both refused instead of falling back to the default of
    // 300.
    for (const char* bad :
         {R"({"llm_request_timeout_seconds": 0})", R"({"llm_request_timeout_seconds": "60"})"}) {
        std::ofstream(file) << bad;
        EXPECT_FALSE(load_deployment_settings(file)) << bad;
    }
}

// Error records become events carrying the info and warn records before them as breadcrumbs, all scrubbed.
TEST(CrashReports, LogRecordsBecomeEventsAndBreadcrumbs) {
    ScriptedHttpServer sentry(answer_ok);
    TempFolder folder("tavelo-bridge-");
    CrashReportOptions options;
    options.dsn = sentry_dsn_for(sentry);
    // With session tracking off, the single error should cause the only request, which the count
    // at the end relies on.
    options.track_session = false;
    CrashReportGuard guard(std::make_unique<CrashReportClient>(options));
    // The client, the bridge and logging are set up before the first record, so the counts below
    // start from a known point.
    connect_crash_report_bridge();
    auto logging_guard = core::logging::init(folder.path);
    ASSERT_TRUE(logging_guard);

    // These 120 records and the warning make 121 candidates for 100 places, so the oldest 21,
    // steps 0 to 20, fall out and step 21 comes first.
    for (int i = 0; i < 120; ++i) LOG_INFO("step {}", i);
    LOG_WARN("Search for \"secret project\" was slow");
    LOG_DEBUG("debug records stay local");
    LOG_ERROR("Failed to save meeting \"Interview with Anna\"");
    // Sending happens in the background, so the requests are read only after the queue is empty,
    // with 5 seconds allowed.
    ASSERT_TRUE(guard.client().flush(5s));

    auto event = find_item(sentry.requests(), "event");
    ASSERT_TRUE(event);
    Json payload = Json::parse(event->payload);
    EXPECT_EQ(payload["level"], "error");
    EXPECT_EQ(payload["logger"], "app_lib::crash_test");
    EXPECT_EQ(payload["message"]["formatted"], "Failed to save meeting \"[Filtered]\"");
    const Json& crumbs = payload["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 100u);
    // The warning is the newest breadcrumb: the debug record after it was left out, and the error
    // is the event itself.
    EXPECT_EQ(crumbs.back()["message"], "Search for \"[Filtered]\" was slow");
    EXPECT_EQ(crumbs.back()["level"], "warning");
    EXPECT_EQ(crumbs.front()["message"], "step 21");
    // Info and warning records travel only inside the error's event, never as requests of their
    // own.
    EXPECT_EQ(sentry.requests().size(), 1u);
}

}  // namespace
}  // namespace tavelo::app::outbound
