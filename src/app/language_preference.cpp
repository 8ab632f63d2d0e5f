/*
 * Holds one language string for the whole process behind a mutex; readers get a copy, so a later
 * change does not touch a value already in use.
 */
#include "app/language_preference.h"

#include <mutex>

namespace tavelo::app {
namespace {
constexpr const char* kDefaultLanguage = "ru";

std::mutex g_language_mutex;
std::string g_language = kDefaultLanguage;
}  // namespace

std::string get_language_preference_value() {
    std::lock_guard lock(g_language_mutex);
    return g_language;
}

void set_language_preference_value(std::string language) {
    std::lock_guard lock(g_language_mutex);
    g_language = std::move(language);
}

std::optional<std::string> get_language_preference_internal() { return get_language_preference_value(); }

}  // namespace tavelo::app
