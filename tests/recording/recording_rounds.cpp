/*
 * Drives a running headless session through repeated recordings and samples its memory and thread
 * count after each one, so that growth across rounds shows up. Each round saves a transcription
 * engine, starts a recording, either stays silent or plays speech into the virtual devices, then
 * stops. Progress is judged by counting named events in the session's log against a count taken
 * earlier. The first failure ends the run with an error. Separate helpers put model files in place
 * beforehand and find a recorded meeting's folder.
 */
#include "tests/recording/recording_rounds.h"

#include "audio_test_support.h"
#include "tests/support/process_probe.h"

#include <fmt/format.h>

#include <future>
#include <thread>

namespace tavelo::recording::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavelo::testing::HeadlessSession;
using util::Json;
using util::make_error;

// A guard, not a speed check: the model takes as long as this machine needs for a segment.
constexpr auto kTranscriptionGuard = 120s;

std::size_t count_events(const HeadlessSession& session, const std::string& name) {
    std::size_t count = 0;
    for (const auto& event : session.events())
        if (event["event"] == name) ++count;
    return count;
}

// Reads the program's output until `name` has arrived more than `seen` times.
bool wait_for_more(HeadlessSession& session, const std::string& name, std::size_t seen,
                   std::chrono::milliseconds limit) {
    // The count is checked before the deadline, so an event that has already arrived succeeds even
    // with a zero limit. Reading in short slices lets the deadline be noticed when the program is
    // quiet.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count_events(session, name) <= seen) {
        if (std::chrono::steady_clock::now() >= until) return false;
        session.next_message(200ms);
    }
    return true;
}

// Plays the speech into the microphone and the speakers; the exit status of the players.
std::future<int> play(const fs::path& speech) {
    const std::string file = speech.string();
    return std::async(std::launch::async, [file] {
        return audio::testing::run_command("paplay --device=micsink '" + file +
                                           "' & paplay --device=speakers '" + file + "'; wait");
    });
}

util::Result<void> record_once(HeadlessSession& session, const RoundsPlan& plan) {
    // Both baselines are taken before the start call, because events from earlier rounds stay in
    // the log. With two earlier starts the baseline is 2, and only a third recording-started ends
    // the wait.
    const auto started_before = count_events(session, "recording-started");
    const auto updates_before = count_events(session, "transcript-update");
    auto started =
        session.call("start_recording_with_devices_and_meeting", {{"micDeviceName", "VirtualMic (input)"},
                                                                  {"systemDeviceName", "Speakers (output)"},
                                                                  {"meetingName", "Memory round"}});
    if (!started.contains("ok")) return make_error("the start failed: " + started.dump());
    if (!wait_for_more(session, "recording-started", started_before, 10s))
        return make_error("no recording-started");
    std::future<int> played;
    if (plan.speech.empty()) {
        std::this_thread::sleep_for(plan.silent_for);
    } else {
        // The transcript is awaited while the players drain the sound server's buffer, not after.
        played = play(plan.speech);
        // One new update is enough to go on, so the stop below may be sent while the players are
        // still running.
        if (!wait_for_more(session, "transcript-update", updates_before, kTranscriptionGuard))
            return make_error(played.get() != 0 ? "paplay failed" : "the speech was never transcribed");
    }
    auto stopped = session.call("stop_recording", {{"args", {{"save_path", ""}}}}, 120s);
    if (!stopped.contains("ok")) return make_error("the stop failed: " + stopped.dump());
    // A silent round leaves the future without a state, and calling get on it would be an error,
    // hence the valid check. For a speech round, get also waits for the players, so none run on
    // into the next round.
    if (played.valid() && played.get() != 0) return make_error("paplay failed");
    return util::ok_result();
}
}  // namespace

bool use_engine(tavelo::testing::HeadlessSession& session, const RoundEngine& engine) {
    const util::Json config = {{"provider", engine.provider}, {"model", engine.model}, {"apiKey", nullptr}};
    return session.call("api_save_transcript_config", config).contains("ok");
}

// Gives nothing when the folder is missing, since the error code yields an empty iteration.
// Directory order is unspecified, so the result is predictable only when there is a single meeting
// folder.
std::optional<fs::path> first_meeting_folder(const tavelo::testing::AppFolders& folders) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.videos() / "Tavelo", ec))
        if (entry.is_directory()) return entry.path();
    return std::nullopt;
}

void install_model(const tavelo::testing::AppFolders& folders, const RoundEngine& engine) {
    const fs::path models = folders.app_data() / "models";
    // For parakeet, model_files is a directory whose entries are copied one by one; otherwise it
    // is a single file, renamed so that model "base" becomes ggml-base.bin.
    if (engine.provider == "parakeet") {
        const fs::path folder = models / "parakeet" / engine.model;
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(engine.model_files))
            fs::copy_file(entry.path(), folder / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
    } else {
        fs::create_directories(models);
        fs::copy_file(engine.model_files, models / ("ggml-" + engine.model + ".bin"),
                      fs::copy_options::overwrite_existing);
    }
}

util::Result<RoundFigures> run_recording_rounds(HeadlessSession& session, const RoundsPlan& plan) {
    RoundFigures figures;
    for (int round = 0; round < plan.rounds; ++round) {
        // Engines take turns: with two engines, five rounds use 0, 1, 0, 1, 0. The list must not
        // be empty when rounds is positive, as its size is the divisor.
        const auto& engine = plan.engines[std::size_t(round) % plan.engines.size()];
        auto saved =
            session.call("api_save_transcript_config",
                         {{"provider", engine.provider}, {"model", engine.model}, {"apiKey", nullptr}});
        if (!saved.contains("ok")) return make_error("the transcript config was refused: " + saved.dump());
        if (auto recorded = record_once(session, plan); !recorded)
            return make_error(fmt::format("round {} ({}): {}", round + 1, engine.model, recorded.error()));
        // Sampled after the stop has been answered; entry i in both lists belongs to round i,
        // counted from zero.
        figures.resident.push_back(tavelo::testing::rss_bytes(session.pid()));
        figures.threads.push_back(tavelo::testing::thread_count(session.pid()));
    }
    return figures;
}

// Uses binary units, so 1572864 bytes gives 1.5.
double megabytes(std::size_t bytes) { return double(bytes) / (1024.0 * 1024.0); }

}  // namespace tavelo::recording::testing
