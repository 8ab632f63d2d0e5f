// The tray as a tray host sees it: the indicator on the session bus, its menu over dbusmenu, a click.
// Needs the test peers (Xvfb and a private session bus): skipped unless TAVELO_PEERS_ENV is set.
#include "app/tray/app_indicator_tray.h"
#include "shell/app_icon.h"
#include "tests/support/needed_programs.h"
#include "tests/support/temp_dir.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

namespace tavelo::testing {

namespace tray = app::tray;
using shell::app_icon_png;

namespace {

// `export NAME=value` lines as written by scripts/ci-peers (values without shell quoting in practice).
void apply_peers_env(const std::string& file) {
    // Lines of another form are skipped. Outer single quotes go first, then a backslash is dropped
    // and the character after it kept, so `'a\=b'` becomes `a=b`; a lone backslash at the end
    // stays. A file that cannot be opened sets nothing.
    std::ifstream in(file);
    std::regex line_re(R"(^export ([A-Za-z_][A-Za-z0-9_]*)=(.*)$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, line_re)) continue;
        std::string value = m[2];
        if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
            value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        setenv(m[1].str().c_str(), unescaped.c_str(), 1);
    }
}

// Gives what the command wrote to standard output, run by the shell, so arguments need shell
// quoting. A failed popen gives an empty string and the exit status is dropped, so callers have to
// check the text.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Runs `work` on a helper thread while the main context serves D-Bus and GTK.
template <class F>
auto while_serving(F work) {
    // The gdbus child asks this very process, and the answers come from the main context. Waiting
    // on the future without iterating that context would leave the question unanswered and the
    // test stuck.
    auto future = std::async(std::launch::async, work);
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // get() also rethrows here what `work` may have thrown on the helper thread.
    return future.get();
}

TEST(TrayDbus, TheIndicatorIsOnTheBusAndAClickReachesItsHandler) {
    const char* peers = std::getenv("TAVELO_PEERS_ENV");
    if (!peers) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set (scripts/ci-peers start DIR)";
    // Must come before GTK starts and the bus is opened, since both find their display and address
    // in the environment.
    apply_peers_env(peers);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

    // Filled by the handler while this thread iterates the main context, so it needs no lock. It
    // is declared before the indicator and so outlives it.
    std::vector<std::string> clicks;
    TempDir icons;
    auto icon = tray::create_app_indicator(
        tray::build_menu(tray::TrayRecordingState::Stopped),
        [&](const std::string& id) { clicks.push_back(id); }, icons.path() / "icons");
    ASSERT_TRUE(icon) << icon.error();

    // GLib shares one session connection within a process, so its unique name also addresses the
    // objects exported over it here, and no other program's indicator can answer instead.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    std::string name = g_dbus_connection_get_unique_name(bus);
    std::string dest = "gdbus call --session --dest " + name + " ";

    std::string nodes = while_serving([&] {
        return run("gdbus introspect --session --dest " + name +
                   " --object-path /org/ayatana/NotificationItem");
    });
    std::smatch node;
    // The indicator's own node name is read from the introspection and not assumed; the item path
    // and its menu path are built from it.
    ASSERT_TRUE(std::regex_search(nodes, node, std::regex(R"(node (\w+) \{)"))) << nodes;
    std::string item_path = "/org/ayatana/NotificationItem/" + node[1].str();
    std::string item = while_serving([&] {
        return run(dest + "--object-path " + item_path +
                   " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title");
    });
    EXPECT_NE(item.find("'Tavelo'"), std::string::npos) << item;
    // The image is the application icon, copied where the host looks it up by name.
    auto property = [&](const char* name) {
        return while_serving([&] {
            return run(dest + "--object-path " + item_path +
                       " --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " + name);
        });
    };
    EXPECT_NE(property("IconName").find("'com.tavelo.ai'"), std::string::npos) << property("IconName");
    EXPECT_NE(property("IconThemePath").find("'" + (icons.path() / "icons").string() + "'"),
              std::string::npos)
        << property("IconThemePath");
    std::ifstream copied(icons.path() / "icons" / "com.tavelo.ai.png", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(copied)), std::istreambuf_iterator<char>());
    // A missing copy reads as an empty string and a failed icon becomes "none", so two failures
    // cannot pass as equal.
    EXPECT_EQ(bytes, app_icon_png(64).value_or("none"));

    // Asks for the menu from the root (0) to any depth (-1), with the label property alone. The
    // `--` keeps gdbus from reading -1 as an option.
    std::string layout = while_serving([&] {
        return run(dest + "--object-path " + item_path +
                   "/Menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 "
                   "'[\"label\"]'");
    });
    std::smatch start;
    // Catches the number in front of the label: `(5, {'label': <'Start Recording'>` would give 5.
    // A click is addressed by this number, not by the label.
    ASSERT_TRUE(std::regex_search(layout, start, std::regex(R"(\((\d+), \{'label': <'Start Recording'>)")))
        << layout;
    for (const char* label : {"Open Main Window", "Settings", "Quit"})
        EXPECT_NE(layout.find(label), std::string::npos) << label;

    while_serving([&] {
        return run(dest + "--object-path " + item_path + "/Menu --method com.canonical.dbusmenu.Event -- " +
                   start[1].str() + " clicked '<\"\">' 0");
    });
    // The Event call may return before the handler has run, so the context is iterated until a
    // click arrives, for 10 s at most.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clicks.empty() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(clicks, (std::vector<std::string>{"toggle_recording"}));

    // A refresh replaces the whole menu.
    ASSERT_TRUE((*icon)->set_menu(tray::build_menu(tray::TrayRecordingState::Recording)));
    std::string recording = while_serving([&] {
        return run(dest + "--object-path " + item_path +
                   "/Menu --method com.canonical.dbusmenu.GetLayout -- 0 -1 "
                   "'[\"label\"]'");
    });
    // Both checks are needed: the new label is there and the old one is gone, so the menu was
    // replaced and not added to.
    EXPECT_NE(recording.find("Pause Recording"), std::string::npos) << recording;
    EXPECT_EQ(recording.find("Start Recording"), std::string::npos) << recording;
    // Gives back the reference that g_bus_get_sync handed to the caller.
    g_object_unref(bus);
}

}  // namespace
}  // namespace tavelo::testing
