// A private session bus with a steerable Secret Service on it, for tests outside this process (the browser
// tests). Prints "bus <address>", then takes one command a line and answers each with one line:
//   silent | answer          hold every call unanswered / answer the held ones and all later calls
//   lock                     the items stay locked until an unlock prompt is accepted
//   fresh                    no keyring yet: the first write asks for the password of a new one
//   dismiss | accept         wait for the next prompt and cancel or complete it as a person would
//   item <account>           the stored secret's length, or "none" (the secret itself is never printed)
//   calls                    how many calls the keyring has received
// Ends at end of input.
#include "tests/support/fake_secret_service.h"
#include "tests/support/session_bus.h"

#include <iostream>
#include <string>

int main() {
    tavelo::testing::PrivateSessionBus bus;
    tavelo::testing::FakeSecretService keyring(bus.address());
    std::cout << "bus " << bus.address() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        std::string answer = "ok";
        if (command == "silent") {
            keyring.hold(tavelo::testing::FakeSecretService::Hold::All);
        } else if (command == "answer") {
            keyring.release();
        } else if (command == "lock") {
            keyring.lock();
        } else if (command == "fresh") {
            keyring.start_fresh();
        } else if (command == "dismiss" || command == "accept") {
            if (!keyring.complete_prompt(command == "dismiss")) answer = "no prompt";
        } else if (command == "item") {
            const auto items = keyring.items();
            const auto it = items.find(argument);
            answer = it == items.end() ? "none" : std::to_string(it->second.size());
        } else if (command == "calls") {
            answer = std::to_string(keyring.calls());
        } else {
            answer = "unknown command";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
