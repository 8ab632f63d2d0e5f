/*
 * Shows the tray through the AppIndicator library, with GTK widgets as its menu. Creation first
 * writes the icon file, then makes the indicator, hands it to an owning object and gives it the
 * first menu. Each later menu is built from scratch and replaces the one before. A click travels
 * from the GTK signal through the id stored on the widget to the handler given at creation.
 */
#include "app/tray/app_indicator_tray.h"

#include "core/logging/log.h"
#include "platform/atomic_file.h"
#include "platform/directories.h"
#include "shell/app_icon.h"

#include <libayatana-appindicator/app-indicator.h>

#include <string>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::app::tray {

using shell::app_icon_png;
using shell::kAppIconName;

namespace {
constexpr std::string_view kLogTarget = "app_lib::tray";

// Used only when the application icon cannot be copied for the tray host.
constexpr const char* kFallbackIconName = "media-record";
// The tray host loads the icon by name from a folder; hosts scale it to the panel.
constexpr int kTrayIconPx = 64;
// Key under which a menu widget carries its item id as GObject data.
constexpr const char* kItemIdKey = "tavelo-item-id";

// Copies the application icon into `icon_dir` as "<name>.png", where the tray host looks it up.
Result<void> copy_app_icon(const std::filesystem::path& icon_dir) {
    auto png = app_icon_png(kTrayIconPx);
    if (!png) return make_error("the asset table holds no application icon");
    // The folder has to exist before the file can be written into it.
    if (auto made = platform::create_private_dirs(icon_dir); !made) return made;
    // An atomic write keeps the tray host from loading a half-written image.
    return platform::write_file_atomically(icon_dir / (std::string(kAppIconName) + ".png"), *png);
}

class AppIndicatorTray final : public TrayIcon {
public:
    // Takes over the caller's reference to the indicator, which the destructor gives back; copying
    // is deleted because two owners would release it twice.
    AppIndicatorTray(AppIndicator* indicator, MenuClickHandler on_click)
        : indicator_(indicator), on_click_(std::move(on_click)) {}
    ~AppIndicatorTray() override { g_object_unref(indicator_); }
    AppIndicatorTray(const AppIndicatorTray&) = delete;
    AppIndicatorTray& operator=(const AppIndicatorTray&) = delete;

    Result<void> set_menu(const TrayMenu& menu) override {
        GtkWidget* gtk_menu = gtk_menu_new();
        for (const auto& item : menu) {
            GtkWidget* widget = nullptr;
            if (item.kind == MenuItem::Kind::Separator) {
                widget = gtk_separator_menu_item_new();
            } else {
                widget = gtk_menu_item_new_with_label(item.text.c_str());
                gtk_widget_set_sensitive(widget, item.enabled);
                // An item without an id gets no signal handler, so clicking it does nothing.
                if (!item.id.empty()) {
                    // The widget owns this copy of the id and frees it with g_free when it is
                    // destroyed, so the menu passed in need not outlive this call.
                    g_object_set_data_full(G_OBJECT(widget), kItemIdKey, g_strdup(item.id.c_str()), g_free);
                    // The signal holds a plain pointer to this object, so the tray must outlive
                    // the menus it has built.
                    g_signal_connect(widget, "activate", G_CALLBACK(&AppIndicatorTray::on_activate), this);
                }
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(gtk_menu), widget);
        }
        // GTK 3 menu items start hidden and would be missing from the menu without this.
        gtk_widget_show_all(gtk_menu);
        // The indicator takes its own reference to the new menu and drops the old one, so nothing
        // is freed here.
        app_indicator_set_menu(indicator_, GTK_MENU(gtk_menu));
        return {};
    }

private:
    static void on_activate(GtkMenuItem* item, gpointer self) {
        auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
        // The handler gets a std::string made from id, so it may replace the menu, and with it the
        // widget's copy, while it still uses the text.
        if (id) static_cast<AppIndicatorTray*>(self)->on_click_(id);
    }

    AppIndicator* indicator_;
    MenuClickHandler on_click_;
};

}  // namespace

Result<std::shared_ptr<TrayIcon>> create_app_indicator(const TrayMenu& menu, MenuClickHandler on_click,
                                                       const std::filesystem::path& icon_dir) {
    // Checked first, because the GTK menu widgets built later need a display.
    if (!gdk_display_get_default()) return make_error("no display connection for the tray");
    std::string id(kTrayId);
    AppIndicator* indicator = nullptr;
    // A failed copy costs only the application's own image: the tray is still created, with an
    // icon from the theme.
    if (auto copied = copy_app_icon(icon_dir); copied) {
        indicator = app_indicator_new_with_path(id.c_str(), std::string(kAppIconName).c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
    } else {
        LOG_WARN("Tray: the application icon could not be copied ({}); using a themed icon", copied.error());
        indicator =
            app_indicator_new(id.c_str(), kFallbackIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    }
    if (!indicator) return make_error("the tray indicator could not be created");
    app_indicator_set_title(indicator, std::string(kTrayTooltip).c_str());
    // A new indicator is passive, which hosts normally hide, until it is made active.
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // From here the object owns the indicator, so a failure in set_menu below releases it on
    // return.
    auto tray = std::make_shared<AppIndicatorTray>(indicator, std::move(on_click));
    if (auto set = tray->set_menu(menu); !set) return std::move(set).take_error();
    return std::shared_ptr<TrayIcon>(std::move(tray));
}

}  // namespace tavelo::app::tray
