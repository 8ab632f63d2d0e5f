/*
 * Drives the tray through fakes and checks the menu it shows and what a click sets off. SetUp
 * gives create_tray a factory that hands back a fake icon, which keeps the menus it is given in
 * order; a fake window and a fake recording service log the calls made on them. Clicks go straight
 * to handle_tray_menu_event on the main thread, not through the icon. Creation leaves two menus
 * behind, so the tests count on from there: the first menu a click brings is the third. Work that
 * finishes later is awaited with eventually before it is checked.
 */
#include "app/tray/tray.h"
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>

using tavelo::core::ShellMode;
using tavelo::util::Result;

namespace tavelo::testing {

namespace tray = app::tray;
using recording::install_recording_service;

namespace {

using tray::MenuItem;
using tray::TrayRecordingState;

// (id or "-" for a disabled item or "|" for a separator, text) of each item, top to bottom.
std::vector<std::string> describe(const tray::TrayMenu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu) {
        if (item.kind == MenuItem::Kind::Separator) {
            out.push_back("|");
            continue;
        }
        // An item is enabled exactly when it has an id, so the "-" written below can stand for
        // disabled: the entry shown while pausing has no id and becomes "-: ⏸ Pausing...".
        EXPECT_EQ(item.enabled, !item.id.empty()) << item.text;
        out.push_back((item.id.empty() ? "-" : item.id) + ": " + item.text);
    }
    return out;
}

TEST(TrayMenu, EachStateHasItsOwnItemsThenTheFixedOnes) {
    const std::vector<std::string> fixed = {"|", "open_window: Open Main Window", "settings: Settings", "|",
                                            "quit: Quit"};
    const std::vector<std::pair<TrayRecordingState, std::vector<std::string>>> cases = {
        {TrayRecordingState::Stopped, {"toggle_recording: Start Recording"}},
        {TrayRecordingState::Starting, {"-: 🔄 Starting Recording..."}},
        {TrayRecordingState::Recording,
         {"pause_recording: ⏸ Pause Recording", "stop_recording: ⏹ Stop Recording"}},
        {TrayRecordingState::Pausing, {"-: ⏸ Pausing...", "stop_recording: ⏹ Stop Recording"}},
        {TrayRecordingState::Paused,
         {"resume_recording: ▶ Resume Recording", "stop_recording: ⏹ Stop Recording"}},
        {TrayRecordingState::Resuming, {"-: ▶ Resuming...", "stop_recording: ⏹ Stop Recording"}},
        {TrayRecordingState::Stopping, {"-: ⏹ Stopping..."}},
    };
    for (const auto& [state, own] : cases) {
        auto expected = own;
        // The state's own items come first: Stopped gives 1 + 5 = 6 strings, Recording 2 + 5 = 7,
        // separators included.
        expected.insert(expected.end(), fixed.begin(), fixed.end());
        EXPECT_EQ(describe(tray::build_menu(state)), expected) << tray::state_name(state);
    }
    // Pins the number of the table's last state. With values counted up from 0, seven rows end at
    // 6, so a state put in before Stopping fails here and calls for a row of its own.
    EXPECT_EQ(static_cast<int>(TrayRecordingState::Stopping), 6);
}

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        install_recording_service(recording);
        fixture.app.set_window(&window);
        fixture.on_main([this] {
            // The factory drops the click handler it is given, since the tests raise clicks
            // themselves.
            auto created =
                tray::create_tray(fixture.app, [this](const tray::TrayMenu& menu, tray::MenuClickHandler) {
                    (void)icon->set_menu(menu);
                    // The tray gets the same object the test holds, so menus it sets later show up
                    // in icon->menus().
                    return Result<std::shared_ptr<tray::TrayIcon>>(
                        std::static_pointer_cast<tray::TrayIcon>(icon));
                });
            // A failed ASSERT leaves only this lambda, not SetUp, which then goes on to the wait
            // below.
            ASSERT_TRUE(created) << created.error();
        });
        // The refresh that creation asks for.
        ASSERT_TRUE(eventually([this] { return icon->menus().size() == 2; })) << icon->menus().size();
    }
    void TearDown() override { install_recording_service(nullptr); }

    void click(const std::string& id) {
        // The tests read the menu right after a click, so they rely on on_main returning only once
        // the handler has run.
        fixture.on_main([&] { tray::handle_tray_menu_event(fixture.app, id); });
    }
    tray::TrayMenu last_menu() { return icon->menus().back(); }

    std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
    std::shared_ptr<FakeTrayIcon> icon = std::make_shared<FakeTrayIcon>();
    FakeWindow window;
    // Declared last, so destroyed first: the app holds the address of window, which must outlive
    // it.
    AppFixture fixture;
};

