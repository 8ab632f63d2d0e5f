/*
 * Builds the desktop window's own message dialogs in the page's language. `stored_page_language`
 * reads that language from the preferences file and `dialog_words` picks the matching table.
 * Script dialogs and the question about closing during a recording wait in a nested main loop
 * through `run_until_answered`, so their callers get the answer as a return value. The notice that
 * the page ended again returns at once and calls back when answered.
 */
#include "shell/transports/app_dialogs.h"

#include "util/json.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

using tavelo::util::Json;

namespace tavelo::shell {
namespace {

constexpr const char* kAppName = "Tavelo";
// A larger file is not read at all, and the language falls back to Russian.
constexpr std::uintmax_t kMaxPreferencesBytes = 1024 * 1024;

// The texts are matched to the fields of `DialogWords` by position, so a field added or moved
// there needs the same change in both tables.
constexpr DialogWords kRussian{
    "ОК",
    "Отмена",
    "Идёт запись",
    "Запись будет остановлена и сохранена, после этого окно закроется.",
    "Остановить и закрыть",
    "Продолжить запись",
    "Не удалось запустить Tavelo",
    "Не удалось создать папку «{}». Проверьте, что в неё можно записывать и что на диске есть место.",
    "Страница приложения снова остановилась",
    "Страница окна неожиданно завершилась дважды подряд. Идущая запись продолжается и сохранится при "
    "остановке.",
    "Загрузить снова",
    "Tavelo занят",
    "Открытый Tavelo занят и пока не отвечает — возможно, он завершает запись. Это окно ждёт и покажет его, "
    "как только он ответит.",
    "Открытый Tavelo не отвечает дольше, чем длится завершение записи, — похоже, он завис. Чтобы завершить "
    "его, {}. Запись, которая в нём шла, восстановится при следующем запуске, а это окно тогда само откроет "
    "Tavelo.",
    "выполните в терминале «kill -KILL {}»",
    "завершите процесс «tavelo» в системном мониторе",
    "Не ждать",
};
constexpr DialogWords kEnglish{
    "OK",
    "Cancel",
    "A recording is in progress",
    "The recording will be stopped and saved, then the window closes.",
    "Stop and close",
    "Keep recording",
    "Tavelo could not start",
    "The folder “{}” could not be created. Check that it is writable and that the disk has free space.",
    "The app's page stopped again",
    "The window's page ended unexpectedly twice in a row. A recording in progress goes on and is saved when "
    "it is stopped.",
    "Load again",
    "Tavelo is busy",
    "The open Tavelo is busy and does not answer yet; it may be finishing a recording. This window keeps "
    "waiting and brings it up as soon as it answers.",
    "The open Tavelo has not answered for longer than finishing a recording takes: it seems stuck. To end "
    "it, {}. A recording it was making is recovered at the next start, and this window then opens Tavelo "
    "itself.",
    "run “kill -KILL {}” in a terminal",
    "end the process “tavelo” in the system monitor",
    "Stop waiting",
};

// Creates the dialog without buttons; `add_buttons` supplies them. The text goes through "%s"
// because it can come from a page, and a percent sign in it would otherwise be read as a format.
GtkWidget* new_dialog(GtkWindow* parent, GtkMessageType type, const char* primary) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_NONE, "%s", primary);
    gtk_window_set_title(GTK_WINDOW(dialog), kAppName);
    return dialog;
}

// The buttons, Cancel first as GTK lays them out; OK is the default, Escape answers Cancel.
void add_buttons(GtkWidget* dialog, std::string_view cancel, std::string_view ok) {
    // An empty `cancel` leaves a single button. The views are copied into strings because GTK
    // needs text that ends in a NUL.
    if (!cancel.empty())
        gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(cancel).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(ok).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

// Shows the dialog and waits for its answer in a nested main loop. A quit asked of the main loop meanwhile
// (Quit, a termination signal) ends that nested loop first: the dialog then has no answer, and the quit
// is passed on to the main loop, so the program ends without waiting for the user.
std::optional<int> run_until_answered(GtkWidget* dialog) {
    // Stays empty unless the dialog answers, which is how an answer is told apart from a quit that
    // came from elsewhere.
    std::optional<int> response;
    const gulong answered =
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint answer, gpointer data) {
                             *static_cast<std::optional<int>*>(data) = answer;
                             gtk_main_quit();
                         }),
                         &response);
    // The dialog's own handler answers a close from the window manager; the dialog stays for its caller.
    const gulong kept = g_signal_connect(
        dialog, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean { return TRUE; }),
        nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
    gtk_main();
    // The handler writes to the local `response`, so it must be gone before this function returns;
    // the dialog itself lives on.
    g_signal_handler_disconnect(dialog, answered);
    g_signal_handler_disconnect(dialog, kept);
    // `gtk_main_quit` ends only the innermost loop. With no answer, the quit was meant for the
    // program and has so far ended just this loop, so it is repeated for the one outside.
    if (!response) gtk_main_quit();
    return response;
}

}  // namespace

