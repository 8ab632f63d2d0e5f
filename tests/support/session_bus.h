#pragma once

// A private D-Bus session bus for one test, and a Secret Service on it that never answers.

#include "tests/support/temp_dir.h"

#include <sys/types.h>

#include <atomic>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace tavelo::testing {

// dbus-daemon with no service folders: nothing is started on demand, so no name has an owner unless a test
// claims it (org.freedesktop.secrets included: there is no Secret Service).
class PrivateSessionBus {
public:
    PrivateSessionBus();
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

private:
    TempDir dir_{"tavelo-bus-"};
    pid_t pid_ = -1;
    std::string address_;
};

// A connection of our own to the bus at `bus_address`, as a client of it; throws when it cannot be made.
GDBusConnection* connect_to_test_bus(const std::string& bus_address);
// Asks the bus for org.freedesktop.secrets without queueing; whether this connection now owns it.
bool own_secret_service_name(GDBusConnection* connection);

// Owns org.freedesktop.secrets on a bus and swallows every call made to it: a keyring that hangs.
class SilentSecretService {
public:
    explicit SilentSecretService(const std::string& bus_address);
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    // Calls received and never answered.
    int held_calls() const { return held_calls_.load(); }

private:
    void disconnect();

    GDBusConnection* connection_ = nullptr;
    unsigned filter_ = 0;
    std::atomic<int> held_calls_{0};
};

}  // namespace tavelo::testing
