// The question before the window closes during a recording, on a real display: the user's answers, a close
// from the window manager, and the program told to end while it is open (Quit, a termination signal), which
// must not wait for an answer.

#include "shell/transports/app_dialogs.h"
#include "shell/transports/gtk_main_loop.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

namespace tavelo::shell {
namespace {

// Guards against a loop that never ends; not a speed check.
constexpr guint kStuckLimitMs = 30000;

struct Case {
    const char* name;
    std::function<void(GtkWidget* question, GtkMainLoop& loop)> act;
    CloseAnswer expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CloseQuestion : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr))
            TAVELO_SKIP_OR_FAIL_ON_CI() << "no display (source the test peers' env)";
    }
};

TEST_P(CloseQuestion, AnswersOrGivesWayToTheProgramsEnd) {
    GtkMainLoop loop;
    GtkWidget* shown = nullptr;
    std::optional<CloseAnswer> answer;
    bool stuck = false;
    const guint guard = g_timeout_add(
        kStuckLimitMs,
        [](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = true;
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        },
        &stuck);
    loop.post([&] {
        // Runs inside the question's own wait, once it shows.
        loop.post([&] {
            ASSERT_NE(shown, nullptr);
            GetParam().act(shown, loop);
        });
        answer = ask_close_during_recording(nullptr, PageLanguage::English, shown);
        EXPECT_EQ(shown, nullptr);
        // Answered, the program goes on until it is told to end; otherwise the quit was passed on.
        if (answer != CloseAnswer::ProgramEnding) loop.quit();
    });
    loop.run();
    g_source_remove(guard);
    ASSERT_FALSE(stuck);
    EXPECT_EQ(answer, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CloseQuestion,
    ::testing::Values(
        Case{"StopAndClose",
             [](GtkWidget* q, GtkMainLoop&) { gtk_dialog_response(GTK_DIALOG(q), GTK_RESPONSE_OK); },
             CloseAnswer::StopAndClose},
        Case{"KeepRecording",
             [](GtkWidget* q, GtkMainLoop&) { gtk_dialog_response(GTK_DIALOG(q), GTK_RESPONSE_CANCEL); },
             CloseAnswer::KeepRecording},
        Case{"ClosedByTheWindowManager", [](GtkWidget* q, GtkMainLoop&) { gtk_window_close(GTK_WINDOW(q)); },
             CloseAnswer::KeepRecording},
        // What Quit and the signal handler do: end the main loop.
        Case{"ProgramEnding", [](GtkWidget*, GtkMainLoop& loop) { loop.quit(); }, CloseAnswer::ProgramEnding},
        Case{"ProgramEndingTwice",
             [](GtkWidget*, GtkMainLoop& loop) {
                 loop.quit();
                 loop.post([&loop] { loop.quit(); });
             },
             CloseAnswer::ProgramEnding}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavelo::shell
