/*
 * Shows GTK's native save chooser without blocking and hands the choice to a callback.
 * `run_save_dialog` sets the chooser up and returns; `on_response` later passes on the path, or
 * nothing if the user cancelled, and releases what the dialog held.
 */
#include "shell/page_components/save_dialog.h"

#include "core/app_handle.h"

#include <gtk/gtk.h>

using tavelo::core::AppHandle;
using tavelo::core::ShellMode;

namespace tavelo::shell {
namespace {
// Keeps the callback on the heap while the dialog is open, since `run_save_dialog` has returned by
// the time of the answer.
struct PendingDialog {
    std::function<void(std::optional<std::filesystem::path>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    std::optional<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // GTK allocates the name and the caller frees it. It is null when the choice has no local
        // path, which then counts as cancelled.
        if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(file);
            g_free(file);
        }
    }
    pending->done(std::move(chosen));
    delete pending;
    // Drops the reference that `gtk_file_chooser_native_new` gave to `run_save_dialog`.
    g_object_unref(dialog);
}
}  // namespace

void run_save_dialog(AppHandle& app, const std::string& title, const std::string& suggested_path,
                     const std::vector<SaveDialogFilter>& filters,
                     std::function<void(std::optional<std::filesystem::path>)> done) {
    // Here `done` runs before this function returns, otherwise later from the main loop; callers
    // must cope with both.
    if (app.mode() != ShellMode::Desktop || !app.window()) return done(std::nullopt);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? "Save" : title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!suggested_path.empty()) {
        std::filesystem::path suggested(suggested_path);
        // "docs/report.pdf" opens the folder docs with report.pdf filled in; a bare "report.pdf"
        // leaves the folder to the chooser.
        if (suggested.has_parent_path())
            gtk_file_chooser_set_current_folder(chooser, suggested.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, suggested.filename().c_str());
    }
    for (const auto& filter : filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);  // the chooser takes the floating reference
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), new PendingDialog{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace tavelo::shell