TEST_F(TrayTest, CreationShowsStoppedAndTheRefreshFollowsTheRecording) {
    EXPECT_EQ(icon->menus()[0], tray::build_menu(TrayRecordingState::Stopped));
    EXPECT_EQ(icon->menus()[1], tray::build_menu(TrayRecordingState::Stopped));
    // Setting the fake's flags changes no menu by itself; a refresh has to be asked for, and it
    // reads the flags then.
    recording->recording = true;
    tray::update_tray_menu(fixture.app);
    ASSERT_TRUE(eventually([&] { return icon->menus().size() == 3; }));
    EXPECT_EQ(last_menu(), tray::build_menu(TrayRecordingState::Recording));
    recording->paused = true;
    tray::update_tray_menu_async(fixture.app);
    ASSERT_TRUE(eventually([&] { return icon->menus().size() == 4; }));
    EXPECT_EQ(last_menu(), tray::build_menu(TrayRecordingState::Paused));
}

TEST_F(TrayTest, PauseShowsPausingAndAFailedPauseReturnsToTheRealState) {
    recording->recording = true;
    click("pause_recording");
    EXPECT_EQ(last_menu(), tray::build_menu(TrayRecordingState::Pausing));
    ASSERT_TRUE(eventually([&] { return recording->paused.load(); }));
    EXPECT_EQ(recording->calls(), (std::vector<std::string>{"pause"}));
    // Success: the pipeline asks for the refresh, so the tray itself changes nothing more.
    EXPECT_EQ(icon->menus().size(), 3u);

    // The failed resume leaves the fake paused, so two menus follow the three already there:
    // Resuming at index 3 from the click, then Paused at index 4 from the refresh after the
    // failure.
    recording->fail_with = "No recording is currently active";
    click("resume_recording");
    ASSERT_TRUE(eventually([&] { return icon->menus().size() == 5; }));
    EXPECT_EQ(icon->menus()[3], tray::build_menu(TrayRecordingState::Resuming));
    EXPECT_EQ(icon->menus()[4], tray::build_menu(TrayRecordingState::Paused));
}

TEST_F(TrayTest, StopHandsTheStopToThePage) {
    recording->recording = true;
    click("stop_recording");
    EXPECT_EQ(last_menu(), tray::build_menu(TrayRecordingState::Stopping));
    // The window calls below get no wait of their own, so they must already be made when the event
    // is seen.
    ASSERT_TRUE(eventually([&] { return !fixture.events().empty(); }));
    EXPECT_EQ(fixture.events()[0].first, "tray:stop-recording");
    EXPECT_TRUE(fixture.events()[0].second.is_null());
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"<show_and_focus>", "window.focus()",
                                                        "window.handleRecordingStop()"}));
    EXPECT_TRUE(recording->calls().empty());  // the tray never stops the recording itself
}

TEST_F(TrayTest, StartWhileRecordingActsAsStop) {
    // No refresh follows, so the menu still offers Start while a recording runs. The click has to
    // go by the service's state, not by the item's text.
    recording->recording = true;
    click("toggle_recording");
    ASSERT_TRUE(eventually([&] { return !fixture.events().empty(); }));
    EXPECT_EQ(fixture.events()[0].first, "tray:stop-recording");
    EXPECT_EQ(last_menu(), tray::build_menu(TrayRecordingState::Stopping));
}

TEST_F(TrayTest, StartAsksThePageToStartARecording) {
    click("toggle_recording");
    // Two calls bring the window forward; then the flag goes into sessionStorage before the
    // navigation, so that it is there when the page at '/' loads.
    ASSERT_TRUE(eventually([&] { return window.calls().size() == 4; }));
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"<show_and_focus>", "window.focus()",
                                        "sessionStorage.setItem('autoStartRecording', 'true')",
                                        "window.location.assign('/')"}));
    EXPECT_EQ(last_menu(), tray::build_menu(TrayRecordingState::Starting));
    EXPECT_TRUE(fixture.events().empty());
}

TEST_F(TrayTest, WindowSettingsQuitAndUnknownItems) {
    click("open_window");
    click("settings");
    // Neither an empty id nor "Quit" matches an item: ids are compared with their case, and "quit"
    // is the real one. The five window calls below come from the first two clicks alone, two and
    // three.
    click("");
    click("Quit");
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"<show_and_focus>", "window.focus()", "<show_and_focus>",
                                        "window.focus()", "(window.openSettings && window.openSettings())"}));
    EXPECT_EQ(fixture.exit_code.load(), -1);
    click("quit");
    EXPECT_EQ(fixture.exit_code.load(), 0);
    // None of these clicks touches the menu, so only the two from SetUp are there.
    EXPECT_EQ(icon->menus().size(), 2u);
}

TEST(TrayCreation, HeadlessRunsHaveNoTray) {
    // Uses its own fixture, as TrayTest would already have created a tray through the fake
    // factory. Here create_tray gets no factory and has to refuse because of the mode.
    AppFixture fixture(ShellMode::Headless);
    Result<void> created;
    fixture.on_main([&] { created = tray::create_tray(fixture.app); });
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "no system tray in headless mode");
    // A refresh without a tray changes nothing and does not fail.
    tray::update_tray_menu_async(fixture.app);
    fixture.on_main([] {});
}

}  // namespace
}  // namespace tavelo::testing
