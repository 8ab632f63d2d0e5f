#pragma once

// A Secret Service client that tells its call when the keyring answers with a prompt: the call then waits
// on a person, not on the keyring.

#include "platform/secret_service/call_worker.h"

#include <libsecret/secret.h>

namespace tavelo::platform {

struct PromptNote {
    SecretCall* call;
    bool refuse = false;     // no prompt is shown: the call fails as one on a locked keyring
    bool opened = false;     // set on the worker once a prompt was asked for
    bool dismissed = false;  // a prompt ended without an answer: the person cancelled it
};

// A new connection to the Secret Service for one call; `note` must outlive it. Null with `error` set when
// none can be made.
SecretService* open_prompt_aware_service(PromptNote& note, GError** error);

}  // namespace tavelo::platform
