// Two recordings in one `tavelo --headless` on the test peers, the first with Whisper and the Silero speech
// detector, the second with Parakeet, each on its generated model: every name look-up and connection the
// program and its children make is logged by a preloaded layer, and the cache, temporary and home folders
// are watched ones. Nothing may reach a host beyond this machine, and nothing may appear outside the
// program's own folders (the inference runtime, left alone, looks up its vendor's collector and keeps a
// device id in the cache folder and a log in the temporary one).

#include "audio_test_support.h"
#include "tests/recording/recording_rounds.h"
#include "tests/support/needed_programs.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tavelo::recording {
namespace {
namespace fs = std::filesystem;
using tavelo::testing::AppFolders;
using tavelo::testing::HeadlessSession;
using tavelo::testing::TempDir;
using testing::install_model;
using testing::RoundEngine;
using testing::RoundsPlan;

const RoundEngine kTinyWhisper{"localWhisper", "tiny", TAVELO_SPEAKING_MODEL};
const RoundEngine kTinyParakeet{"parakeet", "parakeet-tdt-0.6b-v3-int8", TAVELO_TINY_PARAKEET};

// A logged look-up of a loopback name, or a connection or datagram to a loopback address.
bool stays_on_this_machine(const std::string& line) {
    const auto tab = line.find('\t');
    const std::string call = line.substr(0, tab);
    const std::string target = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (call == "lookup" && (target.empty() || target == "localhost" || target == "::1")) return true;
    return target.starts_with("127.") || target.starts_with("::ffff:127.") || target == "::1";
}

std::set<fs::path> paths_under(const fs::path& root) {
    std::set<fs::path> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) paths.insert(entry.path());
    return paths;
}

// True when `path` is `folder` or inside it.
bool inside(const fs::path& path, const fs::path& folder) {
    return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

TEST(PrivateRecording, NoHostIsReachedAndNothingIsWrittenOutsideTheAppFolders) {
    if (!audio::testing::load_peers_env()) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    TAVELO_NEED_PROGRAMS("espeak-ng", "paplay");
    AppFolders folders;
    const fs::path root = folders.root.path();
    const fs::path cache = root / "cache";
    const fs::path temp = root / "tmp";
    fs::create_directories(cache);
    fs::create_directories(temp);
    install_model(folders, kTinyWhisper);
    install_model(folders, kTinyParakeet);
    const RoundsPlan plan{
        .engines = {kTinyWhisper, kTinyParakeet}, .rounds = 2, .speech = root / "speech.wav"};
    ASSERT_EQ(audio::testing::run_command("espeak-ng -s 160 -w '" + plan.speech.string() +
                                          "' 'Good morning, please send the report.'"),
              0);
    TempDir log_folder{"tavelo-net-log-"};
    const fs::path net_log = log_folder.path() / "net.log";
    const auto before = paths_under(root);

    {
        HeadlessSession session(folders, {{"XDG_CACHE_HOME", cache.string()},
                                          {"TMPDIR", temp.string()},
                                          {"TAVELO_NET_LOG", net_log.string()},
                                          {"LD_PRELOAD", TAVELO_NET_LOG_PRELOAD}});
        auto recorded = testing::run_recording_rounds(session, plan);
        ASSERT_TRUE(recorded) << recorded.error();
        EXPECT_EQ(session.finish(), 0);
    }

    std::vector<std::string> beyond;
    std::ifstream log(net_log);
    for (std::string line; std::getline(log, line);)
        if (!stays_on_this_machine(line)) beyond.push_back(line);
    EXPECT_EQ(beyond, std::vector<std::string>{});

    // The program's folders, and the sound server's client folder: every PulseAudio client keeps the shared
    // cookie there, made by the first one on a fresh profile.
    const fs::path own[] = {folders.app_data(), folders.config() / "com.tavelo.ai",
                            folders.config() / "tavelo", folders.videos() / "Tavelo",
                            folders.config() / "pulse"};
    std::vector<std::string> strays;
    for (const auto& path : paths_under(root))
        if (!before.contains(path) &&
            std::none_of(std::begin(own), std::end(own), [&](const fs::path& f) { return inside(path, f); }))
            strays.push_back(fs::relative(path, root).string());
    EXPECT_EQ(strays, std::vector<std::string>{});
}

}  // namespace
}  // namespace tavelo::recording
