#pragma once

// A later launch's own small window while the open window of its profile does not answer (a stuck main
// loop, a stopped process, a long stop of its recording): it says the open Tavelo is busy and that this
// launch keeps waiting; past the bound of a recording's stop, how to end one that never answers. Its one
// button ends the wait.

#include "shell/transports/app_dialogs.h"

#include <sys/types.h>

#include <memory>
#include <optional>

namespace tavelo::shell {

class BusyHolderWindow {
public:
    // Nothing without a display to show it on.
    static std::unique_ptr<BusyHolderWindow> show(PageLanguage language);
    ~BusyHolderWindow();
    BusyHolderWindow(const BusyHolderWindow&) = delete;
    BusyHolderWindow& operator=(const BusyHolderWindow&) = delete;

    // The holder has not answered for longer than a recording's stop takes: how to end it (its process
    // id, when the bus knows it).
    void say_holder_stuck(std::optional<pid_t> holder);
    // The user closed it or asked to stop waiting.
    bool closed() const { return closed_; }

private:
    explicit BusyHolderWindow(PageLanguage language);

    PageLanguage language_;
    GtkWidget* window_ = nullptr;
    GtkWidget* text_ = nullptr;
    GtkWidget* spinner_ = nullptr;
    bool closed_ = false;
};

}  // namespace tavelo::shell
