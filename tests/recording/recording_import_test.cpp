// Recordings whose transcript never reached the database are imported into their meeting at the next
// launch, once, whatever point an earlier run (or an earlier import) got to: through `tavelo --headless`
// on real SQLite files and meeting folders written as the saver writes them.

#include "database/peers_env.h"
#include "pipeline_test_support.h"
#include "tests/support/headless_session.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using tavelo::util::Json;

namespace tavelo {
namespace {
using pipeline_test::read_json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppFolders;
using testing::HeadlessSession;

// Runs the headless app over meeting folders in the states a crash can leave them and checks what
// each launch stores. The first test uses three sessions on one AppFolders, so the database and
// folders carry over: the first session builds the rows, the folders are written once it has
// ended, the second imports them and the third must find nothing to do. The helpers derive texts
// from one tag and index, so what the page saved, what the folder holds and what the database
// returns can be compared. The second test needs one launch, as it looks only at titles.
Json segments(const std::string& tag, int count) {
    Json list = Json::array();
    // Segment 1, for example, runs from 2.25 to 3.5 s with the label 00:02. The label has two
    // digits of seconds only up to index 4 (00:08), so keep count at 5 or below.
    for (int i = 0; i < count; ++i)
        list.push_back({{"audio_end_time", i * 2.0 + 1.5},
                        {"audio_start_time", i * 2.0 + 0.25},
                        {"confidence", 0.9},
                        {"display_time", "00:0" + std::to_string(i * 2)},
                        {"duration", 1.25},
                        {"id", "seg_" + std::to_string(i)},
                        {"sequence_id", i},
                        {"text", tag + " " + std::to_string(i)}});
    return list;
}

// What the page sends for the same segments.
Json page_segments(const std::string& tag, int count) {
    Json list = Json::array();
    // Derived from segments() so that ids, texts and times equal those in transcripts.json;
    // otherwise an import could not recognise what the page had already stored. The label travels
    // as timestamp, and confidence and sequence_id are not sent.
    for (const auto& s : segments(tag, count))
        list.push_back({{"id", s["id"]},
                        {"text", s["text"]},
                        {"timestamp", s["display_time"]},
                        {"audio_start_time", s["audio_start_time"]},
                        {"audio_end_time", s["audio_end_time"]},
                        {"duration", s["duration"]}});
    return list;
}

// A finished meeting folder as the saver leaves it; `saved_in_app` absent for one from before the mark.
void write_folder(const fs::path& folder, const Json& meeting_id, const std::string& name, int count,
                  std::optional<bool> saved_in_app = false) {
    fs::create_directories(folder);
    Json metadata = {{"version", "1.0"},
                     {"meeting_id", meeting_id},
                     {"meeting_name", name},
                     {"created_at", "2026-12-17T10:00:00+00:00"},
                     {"completed_at", "2026-12-17T10:05:00+00:00"},
                     {"duration_seconds", 300.5},
                     {"status", "completed"}};
    // Tests whether a value was given, not whether it is true: the default false is written out as
    // false, and only nullopt leaves the key away.
    if (saved_in_app) metadata["saved_in_app"] = *saved_in_app;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it.
    std::ofstream(folder / "metadata.json") << metadata.dump(2);
    std::ofstream(folder / "transcripts.json") << Json{
        {"last_updated", "2026-12-17T10:05:00+00:00"},
        {"segments", segments(name, count)},
        {"total_segments", count},
        {"version", "1.0"}}.dump(2);
}

// Sorted, so the order of the reply does not matter, while duplicates stay in: a segment stored
// twice makes the list longer than expected.
std::vector<std::string> stored_texts(HeadlessSession& s, const std::string& id) {
    auto meeting = s.call("api_get_meeting", {{"meetingId", id}});
    std::vector<std::string> texts;
    for (const auto& t : meeting["ok"]["transcripts"]) texts.push_back(t["text"].get<std::string>());
    std::sort(texts.begin(), texts.end());
    return texts;
}

// Must come out in the sorted order of stored_texts(), which holds up to ten segments; "x 10"
// would sort before "x 2".
std::vector<std::string> expected_texts(const std::string& tag, int count) {
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) texts.push_back(tag + " " + std::to_string(i));
    return texts;
}

// Meetings without a folder path are left out, and two meetings with the same path collapse into
// one entry, so the size of this map cannot prove that there are no duplicates.
std::map<std::string, Json> meetings_by_folder(HeadlessSession& s) {
    std::map<std::string, Json> by_folder;
    // Kept in a variable because the loop walks a part of the reply, which has to outlive the
    // loop.
    const Json meetings = s.call("api_get_meetings");
    for (const auto& m : meetings["ok"])
        if (m.contains("folder_path") && m["folder_path"].is_string())
            by_folder[m["folder_path"].get<std::string>()] = m;
    return by_folder;
}

TEST(RecordingImport, EveryCrashPointEndsWithEachSegmentStoredOnce) {
    auto env = database::testing::peers_env();
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    AppFolders folders;
    const fs::path root = folders.videos() / "Tavelo";

    // Where an earlier run stopped, for each folder: what reached the database before the crash.
    struct Case {
        // Also the folder name, the segment tag, the recorded meeting name and the end of the
        // interview title, so it must be unique and valid as a file name.
        const char* name;
        int stored_before;    // segments the page's save had stored (-1: no save, no meeting row for it)
        bool meeting_exists;  // the recorded meeting is still there
        bool with_meeting;    // the recording was started for a meeting
    };
    // Each folder gets 3 segments below, so 3 means the save was complete, and 1 leaves indexes 1
    // and 2 for the import.
    const std::vector<Case> cases = {
        {"never saved", -1, true, true},
        {"stored, mark lost", 3, true, true},
        {"half stored", 1, true, true},
        {"meeting deleted", -1, false, true},
        {"no meeting, stored, mark lost", 3, true, false},
    };
    std::map<std::string, std::string> ids;
    {
        HeadlessSession first(folders, *env);
        for (const auto& c : cases) {
            const std::string folder = (root / c.name).string();
            std::string id;
            if (c.with_meeting) {
                id = first.call("api_create_interview", {{"title", std::string("Interview ") + c.name}})["ok"]
                         .get<std::string>();
                ASSERT_FALSE(id.empty());
            }
            // Whatever this save does with the folder, write_folder() later puts saved_in_app
            // false there, which gives the state of a save whose mark was lost.
            if (c.stored_before >= 0) {
                Json args = {{"meetingTitle", std::string("Interview ") + c.name},
                             {"transcripts", page_segments(c.name, c.stored_before)},
                             {"folderPath", folder}};
                if (!id.empty()) args["meetingId"] = id;
                auto saved = first.call("api_save_transcript", args);
                ASSERT_TRUE(saved.contains("ok")) << saved.dump();
                // Without a meetingId the save creates the meeting, so its id is known only from
                // the reply.
                id = saved["ok"]["meeting_id"].get<std::string>();
            }
            if (!c.meeting_exists) {
                ASSERT_TRUE(first.call("api_delete_meeting", {{"meetingId", id}}).contains("ok"));
            }
            // A deleted meeting's id is kept as well, so that its folder names a meeting that no
            // longer exists.
            ids[c.name] = id;
        }
        EXPECT_EQ(first.finish(), 0);
    }
    // Written only after the first session has ended, so that session cannot import them. A
    // recording without a meeting gets a null id, and the import has to reach the stored meeting
    // without help from the metadata.
    for (const auto& c : cases)
        write_folder(root / c.name, c.with_meeting ? Json(ids[c.name]) : Json(nullptr), c.name, 3);
    // From before the mark existed: never imported.
    write_folder(root / "older", nullptr, "older", 2, std::nullopt);

    HeadlessSession next(folders, *env);
    std::set<std::string> announced;
    // The set is rebuilt from all events on each turn, and next_message() both waits and brings in
    // new ones. Being a set, it hides a folder announced twice; the size of the taken list below
    // shows that.
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         announced.size() < cases.size() && std::chrono::steady_clock::now() < end;
         next.next_message(200ms)) {
        announced.clear();
        for (const auto& event : next.events())
            if (event["event"] == "recording-recovered")
                announced.insert(event["payload"]["folder_path"].get<std::string>());
    }
    ASSERT_EQ(announced.size(), cases.size());
    // Kept until a page takes them: each once.
    auto taken = next.call("take_recovered_recordings")["ok"];
    EXPECT_EQ(taken.size(), cases.size()) << taken.dump();
    EXPECT_EQ(next.call("take_recovered_recordings")["ok"], Json::array());

