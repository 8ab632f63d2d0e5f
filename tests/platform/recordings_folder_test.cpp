#include "platform/directories.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tavelo::platform {
namespace {
namespace fs = std::filesystem;

// The default recordings folder as a fresh process finds it under `home`, whose config folder holds
// `user_dirs` (no file when empty); GLib reads the user directories once per process, so each case asks
// a child of its own.
std::string recordings_dir_in_child(const fs::path& home, const std::string& user_dirs,
                                    const std::optional<std::string>& videos_env) {
    const fs::path config = home / ".config";
    fs::create_directories(config);
    if (!user_dirs.empty()) std::ofstream(config / "user-dirs.dirs") << user_dirs;
    int ends[2];
    if (::pipe(ends) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        if (videos_env)
            ::setenv("XDG_VIDEOS_DIR", videos_env->c_str(), 1);
        else
            ::unsetenv("XDG_VIDEOS_DIR");
        const auto dir = default_recordings_dir();
        const std::string text = dir ? dir->string() : "none";
        const bool written = ::write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(ends[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

TEST(RecordingsFolder, IsInTheDesktopsVideosFolder) {
    struct Case {
        const char* name;
        std::string user_dirs;
        const char* made;   // a folder made under home first, if any
        bool made_as_file;  // then a file in its place
        std::optional<std::string> videos_env;
        std::string expected;  // under home unless absolute
    };
    const Case cases[] = {
        {"a Russian desktop", "XDG_VIDEOS_DIR=\"$HOME/Видео\"\n", "Видео", false, {}, "Видео/Tavelo"},
        {"a French desktop",
         "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
         "XDG_VIDEOS_DIR=\"$HOME/Vidéos\"\n",
         "Vidéos",
         false,
         {},
         "Vidéos/Tavelo"},
        {"an absolute folder",
         "XDG_VIDEOS_DIR=\"__HOME__/elsewhere/Clips\"\n",
         "elsewhere/Clips",
         false,
         {},
         "elsewhere/Clips/Tavelo"},
        {"no user directories", "", nullptr, false, {}, "Videos/Tavelo"},
        {"no Videos entry", "XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "Musik", false, {}, "Videos/Tavelo"},
        {"a folder that does not exist",
         "XDG_VIDEOS_DIR=\"$HOME/Видео\"\n",
         nullptr,
         false,
         {},
         "Videos/Tavelo"},
        {"a file in the folder's place",
         "XDG_VIDEOS_DIR=\"$HOME/Видео\"\n",
         "Видео",
         true,
         {},
         "Videos/Tavelo"},
        {"a folder that takes no folders",
         "XDG_VIDEOS_DIR=\"/proc/self\"\n",
         nullptr,
         false,
         {},
         "Videos/Tavelo"},
        {"the environment's folder first", "XDG_VIDEOS_DIR=\"$HOME/Видео\"\n", "Видео", false, "/srv/clips",
         "/srv/clips/Tavelo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char pattern[] = "/tmp/tavelo-home-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        const fs::path home(pattern);
        if (c.made && c.made_as_file)
            std::ofstream(home / c.made) << "not a folder";
        else if (c.made)
            fs::create_directories(home / c.made);
        std::string user_dirs = c.user_dirs;
        if (auto at = user_dirs.find("__HOME__"); at != std::string::npos)
            user_dirs.replace(at, 8, home.string());
        const fs::path expected = c.expected.starts_with('/') ? fs::path(c.expected) : home / c.expected;
        EXPECT_EQ(recordings_dir_in_child(home, user_dirs, c.videos_env), expected.string());
        // Asking made nothing: no probe left behind, no Tavelo folder yet.
        if (c.made && !c.made_as_file) {
            EXPECT_TRUE(fs::is_empty(home / c.made));
        }
        fs::remove_all(home);
    }
}

}  // namespace
}  // namespace tavelo::platform
