/*
 * Builds a list of stock actions from the hit test, then empties the engine's menu and refills it
 * from that list, so the returned labels match the appended items in order.
 */
#include "shell/transports/page_context_menu.h"

#include <string_view>

namespace tavelo::shell {
namespace {

struct MenuWords {
    std::string_view cut;
    std::string_view copy;
    std::string_view paste;
    std::string_view select_all;
};
constexpr MenuWords kRussianMenu{"Вырезать", "Копировать", "Вставить", "Выделить всё"};
constexpr MenuWords kEnglishMenu{"Cut", "Copy", "Paste", "Select All"};

}  // namespace

std::vector<std::string> fit_page_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                               PageLanguage language) {
    // Any value other than English gets the Russian words.
    const MenuWords& words = language == PageLanguage::English ? kEnglishMenu : kRussianMenu;
    struct Item {
        WebKitContextMenuAction action;
        std::string_view label;
    };
    std::vector<Item> items;
    // Tested before the selection, so selected text inside an editable field gets all four items,
    // not two.
    if (webkit_hit_test_result_context_is_editable(hit)) {
        items = {{WEBKIT_CONTEXT_MENU_ACTION_CUT, words.cut},
                 {WEBKIT_CONTEXT_MENU_ACTION_COPY, words.copy},
                 {WEBKIT_CONTEXT_MENU_ACTION_PASTE, words.paste},
                 {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, words.select_all}};
    } else if (webkit_hit_test_result_context_is_selection(hit)) {
        items = {{WEBKIT_CONTEXT_MENU_ACTION_COPY, words.copy},
                 {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, words.select_all}};
    }
    // Runs even when no case matched: the menu is then left empty and no labels are returned.
    webkit_context_menu_remove_all(menu);
    std::vector<std::string> labels;
    for (const auto& item : items) {
        const std::string label(item.label);
        // The new item starts with a floating reference, which the menu takes over, so nothing is
        // unreferenced here.
        webkit_context_menu_append(
            menu, webkit_context_menu_item_new_from_stock_action_with_label(item.action, label.c_str()));
        labels.push_back(label);
    }
    return labels;
}

}  // namespace tavelo::shell
