/*
 * Builds one modal GTK error box from stored-language words and the caller's reason, and blocks in
 * the dialog's own loop, so no main loop need be running.
 */
#include "shell/transports/start_failure_dialog.h"

#include "platform/directories.h"
#include "shell/transports/app_dialogs.h"
#include "util/text.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <string>

namespace tavelo::shell {

bool show_start_failure(std::string_view reason, const std::optional<std::filesystem::path>& folder) {
    // Unlike gtk_init, this returns on failure instead of ending the process; it must precede
    // every other GTK call.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    const auto data_dir = platform::app_data_dir();
    const DialogWords& words = dialog_words(stored_page_language(data_dir.value_or(std::filesystem::path())));
    std::string details;
    // GTK takes only UTF-8, while a Linux path may hold any bytes, hence the conversion.
    if (folder)
        details = fmt::format(fmt::runtime(words.start_failed_folder),
                              util::text::to_valid_utf8(folder->string())) +
                  "\n\n";
    details += util::text::to_valid_utf8(reason);

    // Passed through "%s", a percent sign in the text stays literal.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                               "%s", std::string(words.start_failed_title).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Tavelo");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", details.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), std::string(words.ok).c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return true;
}

}  // namespace tavelo::shell
