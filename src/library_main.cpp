#include "app/run.h"

// What the executable looks up after loading this library; the only symbol the library exports.
extern "C" int tavelo_run(int argc, char** argv) { return tavelo::app::run(argc, argv); }
