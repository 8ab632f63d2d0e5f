#include "shell/transports/gtk_main_loop.h"

#include "core/runtime.h"

#include <gtk/gtk.h>

namespace tavelo {

void GtkMainLoop::post(std::function<void()> task) {
    auto* boxed = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            run_guarded(*static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkMainLoop::run() { gtk_main(); }

void GtkMainLoop::quit() { gtk_main_quit(); }

}  // namespace tavelo
