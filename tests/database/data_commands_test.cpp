// The data commands through `tavelo --headless`, as the pages call them.
#include "peers_env.h"
#include "platform/credential_store.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"
#include "tests/support/session_bus.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

using tavelo::util::Json;

namespace tavelo::database {
namespace {

using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::PrivateSessionBus;
using tavelo::testing::SilentSecretService;
namespace fs = std::filesystem;

Json ok(const Json& reply) {
    EXPECT_TRUE(reply.contains("ok")) << reply.dump();
    return reply.value("ok", Json());
}

std::string err(const Json& reply) {
    EXPECT_TRUE(reply.contains("err")) << reply.dump();
    return reply.value("err", std::string());
}

// Waits for what the program brings about in the background, bounded by a guard against a hang.
template <class Done>
bool wait_until(Done done) {
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(50)))
        if (done()) return true;
    return false;
}

std::string read_all_under(const fs::path& dir) {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        all += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return all;
}

TEST(DataCommands, InterviewTranscriptSearchAndMeeting) {
    AppFolders folders;
    HeadlessSession s(folders);
    auto id = ok(s.call("api_create_interview", {{"title", "Собеседование: Анна"}}));
    ASSERT_TRUE(id.is_string());
    const std::string meeting_id = id.get<std::string>();

    Json segments = Json::array();
    segments.push_back({{"id", "s1"},
                        {"text", "Здравствуйте, меня зовут Анна Петрова."},
                        {"timestamp", "10:00:01"},
                        {"audio_start_time", 1},
                        {"audio_end_time", 3.5},
                        {"duration", 2.5},
                        {"confidence", 0.9}});
    segments.push_back(
        Json::array({"s2", "Я работаю с PostgreSQL пять лет.", "10:00:05", nullptr, nullptr, nullptr}));
    Json save{{"meetingTitle", "Собеседование: Анна"}, {"transcripts", segments}, {"meetingId", meeting_id}};
    EXPECT_EQ(ok(s.call("api_save_transcript", save)).dump(),
              R"({"meeting_id":")" + meeting_id +
                  R"(","message":"Transcript saved successfully","status":"success"})");
    ok(s.call("api_save_transcript", save));  // the same transcript again stores nothing twice

    auto hits = ok(s.call("api_search_transcripts", {{"query", "петрова"}}));
    ASSERT_EQ(hits.size(), 1u) << hits.dump();
    EXPECT_EQ(hits[0].dump(), Json({{"id", meeting_id},
                                    {"title", "Собеседование: Анна"},
                                    {"matchContext", "Здравствуйте, меня зовут Анна Петрова."},
                                    {"timestamp", "10:00:01"}})
                                  .dump());
    EXPECT_EQ(ok(s.call("api_search_transcripts", {{"query", "   "}})), Json::array());

    auto meeting = ok(s.call("api_get_meeting", {{"meetingId", meeting_id}}));
    ASSERT_EQ(meeting["transcripts"].size(), 2u) << meeting.dump();
    EXPECT_EQ(
        meeting["transcripts"][0].dump(),
        R"({"id":)" + meeting["transcripts"][0]["id"].dump() +
            R"(,"text":"Здравствуйте, меня зовут Анна Петрова.","timestamp":"10:00:01","audio_start_time":1.0,)"
            R"("audio_end_time":3.5,"duration":2.5})");
    EXPECT_EQ(meeting["transcripts"][1].size(), 3u);  // no audio keys at all
    EXPECT_FALSE(meeting.contains("vacancy_id"));
    EXPECT_FALSE(meeting.contains("candidate_name"));
    EXPECT_TRUE(meeting["created_at"].get<std::string>().ends_with("+00:00"));

    // A second save with a new segment appends it.
    save["transcripts"].push_back({{"id", "s3"}, {"text", "Новое"}, {"timestamp", "10:01:00"}});
    ok(s.call("api_save_transcript", save));
    EXPECT_EQ(ok(s.call("api_get_meeting", {{"meetingId", meeting_id}}))["transcripts"].size(), 3u);

    // Bad input gets the texts the pages know.
    EXPECT_EQ(err(s.call("api_save_transcript",
                         {{"meetingTitle", "x"}, {"transcripts", {{{"id", "a"}, {"text", "b"}}}}})),
              "Invalid transcript data format: missing field `timestamp`. Please check the data structure.");
    EXPECT_EQ(
        err(s.call("api_save_transcript",
                   {{"meetingTitle", "x"}, {"transcripts", Json::array()}, {"meetingId", "meeting-nope"}})),
        "Failed to save transcript: Meeting not found");
    EXPECT_EQ(
        err(s.call("api_get_meeting", {{"meetingId", "  "}})),
        "Failed to retrieve meeting: encountered unexpected or invalid data: meeting_id cannot be empty");
    EXPECT_EQ(
        err(s.call("api_get_meeting", {{"meetingId", "meeting-nope"}})),
        "Failed to retrieve meeting: no rows returned by a query that expected to return at least one row");
    EXPECT_EQ(ok(s.call("api_update_interview_recruitment", {{"meetingId", "nope"}, {"title", "t"}})), false);

    EXPECT_EQ(ok(s.call("api_delete_meeting", {{"meetingId", meeting_id}})).dump(),
              R"({"message":"Meeting deleted successfully","status":"success"})");
    EXPECT_EQ(err(s.call("api_delete_meeting", {{"meetingId", meeting_id}})),
              "Meeting not found or could not be deleted: " + meeting_id);
    EXPECT_EQ(ok(s.call("api_get_meetings")), Json::array());
    ASSERT_EQ(s.finish(), 0);

    // Transcript text never reaches the log.
    EXPECT_EQ(read_all_under(folders.log_dir()).find("Петрова"), std::string::npos);
}

