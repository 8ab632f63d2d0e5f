#include "shell/transports/gtk_main_loop.h"

#include "core/runtime.h"

#include <gtk/gtk.h>

using tavelo::core::run_guarded;

namespace tavelo::shell {

void GtkMainLoop::post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    // Always queued on the default context, never run in place: g_main_context_invoke would run the task on
    // the calling thread whenever that thread can acquire the context (between two iterations of the main
    // loop, say), and the tasks posted here touch GTK and WebKit objects.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            run_guarded(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkMainLoop::run() { gtk_main(); }

void GtkMainLoop::quit() { gtk_main_quit(); }

}  // namespace tavelo::shell
