/* Stand-ins for a broken inference runtime library, built in two forms: one without the runtime's entry
 * point, and one whose entry point belongs to a release that offers no API version we know. */
#include <stddef.h>
#include <stdint.h>

#ifdef FAKE_RUNTIME_OTHER_RELEASE
struct FakeApiBase {
    const void* (*get_api)(uint32_t version);
    const char* (*get_version_string)(void);
};

static const void* no_api(uint32_t version) {
    (void)version;
    return NULL;
}
static const char* old_version(void) { return "1.0.0"; }
static const struct FakeApiBase kBase = {no_api, old_version};

const struct FakeApiBase* OrtGetApiBase(void) { return &kBase; }
#else
int NotTheRuntime(void) { return 0; }
#endif
