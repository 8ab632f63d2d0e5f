#pragma once

// The desktop window's own dialogs: the pages' alert, confirm and prompt, and the question before the
// window closes during a recording. Titled with the app's name, buttons in the pages' language (the
// `ui_locale` the pages keep in `preferences.json`), Enter for the default button, Escape to cancel.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <string_view>

namespace tavelo::shell {

enum class PageLanguage { Russian, English };

// The pages' language as stored in `preferences.json` in `app_data_dir`; Russian, the pages' default,
// when it cannot be read.
PageLanguage stored_page_language(const std::filesystem::path& app_data_dir);

struct DialogWords {
    std::string_view ok;
    std::string_view cancel;
    std::string_view closing_title;
    std::string_view closing_text;
    std::string_view closing_stop;
    std::string_view closing_keep;
    std::string_view start_failed_title;
    std::string_view start_failed_folder;  // "{}": the folder
    std::string_view page_ended_title;
    std::string_view page_ended_text;
    std::string_view page_ended_reload;
    std::string_view busy_title;
    std::string_view busy_text;
    std::string_view busy_stuck_text;   // "{}": how to end it
    std::string_view busy_end_command;  // "{}": the process id
    std::string_view busy_end_monitor;
    std::string_view busy_stop_waiting;
};
const DialogWords& dialog_words(PageLanguage language);

// Shows the page's script dialog as our own and answers it; always handled (true).
bool show_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, PageLanguage language);

// The dialogs wait for their answer in a nested main loop; a quit of the main loop meanwhile closes them
// unanswered (a script dialog then counts as cancelled) and still ends the main loop.

enum class CloseAnswer { StopAndClose, KeepRecording, ProgramEnding };
// "The recording will be stopped and saved": the user's answer, or ProgramEnding when the program was
// told to end while the question was open. `shown` names the dialog while it is open.
CloseAnswer ask_close_during_recording(GtkWindow* parent, PageLanguage language, GtkWidget*& shown);

// "The page stopped again": shown without waiting, its one button loads the page again. The dialog goes
// with `parent`, or destroys itself once answered; `on_reload` runs on the answer.
GtkWidget* show_page_ended_again(GtkWindow* parent, PageLanguage language, void (*on_reload)(gpointer),
                                 gpointer data);

}  // namespace tavelo::shell