TEST(DataCommands, AMeetingLinksOnlyACandidateAndAVacancyThatExist) {
    AppFolders folders;
    HeadlessSession s(folders);
    const std::string meeting = ok(s.call("api_create_interview", {{"title", "t"}})).get<std::string>();
    const std::string candidate =
        ok(s.call("create_candidate", {{"name", "Анна"}, {"cvText", ""}})).get<std::string>();
    const std::string vacancy =
        ok(s.call("create_vacancy", {{"name", "Go"}, {"description", ""}})).get<std::string>();
    const Json segments = Json::array({{{"id", "s1"}, {"text", "Привет"}, {"timestamp", "10:00:00"}}});
    struct Case {
        const char* command;
        Json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"api_update_interview_recruitment",
         {{"meetingId", meeting}, {"candidateId", "candidate-none"}, {"vacancyId", vacancy}, {"title", "x"}},
         "Failed to update interview recruitment: Candidate not found"},
        {"api_update_interview_recruitment",
         {{"meetingId", meeting}, {"candidateId", candidate}, {"vacancyId", "vacancy-none"}, {"title", "x"}},
         "Failed to update interview recruitment: Vacancy not found"},
        {"api_save_transcript",
         {{"meetingTitle", "x"},
          {"transcripts", segments},
          {"meetingId", meeting},
          {"candidateId", "c-none"}},
         "Failed to save transcript: Candidate not found"},
        {"api_save_transcript",
         {{"meetingTitle", "x"}, {"transcripts", segments}, {"vacancyId", "v-none"}},
         "Failed to save transcript: Vacancy not found"},
    };
    const Json before = ok(s.call("api_get_meetings"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        EXPECT_EQ(err(s.call(c.command, c.args)), c.error);
        EXPECT_EQ(ok(s.call("api_get_meetings")), before);
        EXPECT_EQ(ok(s.call("api_get_meeting", {{"meetingId", meeting}}))["transcripts"], Json::array());
    }
    // Rows that exist are linked.
    EXPECT_EQ(
        ok(s.call(
            "api_update_interview_recruitment",
            {{"meetingId", meeting}, {"candidateId", candidate}, {"vacancyId", vacancy}, {"title", "x"}})),
        true);
    auto linked = ok(s.call("api_get_meeting", {{"meetingId", meeting}}));
    EXPECT_EQ(linked["candidate_name"], "Анна");
    EXPECT_EQ(linked["vacancy_name"], "Go");
    ASSERT_EQ(s.finish(), 0);
}

