/*
 * Builds a small GTK window with a spinner, a text and one button, and turns both the button and
 * the window's close control into a flag that the owner polls through closed(). The signal
 * handlers only set that flag, so the window stays on screen until the object itself is destroyed.
 * say_holder_stuck() works on the same widgets later, swapping the text and stopping the spinner.
 * Apart from the destructor's draining of pending events, no main loop runs here: the owner has to
 * keep GTK's events running for the button to respond.
 */
#include "shell/transports/busy_holder_window.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <string>

namespace tavelo::shell {
namespace {
constexpr int kTextWidthChars = 48;
constexpr int kBorderPixels = 18;
constexpr int kSpacingPixels = 12;
}  // namespace

std::unique_ptr<BusyHolderWindow> BusyHolderWindow::show(PageLanguage language) {
    // Unlike gtk_init, gtk_init_check returns on failure instead of ending the program, so callers
    // must handle a null result.
    if (!gtk_init_check(nullptr, nullptr)) return nullptr;
    // The constructor is private, which std::make_unique could not call.
    return std::unique_ptr<BusyHolderWindow>(new BusyHolderWindow(language));
}

BusyHolderWindow::BusyHolderWindow(PageLanguage language) : language_(language) {
    const DialogWords& words = dialog_words(language);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), std::string(words.busy_title).c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_set_border_width(GTK_CONTAINER(window_), kBorderPixels);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacingPixels);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, kSpacingPixels);
    spinner_ = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner_));
    text_ = gtk_label_new(std::string(words.busy_text).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(text_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text_), kTextWidthChars);
    gtk_label_set_selectable(GTK_LABEL(text_), TRUE);  // the command to end a stuck one can be copied
    gtk_label_set_xalign(GTK_LABEL(text_), 0.0f);
    gtk_box_pack_start(GTK_BOX(row), spinner_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), text_, TRUE, TRUE, 0);
    GtkWidget* buttons = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
    GtkWidget* stop = gtk_button_new_with_label(std::string(words.busy_stop_waiting).c_str());
    gtk_container_add(GTK_CONTAINER(buttons), stop);
    gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window_), column);

    g_signal_connect(stop, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                         static_cast<BusyHolderWindow*>(data)->closed_ = true;
                     }),
                     this);
    // Returning TRUE stops GTK's default handler, which would destroy the window and leave the
    // widget pointers dangling for say_holder_stuck() and the destructor.
    g_signal_connect(window_, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         static_cast<BusyHolderWindow*>(data)->closed_ = true;
                         return TRUE;  // destroyed by its owner
                     }),
                     this);
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
    // On the display before the launch says it is shown.
    gdk_display_sync(gtk_widget_get_display(window_));
}

BusyHolderWindow::~BusyHolderWindow() {
    if (!window_) return;
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
    // Let the display see it go before this launch goes on or ends.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void BusyHolderWindow::say_holder_stuck(std::optional<pid_t> holder) {
    const DialogWords& words = dialog_words(language_);
    // Two fillings in a row: for holder 4242 the number goes into busy_end_command, and that
    // result goes into busy_stuck_text. Without an id, busy_end_monitor takes the command's place.
    // The patterns are chosen by language at run time, hence fmt::runtime, so a malformed one is
    // found only when this runs.
    const std::string how = holder ? fmt::format(fmt::runtime(words.busy_end_command), *holder)
                                   : std::string(words.busy_end_monitor);
    gtk_label_set_text(GTK_LABEL(text_), fmt::format(fmt::runtime(words.busy_stuck_text), how).c_str());
    gtk_spinner_stop(GTK_SPINNER(spinner_));
}

}  // namespace tavelo::shell
