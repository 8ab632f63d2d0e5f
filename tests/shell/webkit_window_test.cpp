#include "tests/support/app_process.h"

#include "tests/shell/x11_pointer.h"
#include "tests/shell/x11_window_icons.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

namespace tavelo::testing {
namespace {

// The page is driven by a script the window evaluates after every load: on the start page it makes a
// call, asks for an event (caught where the core delivers it, ahead of the page's own bridge), tries an
// inline script (the policy must refuse it), sends a request nested far too deep, raises a confirm and an
// alert (answered by the window in test mode) and reports through write_frontend_log.
constexpr const char* kProbeScript = R"JS(
(async () => {
  const until = async (f) => { for (let i = 0; i < 200 && !f(); i++) await new Promise(r => setTimeout(r, 50)); return f(); };
  const call = (cmd, args) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({cmd, args}));
  const reply = JSON.stringify(JSON.parse(await call('get_transcription_status', {})));
  let event = '';
  await until(() => window.__tavelo);
  const deliver = window.__tavelo.event;
  window.__tavelo.event = (name, payload) => {
    if (name === 'test-event') event = JSON.stringify(payload);
    deliver(name, payload);
  };
  await call('__test_emit', {event: 'test-event', payload: {hello: 'world'}});
  await until(() => event);
  const s = document.createElement('script');
  s.textContent = 'window.__inlineRan = true';
  document.body.appendChild(s);
  let notFound = '';
  try { await call('no_such_command', {}); } catch (e) { notFound = e.message; }
  let deep = '';
  try {
    await window.webkit.messageHandlers.tavelo.postMessage(
      '{"cmd":"get_recording_state","args":' + '['.repeat(100000) + ']'.repeat(100000) + '}');
  } catch (e) { deep = e.message; }
  const confirmed = window.confirm('probe asks\nto confirm');
  window.alert('probe alerts');
  await call('write_frontend_log', {level: 'info', message:
    'probe reply=' + reply + ' event=' + event + ' inline=' + (window.__inlineRan ? 'ran' : 'refused') +
    ' notfound=' + notFound + ' deep=' + deep + ' confirmed=' + confirmed});
  // Then polls for a while as the home page does while a recording runs.
  const until_ms = Date.now() + 1000 * __BUSY_SECONDS__;
  let polls = 0;
  while (Date.now() < until_ms) { await call('get_recording_state', {}); polls++; await new Promise(r => setTimeout(r, 20)); }
  await call('write_frontend_log', {level: 'info', message: 'probe polls=' + polls});
})();
)JS";

bool have_display_peers() { return std::getenv("TAVELO_PEERS_ENV") && std::getenv("DISPLAY"); }

// The probe's report, or empty when the page never reported back or the program did not last the
// `busy_seconds` of polling that follow. `log` receives the program's log.
std::string run_probe(const AppFolders& folders, int busy_seconds = 0, std::string* log = nullptr) {
    std::string script = kProbeScript;
    script.replace(script.find("__BUSY_SECONDS__"), 16, std::to_string(busy_seconds));
    AppProcess desktop(folders, script);
    auto probe = desktop.wait_log("probe reply=", std::chrono::seconds(60));  // a guard, not a speed check
    if (!desktop.wait_log("probe polls=", std::chrono::seconds(busy_seconds + 60))) probe.reset();
    EXPECT_TRUE(desktop.alive()) << desktop.stderr_text();
    if (log) *log = desktop.log_text();
    desktop.terminate();
    EXPECT_FALSE(has_sanitizer_report(desktop.stderr_text())) << desktop.stderr_text();
    return probe ? "reply=" + *probe : "";
}