// A private session bus with no Secret Service on it: settings without a key save and read back; a save
// with a key is refused with a text that says what to start, and changes nothing of either configuration.
TEST(DataCommands, ConfigSavesWithoutASecretService) {
    PrivateSessionBus bus;
    AppFolders folders;
    HeadlessSession s(folders, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const std::string refused =
        "Credential store write failed: " + std::string(platform::kNoSecretServiceText);
    const Json keyless{{"provider", "openai_compatible"},
                       {"model", "llama"},
                       {"whisperModel", "small"},
                       {"apiKey", nullptr},
                       {"apiEndpoint", "http://127.0.0.1:11434/v1"}};
    const Json keyless_read{{"provider", "openai_compatible"},
                            {"model", "llama"},
                            {"whisperModel", "small"},
                            {"apiKey", nullptr},
                            {"apiEndpoint", "http://127.0.0.1:11434/v1"}};
    const Json parakeet{
        {"provider", "parakeet"}, {"model", "parakeet-tdt-0.6b-v3-int8"}, {"apiKey", nullptr}};
    auto with = [](Json args, std::initializer_list<std::pair<const char*, Json>> changes) {
        for (const auto& [name, value] : changes) args[name] = value;
        return args;
    };
    struct Case {
        const char* save;
        Json args;
        std::optional<std::string> error;
        Json read;  // what the configuration's read answers afterwards
    };
    const std::vector<Case> cases = {
        {"api_save_model_config",
         {{"provider", "default"}, {"model", ""}, {"whisperModel", "small"}, {"apiKey", nullptr}},
         std::nullopt,
         {{"provider", "default"},
          {"model", "deepseek/deepseek-chat-v3-0324"},
          {"whisperModel", "small"},
          {"apiKey", nullptr},
          {"apiEndpoint", nullptr}}},
        {"api_save_model_config", keyless, std::nullopt, keyless_read},
        {"api_save_model_config", with(keyless, {{"provider", "openrouter"}, {"apiKey", "sk-never-stored"}}),
         refused, keyless_read},
        {"api_save_model_config",
         with(keyless,
              {{"model", "other"}, {"apiKey", "sk-never-stored"}, {"apiEndpoint", "http://127.0.0.1:9/v1"}}),
         refused, keyless_read},
        {"api_save_transcript_config", parakeet, std::nullopt, parakeet},
        {"api_save_transcript_config",
         {{"provider", "groq"}, {"model", "whisper-large-v3"}, {"apiKey", "gsk-never-stored"}},
         refused,
         parakeet},
        {"api_save_transcript_config",
         {{"provider", "localWhisper"}, {"model", "small"}, {"apiKey", "never-stored"}},
         refused,
         parakeet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = s.call(c.save, c.args);
        if (c.error)
            EXPECT_EQ(err(reply), *c.error);
        else
            EXPECT_EQ(ok(reply)["status"], "success");
        const bool model = std::string_view(c.save) == "api_save_model_config";
        EXPECT_EQ(ok(s.call(model ? "api_get_model_config" : "api_get_transcript_config")), c.read);
    }
    ASSERT_EQ(s.finish(), 0);
    EXPECT_EQ(read_all_under(folders.root.path()).find("never-stored"), std::string::npos);
}

// A Secret Service that takes every call and never answers: a save with a key fails once the bound has
// run out, with a text that says so, and changes nothing; the end of input while a call is held still
// ends the program.
TEST(DataCommands, ASecretServiceThatNeverAnswersCostsOnlyTheBound) {
    PrivateSessionBus bus;
    SilentSecretService keyring(bus.address());
    AppFolders folders;
    HeadlessSession s(folders, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // With no rows the reads answer their defaults without asking the store.
    const Json transcript = ok(s.call("api_get_transcript_config"));
    const Json model = ok(s.call("api_get_model_config"));
    const Json groq{{"provider", "groq"}, {"model", "whisper-large-v3"}, {"apiKey", "gsk-never-stored"}};
    const Json openrouter{
        {"provider", "openrouter"}, {"model", "m"}, {"whisperModel", "small"}, {"apiKey", "sk-never-stored"}};
    const std::string silent =
        "Credential store write failed: " + std::string(platform::kSecretServiceSilentText);

    EXPECT_EQ(err(s.call("api_save_transcript_config", groq)), silent);
    EXPECT_EQ(ok(s.call("api_get_transcript_config")), transcript);
    EXPECT_EQ(err(s.call("api_save_model_config", openrouter)), silent);
    EXPECT_EQ(ok(s.call("api_get_model_config")), model);
    EXPECT_GE(keyring.held_calls(), 2);

    s.send_raw(Json{{"id", 1000}, {"cmd", "api_save_model_config"}, {"args", openrouter}}.dump());
    EXPECT_EQ(s.finish(), 0);
}

// Stored settings read while the keyring does not answer: each read waits one bound at most (one call held
// by the keyring), and shows the settings without the key; the model settings saved without a key read
// without asking the keyring at all.
TEST(DataCommands, EachSettingsReadWithASilentKeyringWaitsOneBound) {
    PrivateSessionBus bus;
    AppFolders folders;
    HeadlessSession s(folders, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    // Saved while no Secret Service runs: key-less saves need none. The removal each owes is tried in the
    // background and stays owed.
    ok(s.call("api_save_model_config",
              {{"provider", "openrouter"}, {"model", "m"}, {"whisperModel", "small"}, {"apiKey", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return folders.log_lines_with("old key is still in the keyring") == 1; }));
    ok(s.call("api_save_transcript_config", {{"provider", "groq"}, {"model", "whisper-large-v3"}}));
    SilentSecretService keyring(bus.address());
    EXPECT_EQ(ok(s.call("api_get_transcript_config")),
              Json({{"provider", "groq"}, {"model", "whisper-large-v3"}, {"apiKey", ""}}));
    EXPECT_EQ(keyring.held_calls(), 1);
    EXPECT_EQ(ok(s.call("api_get_model_config"))["apiKey"], nullptr);
    EXPECT_EQ(ok(s.call("api_get_api_key", {{"provider", "openrouter"}})), "");
    EXPECT_EQ(keyring.held_calls(), 1);
    EXPECT_EQ(s.finish(), 0);
}

// A save that the keyring answers with a prompt: the pages hear that a prompt is open and that it closed,
// and the key typed for is saved.
TEST(DataCommands, AKeyringPromptIsToldToThePages) {
    PrivateSessionBus bus;
    tavelo::testing::FakeSecretService keyring(bus.address());
    keyring.prompt_writes(true);
    AppFolders folders;
    HeadlessSession s(folders, {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    bool answered = false;
    std::thread person([&] { answered = keyring.complete_prompt(false); });
    auto reply = s.call("api_save_model_config", {{"provider", "openrouter"},
                                                  {"model", "m"},
                                                  {"whisperModel", "small"},
                                                  {"apiKey", "sk-after-the-prompt"}});
    person.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(ok(reply)["status"], "success");
    std::vector<Json> told;
    for (const auto& e : s.events())
        if (e["event"] == "keyring-prompt") told.push_back(e["payload"]);
    EXPECT_EQ(Json(told), Json::array({{{"open", true}}, {{"open", false}}}));
    keyring.prompt_writes(false);
    EXPECT_EQ(ok(s.call("api_get_api_key", {{"provider", "openrouter"}})), "sk-after-the-prompt");
    EXPECT_EQ(s.finish(), 0);
}

// The test's own environment without a session bus to hand on: no address, no display to autolaunch one
// from, and a runtime folder with no bus socket in it. The children copy this environment.
class NoSessionBus {
public:
    explicit NoSessionBus(const fs::path& runtime_dir) {
        for (const char* name :
             {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
        fs::create_directories(runtime_dir);
        ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
    }
    ~NoSessionBus() {
        ::unsetenv("XDG_RUNTIME_DIR");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    NoSessionBus(const NoSessionBus&) = delete;
    NoSessionBus& operator=(const NoSessionBus&) = delete;

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

// With no session bus at all, every provider's key-less setting saves and reads back; an empty key is no
// key. Only a read of the key itself says that no keyring runs.
TEST(DataCommands, TranscriptSettingsWithoutASessionBus) {
    AppFolders folders;
    NoSessionBus no_bus(folders.root.path() / "run");
    HeadlessSession s(folders);
    struct Case {
        const char* provider;
        const char* model;
        Json api_key;
    };
    const std::vector<Case> cases = {
        {"localWhisper", "tiny", nullptr}, {"parakeet", "parakeet-tdt-0.6b-v3", nullptr},
        {"openai", "whisper-1", ""},       {"groq", "whisper-large-v3", nullptr},
        {"deepgram", "nova-2", ""},        {"elevenLabs", "scribe_v1", nullptr},
        {"localWhisper", "small", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " " + c.api_key.dump());
        EXPECT_EQ(ok(s.call("api_save_transcript_config",
                            {{"provider", c.provider}, {"model", c.model}, {"apiKey", c.api_key}}))["status"],
                  "success");
        // A provider that takes a key reads back a text, as it does when a keyring holds none.
        const Json key = std::string_view(c.provider) == "parakeet" ? Json(nullptr) : Json("");
        EXPECT_EQ(ok(s.call("api_get_transcript_config")),
                  Json({{"provider", c.provider}, {"model", c.model}, {"apiKey", key}}));
    }
    EXPECT_NE(err(s.call("api_get_transcript_api_key", {{"provider", "groq"}}))
                  .find("no Secret Service is running"),
              std::string::npos);

    // The language-model settings: an empty key is no key either, so it needs no keyring.
    EXPECT_EQ(ok(s.call("api_save_model_config", {{"provider", "openrouter"},
                                                  {"model", "m"},
                                                  {"whisperModel", "small"},
                                                  {"apiKey", ""}}))["status"],
              "success");
    EXPECT_EQ(ok(s.call("api_get_model_config"))["apiKey"], nullptr);
    ASSERT_EQ(s.finish(), 0);
}

TEST(DataCommands, FoldersAndLinks) {
    AppFolders folders;
    HeadlessSession s(folders);
    EXPECT_EQ(ok(s.call("get_database_directory")), folders.app_data().string());
    for (const char* bad : {"mailto:a@b.c", "/etc/passwd", "-x", "", "https://", "file:///etc"})
        EXPECT_EQ(err(s.call("open_external_url", {{"url", bad}})).rfind("Failed to open URL: ", 0), 0u)
            << bad;
    // Refused before any opener starts, and not repeated back.
    EXPECT_EQ(
        err(s.call("open_external_url", {{"url", "https://example.com/" + std::string(10'000'000, 'a')}})),
        "Failed to open URL: the address is too long (at most 8192 bytes)");

    auto id = ok(s.call("api_create_interview", {{"title", "t"}})).get<std::string>();
    EXPECT_EQ(err(s.call("open_meeting_folder", {{"meetingId", id}})),
              "Recording folder path not available for this meeting");
    EXPECT_EQ(err(s.call("open_meeting_folder", {{"meetingId", "meeting-nope"}})), "Meeting not found");
    const std::string gone = (folders.videos() / "Tavelo" / "gone").string();
    ok(s.call(
        "api_save_transcript",
        {{"meetingTitle", "t"}, {"transcripts", Json::array()}, {"meetingId", id}, {"folderPath", gone}}));
    EXPECT_EQ(err(s.call("open_meeting_folder", {{"meetingId", id}})), "Recording folder not found: " + gone);
    // An existing folder outside the recordings folder, and a file, are never handed to the opener.
    ok(s.call("api_save_transcript", {{"meetingTitle", "t"},
                                      {"transcripts", Json::array()},
                                      {"meetingId", id},
                                      {"folderPath", folders.config().string()}}));
    EXPECT_EQ(err(s.call("open_meeting_folder", {{"meetingId", id}})).rfind("Failed to open folder: ", 0),
              0u);
    ASSERT_EQ(s.finish(), 0);
}

// An opener that fails is reported as a failure, never logged as a success.
TEST(DataCommands, AFailingOpenerIsAFailure) {
    AppFolders folders;
    const fs::path stubs = folders.root.path() / "stubs";
    fs::create_directories(stubs);
    std::ofstream(stubs / "xdg-open") << "#!/bin/sh\nexit 4\n";
    fs::permissions(stubs / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    HeadlessSession s(folders, {{"PATH", stubs.string() + ":" + (path ? path : "/usr/bin:/bin")}});
    auto id = ok(s.call("api_create_interview", {{"title", "t"}})).get<std::string>();
    const fs::path folder = folders.videos() / "Tavelo" / "Meeting";
    fs::create_directories(folder);
    ok(s.call("api_save_transcript", {{"meetingTitle", "t"},
                                      {"transcripts", Json::array()},
                                      {"meetingId", id},
                                      {"folderPath", folder.string()}}));
    EXPECT_EQ(err(s.call("open_meeting_folder", {{"meetingId", id}})),
              "Failed to open folder: the opener exited with status 4");
    ASSERT_EQ(s.finish(), 0);
    EXPECT_EQ(read_all_under(folders.log_dir()).find("Successfully opened folder"), std::string::npos);
}

TEST(DataCommands, ConfigurationRoundTripsWithTheKeyring) {
    auto env = testing::peers_env();
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    AppFolders folders;
    HeadlessSession s(folders, *env);
    EXPECT_EQ(ok(s.call("api_get_model_config")).dump(),
              R"({"provider":"default","model":"deepseek/deepseek-chat-v3-0324","whisperModel":"small",)"
              R"("apiKey":null,"apiEndpoint":null})");
    EXPECT_EQ(ok(s.call("api_get_transcript_config")).dump(),
              R"({"provider":"localWhisper","model":"small","apiKey":null})");
    EXPECT_EQ(ok(s.call("api_get_api_key", {{"provider", "x"}})), "");
    EXPECT_EQ(ok(s.call("api_get_transcript_api_key", {{"provider", "groq"}})), "");

    const std::string secret = "sk-test-" + std::to_string(getpid()) + "-never-in-files";
    EXPECT_EQ(
        ok(s.call("api_save_model_config",
                  {{"provider", "default"}, {"model", "mine"}, {"whisperModel", "base"}, {"apiKey", secret}}))
            .dump(),
        R"({"message":"Model configuration saved successfully","status":"success"})");
    EXPECT_EQ(ok(s.call("api_get_model_config")).dump(),
              R"({"provider":"default","model":"deepseek/deepseek-chat-v3-0324","whisperModel":"base",)"
              R"("apiKey":null,"apiEndpoint":null})");
    EXPECT_EQ(ok(s.call("api_get_api_key", {{"provider", "anything"}})), secret);
    ok(s.call("api_save_model_config", {{"provider", "openrouter"},
                                        {"model", "m"},
                                        {"whisperModel", "base"},
                                        {"apiKey", secret},
                                        {"apiEndpoint", "https://x"}}));
    EXPECT_EQ(ok(s.call("api_get_model_config"))["apiKey"], secret);
    // An empty key is no key: it removes the stored one.
    ok(s.call("api_save_model_config",
              {{"provider", "openrouter"}, {"model", "m"}, {"whisperModel", "base"}, {"apiKey", ""}}));
    EXPECT_EQ(ok(s.call("api_get_model_config"))["apiKey"], nullptr);
    EXPECT_EQ(ok(s.call("api_get_api_key", {{"provider", "openrouter"}})), "");

    ok(s.call("api_save_transcript_config",
              {{"provider", "groq"}, {"model", "whisper-large"}, {"apiKey", secret}}));
    EXPECT_EQ(ok(s.call("api_get_transcript_config")).dump(),
              R"({"provider":"groq","model":"whisper-large","apiKey":")" + secret + R"("})");
    ok(s.call("api_save_transcript_config",
              {{"provider", "parakeet"}, {"model", "v3"}, {"apiKey", "ignored"}}));
    EXPECT_TRUE(ok(s.call("api_get_transcript_config"))["apiKey"].is_null());
    EXPECT_EQ(err(s.call("api_save_transcript_config", {{"provider", "Groq"}, {"model", "m"}})),
              "encountered unexpected or invalid data: Invalid provider: Groq");
    EXPECT_EQ(ok(s.call("api_get_transcript_config"))["provider"], "parakeet");
    ASSERT_EQ(s.finish(), 0);

    // The key is in gnome-keyring, not in the database file nor in the log.
    EXPECT_EQ(read_all_under(folders.app_data()).find(secret), std::string::npos);
    EXPECT_EQ(read_all_under(folders.log_dir()).find(secret), std::string::npos);
    for (const char* account : {"apiKey", "groqApiKey"})
        std::system(("secret-tool clear service com.tavelo.ai account " + std::string(account)).c_str());
}

std::string secret_tool(const std::string& arguments) {
    std::string out;
    if (FILE* pipe = popen(("secret-tool " + arguments + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The key column of the settings row in the program's database ("NULL" for none).
std::string stored_key_column(const AppFolders& folders) {
    sqlite3* db = nullptr;
    std::string value = "no row";
    const std::string path = (folders.app_data() / "tavelo.sqlite").string();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10'000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT apiKey FROM settings", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            value = text ? reinterpret_cast<const char*>(text) : "NULL";
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return value;
}

// What a process that ended before the keyring took a key-less save's removal leaves: its row still owes it.
void owe_the_removal_again(const AppFolders& folders) {
    sqlite3* db = nullptr;
    const std::string path = (folders.app_data() / "tavelo.sqlite").string();
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(db, 10'000);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE settings SET apiKey = ''", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Switched to the built-in provider, which takes no key: the old key leaves the keyring right after the
// save, though nothing calls the store again, and the row then says the keyring holds none; one that a
// process left behind (its row still owing the removal) goes at the next launch. A launch after the keyring
// took the removal leaves the keyring alone, and a key-less row reads as none whatever the keyring still
// holds. A key the settings name stays across launches.
TEST(DataCommands, AKeyTheSettingsNoLongerNameLeavesTheKeyring) {
    auto env = testing::peers_env();
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    for (const auto& [name, value] : *env) ::setenv(name.c_str(), value.c_str(), 1);  // for secret-tool
    const std::string secret = "sk-left-" + std::to_string(getpid());
    auto stored = [] { return secret_tool("lookup service com.tavelo.ai account apiKey"); };
    auto put_in_the_keyring = [&secret] {
        std::system(("printf %s '" + secret +
                     "' | secret-tool store --label=left service com.tavelo.ai account apiKey")
                        .c_str());
    };
    const Json keyed{
        {"provider", "openrouter"}, {"model", "m"}, {"whisperModel", "base"}, {"apiKey", secret}};
    const Json built_in{
        {"provider", "default"}, {"model", ""}, {"whisperModel", "base"}, {"apiKey", nullptr}};
    AppFolders folders;
    auto settled = [&folders] {
        const std::string column = stored_key_column(folders);
        return column != "" && column != "NULL" && column != "no row";
    };
    {
        HeadlessSession s(folders, *env);
        ok(s.call("api_save_model_config", keyed));
        EXPECT_EQ(stored(), secret);
        ok(s.call("api_save_model_config", built_in));
        EXPECT_TRUE(wait_until([&] { return stored().empty(); })) << "the old key stayed";
        EXPECT_TRUE(wait_until(settled)) << "the row does not say the keyring holds no key";
        EXPECT_EQ(s.finish(), 0);
    }
    owe_the_removal_again(folders);
    put_in_the_keyring();
    ASSERT_EQ(stored(), secret);
    {
        HeadlessSession s(folders, *env);
        EXPECT_TRUE(wait_until([&] { return stored().empty(); })) << "the left key stayed";
        EXPECT_TRUE(wait_until(settled)) << "the row does not say the keyring holds no key";
        EXPECT_EQ(s.finish(), 0);
    }
    // Put there by something else since: the next launch asks nothing of the keyring for it (the keyed
    // save's own calls would have settled a removal owed), and the reads do not give it.
    put_in_the_keyring();
    {
        HeadlessSession s(folders, *env);
        EXPECT_EQ(ok(s.call("api_get_api_key", {{"provider", "default"}})), "");
        EXPECT_EQ(ok(s.call("api_get_model_config"))["apiKey"], nullptr);
        ok(s.call("api_save_transcript_config",
                  {{"provider", "groq"}, {"model", "whisper-large"}, {"apiKey", "gsk-" + secret}}));
        EXPECT_EQ(stored(), secret);
        ok(s.call("api_save_model_config", keyed));
        EXPECT_EQ(s.finish(), 0);
    }
    HeadlessSession s(folders, *env);
    EXPECT_EQ(ok(s.call("api_get_model_config"))["apiKey"], secret);
    EXPECT_EQ(s.finish(), 0);
    secret_tool("clear service com.tavelo.ai account apiKey");
    secret_tool("clear service com.tavelo.ai account groqApiKey");
}

}  // namespace
}  // namespace tavelo::database