    auto by_folder = meetings_by_folder(next);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = root / c.name;
        EXPECT_TRUE(announced.contains(folder.string()));
        ASSERT_TRUE(by_folder.contains(folder.string()))
            << next.call("api_get_meetings").dump() << Json(announced).dump();
        const std::string id = by_folder[folder.string()]["id"].get<std::string>();
        // A deleted meeting is replaced by a new one whose id cannot be known beforehand, so only
        // surviving meetings are compared.
        if (c.meeting_exists) {
            EXPECT_EQ(id, ids[c.name]) << "imported into the meeting it was recorded for";
        }
        // A pre-created interview keeps its title; a recording with no meeting left is named after itself.
        EXPECT_EQ(by_folder[folder.string()]["title"],
                  c.meeting_exists ? std::string("Interview ") + c.name : std::string(c.name));
        // For "half stored" this means one old text and two new ones, with index 0 not doubled.
        EXPECT_EQ(stored_texts(next, id), expected_texts(c.name, 3));
        auto metadata = read_json(folder / "metadata.json");
        EXPECT_EQ(metadata["saved_in_app"], true);
        // The folder must end up naming the meeting really used, also where it held null or a
        // deleted id.
        EXPECT_EQ(metadata["meeting_id"], id);
        bool noticed = false;
        // The notice counts the folder's 3 segments, even where 1 or 3 of them were stored before
        // the launch.
        for (const auto& n : taken)
            if (n["folder_path"] == folder.string()) noticed = n["meeting_id"] == id && n["segments"] == 3;
        EXPECT_TRUE(noticed) << taken.dump();
    }
    EXPECT_FALSE(by_folder.contains((root / "older").string()));
    // Counts the raw list, as the map would hide a second meeting for the same folder or one
    // without a path.
    EXPECT_EQ(next.call("api_get_meetings")["ok"].size(), cases.size());  // one meeting per recording

    // The page's own save of a folder marks it, so no launch imports it again.
    write_folder(root / "saved by the page", nullptr, "saved by the page", 2);
    auto saved = next.call("api_save_transcript", {{"meetingTitle", "Saved by the page"},
                                                   {"transcripts", page_segments("saved by the page", 2)},
                                                   {"folderPath", (root / "saved by the page").string()}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(read_json(root / "saved by the page" / "metadata.json")["saved_in_app"], true);
    EXPECT_EQ(next.finish(), 0);

    // A later launch finds nothing left to import and stores nothing twice.
    HeadlessSession third(folders, *env);
    // Nothing signals that an import did not happen, so the launch gets a fixed time in which a
    // wrong one would show. A shorter wait weakens the check.
    std::this_thread::sleep_for(5000ms);
    EXPECT_FALSE(third.wait_event("recording-recovered", 100ms));
    // Covers the five imported folders with 3 segments each and the one the page saved with 2.
    for (const auto& [folder, meeting] : meetings_by_folder(third))
        EXPECT_EQ(stored_texts(third, meeting["id"].get<std::string>()).size(),
                  folder.ends_with("saved by the page") ? 2u : 3u)
            << folder;
    EXPECT_EQ(third.call("take_recovered_recordings")["ok"], Json::array());
    EXPECT_EQ(third.finish(), 0);
}

// A hand-edited `meeting_name` gets the title cap of the commands (1,000 characters), whole characters.
TEST(RecordingImport, TheTitleOfANewMeetingIsCapped) {
    auto env = database::testing::peers_env();
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    AppFolders folders;
    const fs::path root = folders.videos() / "Tavelo";
    auto repeated = [](const std::string& part, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i) out += part;
        return out;
    };
    // The cap counts characters, not bytes: "ab" and 999 rockets are 1,001 characters, so one
    // rocket goes and 998 stay, although each takes four bytes. The last case sits exactly on the
    // limit and must come through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {repeated("ж", 3'000'000), repeated("ж", 1'000)},
        {repeated("a", 1'001), repeated("a", 1'000)},
        {"ab" + repeated("🚀", 999), "ab" + repeated("🚀", 998)},
        {repeated("ж", 1'000), repeated("ж", 1'000)},
    };
    std::map<std::string, std::string> expected;  // folder → title
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path folder = root / ("long " + std::to_string(i));
        write_folder(folder, nullptr, "long", 1);
        // The long name is put in afterwards because write_folder() also uses its name as the
        // segment text, which should stay short.
        auto metadata = read_json(folder / "metadata.json");
        metadata["meeting_name"] = cases[i].first;
        std::ofstream(folder / "metadata.json") << metadata.dump(2);
        expected[folder.string()] = cases[i].second;
    }

    HeadlessSession session(folders, *env);
    std::size_t announced = 0;
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         announced < cases.size() && std::chrono::steady_clock::now() < end; session.next_message(200ms)) {
        // Restarts at zero because each turn scans all events from the beginning.
        announced = 0;
        for (const auto& event : session.events())
            if (event["event"] == "recording-recovered") ++announced;
    }
    ASSERT_EQ(announced, cases.size());
    // The announced name must be cut as well, not only the stored title.
    for (const auto& event : session.events()) {
        if (event["event"] == "recording-recovered") {
            EXPECT_EQ(event["payload"]["meeting_name"], expected[event["payload"]["folder_path"]]);
        }
    }
    auto by_folder = meetings_by_folder(session);
    for (const auto& [folder, title] : expected) {
        SCOPED_TRACE(folder);
        ASSERT_TRUE(by_folder.contains(folder));
        EXPECT_EQ(by_folder[folder]["title"], title);
    }
    EXPECT_EQ(session.finish(), 0);
}

}  // namespace
}  // namespace tavelo
