#include "tests/support/headless_session.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

extern char** environ;

namespace tavelo::testing {
namespace {

// The page is driven by a script the window evaluates after every load: it moves to the transports' test
// page, waits for the reply, asks for an event, tries an inline script (the policy must refuse it) and
// reports through write_frontend_log.
constexpr const char* kProbeScript = R"JS(
(async () => {
  if (location.pathname !== '/__probe') { location.href = '/__probe'; return; }
  const until = async (f) => { for (let i = 0; i < 200 && !f(); i++) await new Promise(r => setTimeout(r, 50)); return f(); };
  const call = (cmd, args) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({cmd, args}));
  const reply = await until(() => document.querySelector('#reply')?.textContent);
  document.querySelector('#emit').click();
  const event = await until(() => document.querySelector('#event')?.textContent);
  const s = document.createElement('script');
  s.textContent = 'window.__inlineRan = true';
  document.body.appendChild(s);
  let notFound = '';
  try { await call('no_such_command', {}); } catch (e) { notFound = e.message; }
  await call('write_frontend_log', {level: 'info', message:
    'probe reply=' + reply + ' event=' + event + ' inline=' + (window.__inlineRan ? 'ran' : 'refused') +
    ' notfound=' + notFound});
})();
)JS";

TEST(WebkitWindow, PageRoundTripUnderItsPolicy) {
    const char* peers = std::getenv("TAVELO_PEERS_ENV");
    if (!peers || !std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    env["XDG_DATA_HOME"] = folders.data();
    env["XDG_CONFIG_HOME"] = folders.config();
    env["XDG_VIDEOS_DIR"] = folders.videos();
    env["TAVELO_TEST_HOOKS"] = "1";
    env["TAVELO_TEST_SCRIPT"] = kProbeScript;
    std::vector<std::string> strings;
    for (auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = tavelo_binary();
    char* argv[] = {bin.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    std::string probe;
    for (int i = 0; i < 600 && probe.empty(); ++i) {  // a guard, not a speed check
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!std::filesystem::exists(folders.log_dir())) continue;
        for (const auto& entry : std::filesystem::directory_iterator(folders.log_dir())) {
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line))
                if (auto at = line.find("probe reply="); at != std::string::npos) probe = line.substr(at);
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_FALSE(probe.empty()) << "the page never reported back";
    EXPECT_NE(probe.find(R"(reply={"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0})"), std::string::npos)
        << probe;
    EXPECT_NE(probe.find(R"(event={"hello":"world"})"), std::string::npos) << probe;
    EXPECT_NE(probe.find("inline=refused"), std::string::npos) << probe;
    EXPECT_NE(probe.find("notfound=Command no_such_command not found"), std::string::npos) << probe;
}

}  // namespace
}  // namespace tavelo::testing
