#pragma once

namespace tavelo::app {
// The program's entry in every role but the crash-dump one: brings the process up and hands the main
// thread to the transport's loop.
int run(int argc, char** argv);
}  // namespace tavelo::app
