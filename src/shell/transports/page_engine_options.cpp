#include "shell/transports/page_engine_options.h"

#include <cstdlib>

namespace tavelo::shell {

void set_page_engine_options() { ::setenv("JSC_useGenerationalGC", "0", /*overwrite=*/0); }

}  // namespace tavelo::shell
