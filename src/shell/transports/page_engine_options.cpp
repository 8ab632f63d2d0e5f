#include "shell/transports/page_engine_options.h"

#include <jsc/jsc.h>

#include <cstdlib>

namespace tavelo::shell {

void set_page_engine_options() {
    // The engine reads the environment once, at its first use: this fixes the program's own before the
    // web process's option joins the environment.
    gboolean generational = TRUE;
    jsc_options_get_boolean("useGenerationalGC", &generational);
    ::setenv("JSC_useGenerationalGC", "0", /*overwrite=*/0);
}

}  // namespace tavelo::shell
