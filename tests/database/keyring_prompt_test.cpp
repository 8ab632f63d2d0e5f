// The settings' keys against a Secret Service on a private bus that the test steers: prompts a person
// answers late, a keyring that does not answer, and writes that land after the bound.
#include "database/query.h"
#include "database/repositories/settings_repository.h"
#include "platform/credential_store.h"
#include "tests/support/fake_secret_service.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace tavelo::database {
namespace {

using tavelo::testing::FakeSecretService;
using tavelo::testing::PrivateSessionBus;
using Hold = FakeSecretService::Hold;
using namespace std::chrono_literals;

// The answer bound is far beyond the few calls an answering keyring takes before a prompt or a held write,
// yet short enough for the silent cases; the person's bound is far beyond any test's length.
constexpr platform::SecretCallBounds kBounds{2s, 30min};

struct KeyringDatabase {
    PrivateSessionBus bus;
    std::optional<FakeSecretService> running{std::in_place, bus.address()};
    FakeSecretService& keyring = *running;
    std::atomic<int> cuts{0};
    std::atomic<int> prompts{0};
    std::function<void()> on_kept;
    std::function<void()> on_prompt;
    tavelo::testing::TempDir dir{"tavelo-keyring-"};
    std::unique_ptr<DatabaseManager> db;

    KeyringDatabase() {
        // Before libsecret's first call in this process: it keeps the session bus it found.
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        platform::SecretCallWatch watch;
        watch.prompt = [this](bool open) {
            prompts += open ? 1 : 0;
            if (open && on_prompt) on_prompt();
        };
        watch.kept = [this] {
            if (on_kept) on_kept();
        };
        watch.cut = [this] { ++cuts; };
        auto opened = DatabaseManager::open((dir.path() / "tavelo.sqlite").string(),
                                            platform::make_secret_service_store(kBounds, std::move(watch)));
        if (!opened) throw std::runtime_error(opened.error());
        db = std::make_unique<DatabaseManager>(std::move(opened).value());
    }

    std::optional<std::string> key() {
        auto config = SettingsRepository::get_model_config(*db);
        EXPECT_TRUE(config && *config) << (config ? "no row" : config.error());
        return config && *config ? (*config)->apiKey : std::nullopt;
    }
    std::string model() {
        auto config = SettingsRepository::get_model_config(*db);
        return config && *config ? (*config)->model : "<none>";
    }
};

util::Result<void> save(KeyringDatabase& k, const std::string& model, const std::optional<std::string>& key) {
    return SettingsRepository::save_model_config(*k.db, "openrouter", model, "small", key, std::nullopt);
}

// The keyring asks the person (a locked or a new keyring) and the answer comes long after the short bound:
// the save waits for it, and the page heard that a prompt is open.
TEST(KeyringPrompt, APromptAnsweredAfterTheShortBoundSavesTheKey) {
    KeyringDatabase k;
    k.keyring.prompt_writes(true);
    bool answered = false;
    // Answered only once the short bound has run out with the prompt still open.
    k.on_kept = [&] { answered = k.keyring.complete_prompt(false); };
    auto saved = save(k, "m1", "sk-typed-late");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(answered);
    EXPECT_EQ(k.prompts.load(), 1);
    EXPECT_EQ(k.cuts.load(), 0);
    k.keyring.prompt_writes(false);
    EXPECT_EQ(k.keyring.items().at("apiKey"), "sk-typed-late");
    EXPECT_EQ(k.key(), "sk-typed-late");
    EXPECT_EQ(k.model(), "m1");
}

// A locked keyring: the save's first read opens the unlock prompt, answered long after the short bound;
// the save goes on and stores the new key.
TEST(KeyringPrompt, AnUnlockPromptAnsweredLateLetsTheSaveGoOn) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    k.keyring.lock();
    bool answered = false;
    k.on_kept = [&] { answered = k.keyring.complete_prompt(false); };
    auto saved = save(k, "m2", "sk-new");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_TRUE(answered);
    EXPECT_EQ(k.prompts.load(), 1);
    EXPECT_EQ(k.cuts.load(), 0);
    EXPECT_EQ(k.key(), "sk-new");
    EXPECT_EQ(k.model(), "m2");
}

