/*
 * Finds out whether anything on the desktop would display a tray icon. It asks the session bus for
 * the watcher's name first, then the X server for the owner of the tray selection. Both are
 * blocking round trips, and a failure at any step counts as no host.
 */
#include "app/tray/tray_host.h"

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <string>

namespace tavelo::app::tray {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

bool status_notifier_host() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // NameHasOwner only looks the name up and does not start a service for it. The 1000 ms limit
    // keeps a silent bus from blocking the caller for long.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

bool x11_system_tray() {
    GdkDisplay* display = gdk_display_get_default();
    // On Wayland the display is not an X11 one, and the X calls below would be invalid for it.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    // The selection is named per screen: screen 0 gives "_NET_SYSTEM_TRAY_S0".
    std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    // A running X11 tray owns this selection, so None means there is none.
    return XGetSelectionOwner(xdisplay, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
           None;
}

}  // namespace

bool tray_host_available() { return status_notifier_host() || x11_system_tray(); }

}  // namespace tavelo::app::tray