TEST(WebkitWindow, PageRoundTripUnderItsPolicy) {
    if (!have_display_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    std::string log;
    std::string probe = run_probe(folders, 0, &log);
    ASSERT_FALSE(probe.empty()) << "the page never reported back";
    EXPECT_NE(
        probe.find(
            R"(reply={"chunks_in_queue":0,"is_processing":false,"last_activity_ms":0,"speech_runtime":")"),
        std::string::npos)
        << probe;
    EXPECT_NE(probe.find(R"(event={"hello":"world"})"), std::string::npos) << probe;
    EXPECT_NE(probe.find("inline=refused"), std::string::npos) << probe;
    EXPECT_NE(probe.find("notfound=Command no_such_command not found"), std::string::npos) << probe;
    EXPECT_NE(probe.find("deep=Request too deeply nested"), std::string::npos) << probe;
    EXPECT_NE(probe.find("confirmed=true"), std::string::npos) << probe;
    EXPECT_NE(log.find("Script dialog (confirm) answered in test mode: probe asks to confirm"),
              std::string::npos);
    EXPECT_NE(log.find("Script dialog (alert) answered in test mode: probe alerts"), std::string::npos);
}

// The page server over `folders`: loads the home page with its token and makes a few calls, as a browser
// would; true when every request succeeded.
bool serve_once(const AppFolders& folders) {
    AppProcess server(folders, "", {}, {"--serve=0"});
    std::string url;
    for (int i = 0; i < 600 && url.empty() && server.alive(); ++i) {  // a guard, not a speed check
        std::string out = server.stdout_text();
        if (auto at = out.find("http://127.0.0.1:");
            at != std::string::npos && out.find('\n', at) != std::string::npos)
            url = out.substr(at, out.find('\n', at) - at);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (url.empty()) return false;
    std::string origin = url.substr(0, url.find("/?token="));
    std::string jar = (folders.root.path() / "cookies").string();
    std::string curl = "curl -sf -o /dev/null -b '" + jar + "' -c '" + jar + "' ";
    bool ok = std::system((curl + "'" + url + "'").c_str()) == 0;
    for (const char* command : {"api_get_meetings", "get_recording_state", "get_transcription_status"})
        ok = ok && std::system((curl + "-X POST -H 'Content-Type: application/json' -d '{}' '" + origin +
                                "/ipc/" + command + "'")
                                   .c_str()) == 0;
    server.terminate();
    return ok;
}

TEST(WebkitWindow, ShowsTheApplicationIconInEverySize) {
    if (!have_display_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    AppProcess desktop(folders, "");
    std::map<unsigned long, std::vector<unsigned long>> icons;
    for (int i = 0; i < 600 && icons.empty() && desktop.alive(); ++i) {  // a guard, not a speed check
        icons = window_icons_of(desktop.pid());
        if (icons.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    desktop.terminate();
    std::vector<unsigned long> sizes;
    for (const auto& [size, pixels] : icons) sizes.push_back(size);
    EXPECT_EQ(sizes, (std::vector<unsigned long>{16, 32, 48, 64, 128, 256}));
    // Our own drawing: the tallest bar, amber, stands in the middle of the dark ground.
    if (icons.contains(256)) {
        const auto& pixels = icons[256];
        EXPECT_EQ(pixels[128 * 256 + 149] & 0xffffffffUL, 0xffe49e22UL);
        EXPECT_EQ(pixels[128 * 256 + 128] & 0xff000000UL, 0xff000000UL);
    }
}

// A start that cannot make its log folder says why: on stderr always, and in a dialog when a display exists,
// which stays until it is closed.
TEST(WebkitWindow, AStartThatCannotMakeItsFoldersSaysWhy) {
    if (!have_display_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool dialog;
    };
    const Case cases[] = {
        {"with a display", {}, true},
        {"without one", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFolders folders;
        std::filesystem::create_directories(folders.log_dir().parent_path());
        std::ofstream(folders.log_dir()) << "a file where the log folder should be";
        AppProcess desktop(folders, "", c.env);
        if (c.dialog) {
            std::vector<std::string> titles;
            for (int i = 0; i < 600 && titles.empty() && desktop.alive();
                 ++i) {  // a guard, not a speed check
                titles = window_titles_of(desktop.pid());
                if (titles.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            EXPECT_EQ(titles, std::vector<std::string>{"Tavelo"});
            EXPECT_TRUE(desktop.alive());
            desktop.terminate();
        } else {
            EXPECT_EQ(desktop.wait_exit(std::chrono::seconds(60)), 101);
        }
        EXPECT_NE(desktop.stderr_text().find("Failed to create log directory"), std::string::npos)
            << desktop.stderr_text();
    }
}

// Three bands over the page, one above the other: selected text, plain text, a text field.
constexpr const char* kMenuBandsScript = R"JS(
(async () => {
  if (document.getElementById('menu-bands')) return;
  const bands = document.createElement('div');
  bands.id = 'menu-bands';
  bands.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff;font-size:40px';
  bands.innerHTML = '<p id="chosen" style="position:absolute;top:0;height:80px;overflow:hidden;margin:0;width:100%">' +
    'chosen words chosen words chosen words chosen words</p>' +
    '<p style="position:absolute;top:100px;height:80px;margin:0;width:100%">plain words plain words</p>' +
    '<input style="position:absolute;top:200px;left:0;height:80px;width:90%;font-size:40px" value="typed">';
  document.body.appendChild(bands);
  const chosen = document.getElementById('chosen');
  const select = () => window.getSelection().selectAllChildren(chosen);
  select();
  chosen.addEventListener('mousedown', select);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await window.webkit.messageHandlers.tavelo.postMessage(
    JSON.stringify({cmd: 'write_frontend_log', args: {level: 'info', message: 'menu bands ready'}}));
})();
)JS";

// A right click offers what fits the place, in the pages' language, and never the browser's Back, Forward,
// Stop or Reload.
TEST(WebkitWindow, RightClickOffersWhatFitsThePlaceInThePagesLanguage) {
    if (!have_display_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    struct Case {
        const char* locale;              // the pages' stored language; none: their default
        std::vector<std::string> menus;  // on the selected text, the plain text, the text field
    };
    const Case cases[] = {
        {nullptr, {"[Копировать, Выделить всё]", "[]", "[Вырезать, Копировать, Вставить, Выделить всё]"}},
        {"en", {"[Copy, Select All]", "[]", "[Cut, Copy, Paste, Select All]"}},
    };
    const char* marker = "Context menu in test mode: ";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale ? c.locale : "default");
        AppFolders folders;
        if (c.locale) {
            std::filesystem::create_directories(folders.app_data());
            std::ofstream(folders.app_data() / "preferences.json")
                << R"({"ui_locale":")" << c.locale << R"("})";
        }
        AppProcess desktop(folders, kMenuBandsScript);
        ASSERT_TRUE(
            desktop.wait_log("menu bands ready", std::chrono::seconds(60)))  // a guard, not a speed check
            << desktop.stderr_text();
        const int band_middles[] = {40, 140, 240};
        std::vector<std::string> menus;
        for (int y : band_middles) {
            ASSERT_TRUE(right_click_in_window_of(desktop.pid(), 200, y));
            const std::size_t seen = menus.size() + 1;
            for (int i = 0; i < 600 && folders.log_lines_with(marker) < seen;
                 ++i)  // a guard, not a speed check
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(folders.log_lines_with(marker), seen) << desktop.log_text();
            const std::string log = desktop.log_text();
            std::size_t at = 0;
            for (std::size_t n = 0; n < seen; ++n)
                at = log.find(marker, at) + std::string_view(marker).size();
            menus.push_back(log.substr(at, log.find('\n', at) - at));
        }
        EXPECT_EQ(menus, c.menus);
        EXPECT_TRUE(desktop.alive());
        desktop.terminate();
    }
}

// One profile used by the page server and by the window, in both orders.
TEST(WebkitWindow, ProfileSharedWithThePageServer) {
    if (!have_display_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    AppFolders folders;
    ASSERT_TRUE(serve_once(folders)) << "page server, fresh profile";
    ASSERT_FALSE(run_probe(folders, 20).empty()) << "window after the page server";
    ASSERT_TRUE(serve_once(folders)) << "page server after the window";
    ASSERT_FALSE(run_probe(folders, 5).empty()) << "window again";
}

}  // namespace
}  // namespace tavelo::testing