// Returns English only when `ui_locale` is exactly "en". An absent, oversized or malformed file,
// or another value, gives Russian.
PageLanguage stored_page_language(const std::filesystem::path& app_data_dir) {
    const auto path = app_data_dir / "preferences.json";
    std::error_code ec;
    // The empty folder is ruled out because the path would then be relative to the working
    // directory. The calls with `ec` do not throw; a failed `file_size` returns the largest value,
    // which exceeds the limit and so also gives Russian.
    if (app_data_dir.empty() || !std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) > kMaxPreferencesBytes)
        return PageLanguage::Russian;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Parsing is asked not to throw: broken text gives a value that is not an object and falls
    // through to the default.
    Json json = Json::parse(text.str(), nullptr, false);
    if (json.is_object()) {
        auto it = json.find("ui_locale");
        if (it != json.end() && it->is_string() && it->get<std::string>() == "en")
            return PageLanguage::English;
    }
    return PageLanguage::Russian;
}

const DialogWords& dialog_words(PageLanguage language) {
    return language == PageLanguage::English ? kEnglish : kRussian;
}

// Shows a page's alert, confirm, prompt or leave-page question and writes the answer back into
// `script`. It returns only after the user has answered or the program is quitting.
bool show_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, PageLanguage language) {
    const DialogWords& words = dialog_words(language);
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // For a view that is not inside a window, GTK returns the topmost widget instead, which must
    // not be cast to a window.
    GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    const char* message = webkit_script_dialog_get_message(script);
    const auto type = webkit_script_dialog_get_dialog_type(script);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;

    GtkWidget* dialog =
        new_dialog(parent, alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, message ? message : "");
    add_buttons(dialog, alert ? std::string_view() : words.cancel, words.ok);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(script));
        // Enter in the text field then presses the default button, OK.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), entry,
                         FALSE, FALSE, 0);
        gtk_widget_show(entry);
    }
    // Closing the dialog and quitting the program both count as not accepted, since an empty
    // optional never equals a response code. A confirm then answers false.
    const bool accepted = run_until_answered(dialog) == GTK_RESPONSE_OK;
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            webkit_script_dialog_confirm_set_confirmed(script, accepted);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            // Left unset, the prompt answers null, as a cancelled prompt does.
            if (accepted) webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(GTK_ENTRY(entry)));
            break;
    }
    // The entry belongs to the dialog, so its text had to be read before this.
    gtk_widget_destroy(dialog);
    // True tells WebKit that the dialog has been handled, so it does not show its own.
    return true;
}

// Asks whether to stop the recording and close. Stopping is the default button; closing the dialog
// in another way keeps the recording going.
CloseAnswer ask_close_during_recording(GtkWindow* parent, PageLanguage language, GtkWidget*& shown) {
    const DialogWords& words = dialog_words(language);
    GtkWidget* dialog = new_dialog(parent, GTK_MESSAGE_QUESTION, std::string(words.closing_title).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             std::string(words.closing_text).c_str());
    add_buttons(dialog, words.closing_keep, words.closing_stop);
    // Lets the caller's side reach the dialog while the nested loop runs. It is cleared before the
    // dialog is destroyed, so that it does not point to a dead widget.
    shown = dialog;
    const auto response = run_until_answered(dialog);
    shown = nullptr;
    gtk_widget_destroy(dialog);
    // No answer means the program is quitting, which is reported apart from the user's choice to
    // keep recording.
    if (!response) return CloseAnswer::ProgramEnding;
    return *response == GTK_RESPONSE_OK ? CloseAnswer::StopAndClose : CloseAnswer::KeepRecording;
}

// Shows the notice and returns without waiting. The returned pointer is good only until the dialog
// is answered, as the handler destroys it; `data` has to stay valid until then.
GtkWidget* show_page_ended_again(GtkWindow* parent, PageLanguage language, void (*on_reload)(gpointer),
                                 gpointer data) {
    const DialogWords& words = dialog_words(language);
    GtkWidget* dialog = new_dialog(parent, GTK_MESSAGE_WARNING, std::string(words.page_ended_title).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             std::string(words.page_ended_text).c_str());
    add_buttons(dialog, std::string_view(), words.page_ended_reload);
    // A signal handler gets one pointer, so the callback and its argument travel together. The
    // notifier given at connection deletes the pair when GLib drops the handler.
    struct Reload {
        void (*run)(gpointer);
        gpointer data;
    };
    // Any answer loads the page again: without a page the window has nothing else to offer.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint, gpointer reload) {
            const auto* answer = static_cast<Reload*>(reload);
            // The old dialog goes first, so it is no longer up when the callback runs. GLib keeps
            // a running handler's data until it returns, so `answer` can still be read afterwards.
            gtk_widget_destroy(GTK_WIDGET(shown));
            answer->run(answer->data);
        }),
        new Reload{on_reload, data}, [](gpointer reload, GClosure*) { delete static_cast<Reload*>(reload); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
    return dialog;
}

}  // namespace tavelo::shell
