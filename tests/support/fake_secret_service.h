#pragma once

// A Secret Service on a test bus that keeps its items in memory and can be told to hold calls unanswered
// (a keyring that hangs, or a write that lands late) and to ask for a prompt before a write.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMessage GDBusMessage;

namespace tavelo::testing {

class FakeSecretService {
public:
    explicit FakeSecretService(const std::string& bus_address);
    ~FakeSecretService();
    FakeSecretService(const FakeSecretService&) = delete;
    FakeSecretService& operator=(const FakeSecretService&) = delete;

    // Secrets by their `account` attribute.
    std::map<std::string, std::string> items() const;
    void put(const std::string& account, const std::string& secret);

    enum class Hold { None, Writes, All };
    // Calls of the kind named are kept unanswered until release(), which then carries them out in order.
    void hold(Hold what);
    void release();
    // Method calls received so far, and those kept unanswered now.
    int calls() const;
    int held() const;

    // Each write then answers with a prompt; the write is done when the prompt is completed.
    void prompt_writes(bool on);
    // The items are locked until an unlock prompt is completed (a login keyring after the session began):
    // they say so, and a write into the locked collection or a deletion is refused, as gnome-keyring
    // refuses them.
    void lock();
    // No keyring exists yet: the first write asks (a prompt) for the password of a new one.
    void start_fresh();
    // Waits (up to the limit) until a prompt is on screen, then completes it as the person would.
    bool complete_prompt(bool dismissed);

private:
    static GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, int incoming, void* self);
    void loop();
    void handle(GDBusMessage* message);
    bool is_held(GDBusMessage* message) const;

    GDBusConnection* connection_ = nullptr;
    unsigned filter_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<GDBusMessage*> incoming_;
    std::deque<GDBusMessage*> held_;
    std::map<std::string, std::string> items_;  // account -> secret
    Hold hold_ = Hold::None;
    bool prompt_writes_ = false;
    bool prompt_shown_ = false;
    bool locked_ = false;
    bool fresh_ = false;
    bool pending_unlock_ = false;  // the prompt stands for an unlock, not a write
    bool pending_create_ = false;  // the prompt stands for a new keyring
    std::string pending_account_;  // the write a prompt stands for
    std::string pending_secret_;
    std::string prompt_path_;
    int calls_ = 0;
    int prompts_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tavelo::testing