// A prompt the person closes: the save fails saying so, and changes nothing.
TEST(KeyringPrompt, ADismissedPromptChangesNothing) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    k.keyring.prompt_writes(true);
    k.on_kept = [&] { k.keyring.complete_prompt(true); };
    auto saved = save(k, "m2", "sk-new");
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find(platform::kSecretServicePromptDismissedText), std::string::npos)
        << saved.error();
    k.keyring.prompt_writes(false);
    EXPECT_EQ(k.key(), "sk-old");
    EXPECT_EQ(k.model(), "m1");
}

struct NoKeyCase {
    const char* name;
    std::function<void(KeyringDatabase&)> break_it;
    std::function<void(KeyringDatabase&)> mend;  // empty: the keyring stays gone
    util::ErrorKind kind;
    std::string_view cause;
};

const NoKeyCase kNoKeyCases[] = {
    {"Silent", [](auto& k) { k.keyring.hold(Hold::All); }, [](auto& k) { k.keyring.release(); },
     util::ErrorKind::TimedOut, platform::kSecretServiceSilentText},
    {"LockedAndThePromptCancelled",
     [](auto& k) {
         k.keyring.lock();
         k.on_prompt = [&k] { EXPECT_TRUE(k.keyring.complete_prompt(true)); };
     },
     [](auto& k) { k.on_prompt = [&k] { EXPECT_TRUE(k.keyring.complete_prompt(false)); }; },
     util::ErrorKind::Cancelled, platform::kSecretServicePromptDismissedText},
    {"GoneAfterTheSave",
     [](auto& k) { k.running.reset(); },
     {},
     util::ErrorKind::NotReady,
     platform::kNoSecretServiceText},
};

// One keyring per process (libsecret keeps the bus it found), so one case per test.
class KeyringGivesNoKey : public ::testing::TestWithParam<NoKeyCase> {};

