#pragma once

// The window's right-click menu. The web engine's own menu is a browser's (Back, Forward, Stop, Reload,
// in English), and Back can take the app's page away; ours offers only what fits where the click was,
// in the pages' language: cut, copy, paste and select all in editable text, copy and select all in
// selected text, and no menu elsewhere.

#include "shell/transports/app_dialogs.h"

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tavelo::shell {

// Replaces the items of `menu` with those that fit `hit`; the labels offered, none when no menu is to
// be shown.
std::vector<std::string> fit_page_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                               PageLanguage language);

}  // namespace tavelo::shell
