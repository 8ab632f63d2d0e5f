#pragma once

#include "core/main_loop.h"

namespace tavelo::shell {

// The GTK main loop of the desktop transport.
class GtkMainLoop final : public core::MainLoop {
public:
    void post(std::function<void()> task) override;
    void run() override;
    void quit() override;
};

}  // namespace tavelo::shell