// A keyring that gives no key: a save with a key fails with the cause and changes nothing, the read a
// generation makes fails with the same cause (never an empty key), and a save with no key is written at
// once, its removal of the stored key tried only after it, in the background; its row reads as holding no
// key without the keyring, and the removal is done at the keyring's next call once it answers again.
TEST_P(KeyringGivesNoKey, FailsWithItsCause) {
    const auto& c = GetParam();
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    c.break_it(k);

    auto saved = save(k, "m2", "sk-new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error_kind(), c.kind);
    EXPECT_EQ(saved.error(), "Credential store write failed: " + std::string(c.cause));

    auto read = SettingsRepository::get_api_key(*k.db);
    ASSERT_FALSE(read) << (read && *read ? **read : "");
    EXPECT_EQ(read.error_kind(), c.kind);
    EXPECT_EQ(read.error(), "Credential store read failed: " + std::string(c.cause));
    // The settings still show, with no key.
    auto config = SettingsRepository::get_model_config(*k.db);
    ASSERT_TRUE(config && *config);
    EXPECT_EQ((*config)->model, "m1");
    EXPECT_EQ((*config)->apiKey, std::nullopt);

    ASSERT_TRUE(save(k, "m3", std::nullopt));
    EXPECT_EQ(k.model(), "m3");

    auto keyless = SettingsRepository::get_api_key(*k.db);
    ASSERT_TRUE(keyless) << keyless.error();
    EXPECT_EQ(*keyless, std::optional<std::string>(""));

    if (!c.mend) return;
    c.mend(k);
    auto next_call = k.db->credentials().get("groqApiKey");
    ASSERT_TRUE(next_call) << next_call.error();
    EXPECT_EQ(k.keyring.items().count("apiKey"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Keyrings, KeyringGivesNoKey, ::testing::ValuesIn(kNoKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The keyring's settling has run for every ask before this one (ours refuses prompts, as a launch's does).
void wait_for_settling(KeyringDatabase& k) {
    auto done = std::make_shared<std::promise<void>>();
    auto settled = done->get_future();
    k.db->credentials().settle_soon([done](const util::Result<void>&) { done->set_value(); },
                                    platform::KeyringPrompts::Refused);
    ASSERT_EQ(settled.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

std::string key_column(KeyringDatabase& k) {
    auto connection = k.db->pool().acquire();
    if (!connection) return "error: " + connection.error();
    auto column = query_text_on(**connection, "SELECT apiKey FROM settings WHERE id = '1'");
    if (!column) return "error: " + column.error();
    return column->value_or("NULL");
}

// A row saved without a key is read as none without asking the keyring, whatever it still holds. The
// launch settles a row whose removal a process left owed (the key still in the keyring), once: a later
// launch leaves the keyring alone. A locked keyring is not unlocked at launch: no prompt opens, and the
// removal stays owed.
TEST(KeyringPrompt, AKeylessRowIsReadWithoutTheKeyringAndSettledOnceWithoutAPrompt) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    const auto owed_by_a_process_that_ended = [&k] {
        ASSERT_TRUE(execute(k.db->pool(), "UPDATE settings SET apiKey = ''"));
    };
    owed_by_a_process_that_ended();
    const int before_the_launch = k.keyring.calls();
    SettingsRepository::settle_keyless_rows(*k.db);
    wait_for_settling(k);
    EXPECT_GT(k.keyring.calls(), before_the_launch);
    EXPECT_EQ(k.keyring.items().count("apiKey"), 0u);
    const std::string settled = key_column(k);
    EXPECT_NE(settled, "");
    EXPECT_NE(settled, "NULL");

    // A key someone put in the keyring since: neither the reads nor the next launch ask for it.
    k.keyring.put("apiKey", "sk-stale");
    const int calls = k.keyring.calls();
    EXPECT_EQ(*SettingsRepository::get_api_key(*k.db), std::optional<std::string>(""));
    EXPECT_EQ((*SettingsRepository::get_model_config(*k.db))->apiKey, std::nullopt);
    SettingsRepository::settle_keyless_rows(*k.db);
    wait_for_settling(k);
    EXPECT_EQ(k.keyring.calls(), calls);
    EXPECT_EQ(k.keyring.items().at("apiKey"), "sk-stale");
    EXPECT_EQ(key_column(k), settled);

    // Locked at launch: nothing is asked of the person, and the row still owes the removal.
    owed_by_a_process_that_ended();
    k.keyring.lock();
    SettingsRepository::settle_keyless_rows(*k.db);
    wait_for_settling(k);
    EXPECT_EQ(k.prompts.load(), 0);
    EXPECT_EQ(k.keyring.items().at("apiKey"), "sk-stale");
    EXPECT_EQ(key_column(k), "");
    EXPECT_EQ(*SettingsRepository::get_api_key(*k.db), std::optional<std::string>(""));
}

// A keyring that answers a read only after the bound: the read is cut and fails, never an empty key; the
// next read, once it answers, gives the key.
TEST(KeyringPrompt, AReadAnsweredAfterTheBoundFailsAndTheNextReadGivesTheKey) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    k.keyring.hold(Hold::All);
    auto read = SettingsRepository::get_api_key(*k.db);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error_kind(), util::ErrorKind::TimedOut);
    k.keyring.release();
    auto again = SettingsRepository::get_api_key(*k.db);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, std::optional<std::string>("sk-old"));
}

// A locked keyring: the read before a generation opens the unlock prompt, answered long after the short
// bound; the read waits for it and gives the key.
TEST(KeyringPrompt, AnUnlockPromptAnsweredLateLetsTheReadGiveTheKey) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    k.keyring.lock();
    bool answered = false;
    k.on_kept = [&] { answered = k.keyring.complete_prompt(false); };
    auto read = SettingsRepository::get_api_key(*k.db);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(answered);
    EXPECT_EQ(*read, std::optional<std::string>("sk-old"));
    EXPECT_EQ(k.cuts.load(), 0);
}

// A save of "m2" with a key whose prompt the person cancels: it says the prompt was cancelled, not the
// keyring's own text, and changes nothing.
void expect_a_cancelled_save(KeyringDatabase& k) {
    k.on_prompt = [&] { EXPECT_TRUE(k.keyring.complete_prompt(true)); };
    auto saved = save(k, "m2", "sk-new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error_kind(), util::ErrorKind::Cancelled);
    EXPECT_EQ(saved.error(),
              "Credential store write failed: " + std::string(platform::kSecretServicePromptDismissedText));
    EXPECT_EQ(k.model(), "m1");
}

// A locked keyring with no item yet: the write is refused as locked, libsecret asks to unlock, and the
// person cancels.
TEST(KeyringPrompt, AWriteIntoALockedKeyringWhoseUnlockIsCancelledSaysSo) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", std::nullopt));
    k.keyring.lock();
    expect_a_cancelled_save(k);
    EXPECT_TRUE(k.keyring.items().empty());
}

// No keyring yet: the first write asks for the password of a new one, and the person cancels; answered,
// the next save creates it and stores the key.
TEST(KeyringPrompt, ANewKeyringWhosePasswordIsCancelledSaysSo) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", std::nullopt));
    k.keyring.start_fresh();
    expect_a_cancelled_save(k);
    k.on_prompt = [&] { EXPECT_TRUE(k.keyring.complete_prompt(false)); };
    auto again = save(k, "m2", "sk-new");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(k.keyring.items().at("apiKey"), "sk-new");
}

