/*
 * Starts a dbus-daemon of the test's own in a temporary folder and offers a secrets service on it
 * that takes calls and stays silent. The bus object writes a configuration, spawns the daemon and
 * learns its address from a pipe on the daemon's standard output. That address is what clients
 * connect with, so the bus must exist before the service and outlive it. The service works by a
 * message filter on its connection, which counts and drops incoming calls before GDBus can answer
 * them.
 */
#include "tests/support/session_bus.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <vector>

// Handed to posix_spawnp so the daemon inherits the test's environment, PATH included.
extern char** environ;

namespace tavelo::testing {
namespace {

// A ceiling, not a delay: read_line returns as soon as a whole line is in.
constexpr auto kBusStartLimit = std::chrono::seconds(30);

// The first line `fd` gives within the limit; empty when it ends or the limit runs out.
std::string read_line(int fd, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd pfd{fd, POLLIN, 0};
        // A time-out or an interrupted poll goes back to the top, where the remaining time decides
        // whether to go on.
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // End of file means that every write end is closed, as when the daemon exits early, so a
        // failed start is noticed without waiting out the limit.
        if (n <= 0) return {};
        line.append(chunk, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

// Called on GDBus's own thread for every message: a call to us is dropped, so no reply ever goes back.
GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer held) {
    // Only incoming calls are held. Replies must pass, or the RequestName call made on this same
    // connection would never get its answer.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        ++*static_cast<std::atomic<int>*>(held);
        // The filter owns the message it is given. Returning null tells GDBus to drop it, so the
        // reference has to be released here.
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    const auto config = dir_ / "bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>"
           "<listen>unix:path="
        << (dir_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    // Close-on-exec keeps both pipe ends out of the daemon. The copy that dup2 makes on descriptor
    // 1 lacks the flag and is the one it prints to.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string config_arg = "--config-file=" + config.string();
    // With --nofork the spawned process is the daemon itself, so pid_ is the right one to signal
    // and wait for.
    std::vector<std::string> args{"dbus-daemon", config_arg, "--nofork", "--nopidfile", "--print-address=1"};
    // These pointers lead into the strings in `args`, which must stay unchanged until the spawn;
    // the list ends with a null pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or read_line would never see end of file when the daemon
    // dies.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("could not start dbus-daemon");
    }
    // The address is printed once the bus listens.
    address_ = read_line(out[0], kBusStartLimit);
    close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon did not print its address");
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        // Waiting after the signal reaps the child and makes sure it has ended before dir_,
        // destroyed after this body, removes the socket's folder.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Opens a separate connection rather than GLib's shared session one, so closing it affects no
// other user. The caller owns the returned reference.
GDBusConnection* connect_to_test_bus(const std::string& bus_address) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("cannot connect to the test bus: " + message);
    }
    return connection;
}

// Without the do-not-queue flag, a name already taken would put this connection in the waiting
// line. Only reply code 1 counts as owning; a failed call leaves 0 and so gives false.
bool own_secret_service_name(GDBusConnection* connection) {
    constexpr guint32 kDoNotQueue = 4;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    guint32 result = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
    } else {
        g_error_free(error);
    }
    constexpr guint32 kPrimaryOwner = 1;
    return result == kPrimaryOwner;
}

SilentSecretService::SilentSecretService(const std::string& bus_address) {
    connection_ = connect_to_test_bus(bus_address);
    // Installed before the name is claimed, so that no call can reach the name while GDBus would
    // still answer it with an error.
    filter_ = g_dbus_connection_add_filter(connection_, swallow_calls, &held_calls_, nullptr);
    if (!own_secret_service_name(connection_)) {
        // The destructor does not run when a constructor throws, so the connection is released by
        // hand.
        disconnect();
        throw std::runtime_error("could not own org.freedesktop.secrets");
    }
}

SilentSecretService::~SilentSecretService() { disconnect(); }

// The filter goes first, as it holds a pointer to held_calls_. Closing the connection then makes
// the bus give up the name.
void SilentSecretService::disconnect() {
    g_dbus_connection_remove_filter(connection_, filter_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
}

}  // namespace tavelo::testing
