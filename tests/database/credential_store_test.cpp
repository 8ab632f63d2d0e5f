#include "platform/credential_store.h"
#include "peers_env.h"
#include "platform/credential_store_fake.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::platform {
namespace {

// The contract both stores keep: set replaces, the empty secret is a value, missing is not an error.
void exercise(CredentialStore& store, const std::string& account) {
    auto missing = store.get(account);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);
    ASSERT_TRUE(store.remove(account));  // nothing to delete is fine

    ASSERT_TRUE(store.set(account, "first"));
    ASSERT_TRUE(store.set(account, "s\u00e9cret two"));
    EXPECT_EQ(store.get(account)->value_or("<none>"), "s\u00e9cret two");

    ASSERT_TRUE(store.set(account, ""));
    auto empty = store.get(account);
    ASSERT_TRUE(empty && *empty);
    EXPECT_EQ(**empty, "");

    ASSERT_TRUE(store.remove(account));
    EXPECT_FALSE(*store.get(account));
}

TEST(CredentialStore, FakeKeepsTheContract) {
    FakeCredentialStore store;
    exercise(store, "apiKey");
    store.fail_with("Secret Service unavailable");
    EXPECT_EQ(store.set("apiKey", "k").error(), "Secret Service unavailable");
    EXPECT_FALSE(store.get("apiKey"));
}

std::string secret_tool_lookup(const std::string& account) {
    std::string command = "secret-tool lookup service com.tavelo.ai account " + account;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// Against the gnome-keyring that scripts/ci-peers runs on a private session bus.
TEST(CredentialStore, SecretServiceRoundTripWithGnomeKeyring) {
    auto env = database::testing::peers_env();
    if (!env) TAVELO_SKIP_OR_FAIL_ON_CI() << "TAVELO_PEERS_ENV is not set";
    // Single-threaded at this point: libsecret has not started its worker yet.
    for (const auto& [name, value] : *env) setenv(name.c_str(), value.c_str(), 1);

    auto store = make_secret_service_store();
    const std::string account = "test-account-" + std::to_string(getpid());
    exercise(*store, account);

    ASSERT_TRUE(store->set(account, "read-by-another-client"));
    EXPECT_EQ(secret_tool_lookup(account), "read-by-another-client");
    ASSERT_TRUE(store->remove(account));
    EXPECT_EQ(secret_tool_lookup(account), "");
}

// A settling's listener that throws ends neither the settling thread nor the process: the watch hears what
// it said, and the next settling's listener hears its outcome.
TEST(CredentialStore, ASettlingListenerThatThrowsLeavesTheSettlerRunning) {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> heard;
    SecretCallWatch watch;
    watch.settled_threw = [&](std::string_view what) {
        std::lock_guard lock(mutex);
        heard.emplace_back(what);
    };
    auto store =
        make_secret_service_store({kSecretServiceBound, kSecretServicePromptBound}, std::move(watch));
    store->settle_soon([](const util::Result<void>&) { throw std::runtime_error("the log is full"); },
                       KeyringPrompts::Refused);
    store->settle_soon(
        [&](const util::Result<void>&) {
            std::lock_guard lock(mutex);
            heard.emplace_back("settled");
            cv.notify_all();
        },
        KeyringPrompts::Refused);
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60),
                            [&] { return std::find(heard.begin(), heard.end(), "settled") != heard.end(); }));
    EXPECT_EQ(heard, (std::vector<std::string>{"the log is full", "settled"}));
}

// No Secret Service on the bus: a clear error, never a silent fallback.
TEST(CredentialStore, SecretServiceAbsentFails) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavelo-test-bus", 1);
    auto store = make_secret_service_store();
    auto written = store->set("apiKey", "must-not-be-stored");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("Credential store write failed: ", 0), 0u) << written.error();
    EXPECT_EQ(written.error().find("must-not-be-stored"), std::string::npos);
    EXPECT_FALSE(store->get("apiKey"));
}

}  // namespace
}  // namespace tavelo::platform