// Two saves at once (two pages): the second waits for the first, which waits on its prompt, so the key
// and the row left are those of one save, the later one.
TEST(KeyringPrompt, TwoSavesAtOnceLeaveTheKeyAndTheRowOfOneSave) {
    KeyringDatabase k;
    k.keyring.prompt_writes(true);
    std::thread second;
    util::Result<void> second_saved = util::make_error("not run");
    int prompt = 0;
    k.on_prompt = [&] {
        // The first save's prompt is open: the second save starts now, from another page.
        if (++prompt == 1)
            second = std::thread([&] {
                second_saved = SettingsRepository::save_model_config(
                    *k.db, "openai_compatible", "m-b", "small", "sk-b", "http://127.0.0.1:9/v1");
            });
        EXPECT_TRUE(k.keyring.complete_prompt(false));
    };
    auto first = save(k, "m-a", "sk-a");
    second.join();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(second_saved) << second_saved.error();
    k.keyring.prompt_writes(false);
    EXPECT_EQ(k.key(), "sk-b");
    EXPECT_EQ(k.model(), "m-b");
    EXPECT_EQ(k.cuts.load(), 0);
}

// A write the bound cut short lands in the keyring afterwards: the next call puts back the key that
// belongs to the row, so key and row agree.
TEST(KeyringPrompt, AWriteThatLandsAfterTheBoundIsPutBackAtTheNextCall) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    k.keyring.hold(Hold::Writes);
    auto saved = save(k, "m2", "sk-new");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error_kind(), util::ErrorKind::TimedOut);
    EXPECT_EQ(saved.error().rfind("Credential store write failed: ", 0), 0u) << saved.error();
    k.keyring.release();
    EXPECT_EQ(k.keyring.items().at("apiKey"), "sk-new");  // landed late
    EXPECT_EQ(k.key(), "sk-old");
    EXPECT_EQ(k.model(), "m1");
    EXPECT_EQ(k.keyring.items().at("apiKey"), "sk-old");
}

// Each read of the settings with a keyring that does not answer costs one bound.
TEST(KeyringPrompt, EachSettingsReadWithASilentKeyringCostsOneBound) {
    KeyringDatabase k;
    ASSERT_TRUE(save(k, "m1", "sk-old"));
    ASSERT_TRUE(
        SettingsRepository::save_transcript_config_with_key(*k.db, "groq", "whisper-large-v3", "gsk"));
    k.keyring.hold(Hold::All);
    auto model = SettingsRepository::get_model_config(*k.db);
    ASSERT_TRUE(model && *model) << (model ? "" : model.error());
    EXPECT_EQ((*model)->apiKey, std::nullopt);
    EXPECT_EQ(k.cuts.load(), 1);
    auto transcript = SettingsRepository::get_transcript_config_with_key(*k.db);
    ASSERT_TRUE(transcript && *transcript);
    ASSERT_TRUE((*transcript)->key_error);
    EXPECT_EQ((*transcript)->key_error->kind, util::ErrorKind::TimedOut);
    EXPECT_EQ(k.cuts.load(), 2);
    k.keyring.release();
}

}  // namespace
}  // namespace tavelo::database
