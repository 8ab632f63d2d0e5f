#include "platform/secret_service/prompt_aware_service.h"

// libsecret runs every prompt through its service's class: this subclass notes the prompt, then performs
// it.
extern "C" {
struct TaveloSecretService {
    SecretService parent;
};
struct TaveloSecretServiceClass {
    SecretServiceClass parent_class;
};
}

namespace {

constexpr const char* kNoteKey = "tavelo-prompt-note";

GType tavelo_secret_service_get_type();

G_DEFINE_TYPE(TaveloSecretService, tavelo_secret_service, SECRET_TYPE_SERVICE)

tavelo::platform::PromptNote* note_of(gpointer service) {
    return static_cast<tavelo::platform::PromptNote*>(g_object_get_data(G_OBJECT(service), kNoteKey));
}

void note_prompt(SecretService* self) {
    auto* note = note_of(self);
    if (!note) return;
    note->opened = true;
    note->call->prompt_opened();
}

// A prompt the person dismissed ends with no result and no error; libsecret's own handling then never
// finishes the call (it returns a missing error). Said here as a cancel, and noted: libsecret may go on
// after it (a write into the still locked collection) and fail with a text of its own.
GError* dismissed_error(gpointer service) {
    if (auto* note = note_of(service)) note->dismissed = true;
    return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "prompt dismissed");
}

// gnome-keyring completes a dismissed unlock, or a dismissed new keyring, with an empty answer of the
// answer's own type (no object unlocked, the path "/"), and libsecret takes it as the answer: the call
// then goes on and ends with no item, or with the keyring's own text. Noted as the dismissal it is.
void note_empty_answer(gpointer service, GVariant* value) {
    const bool empty =
        (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH_ARRAY) && g_variant_n_children(value) == 0) ||
        (g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH) &&
         g_strcmp0(g_variant_get_string(value, nullptr), "/") == 0);
    if (auto* note = note_of(service); note && empty) note->dismissed = true;
}

// A call that may not ask the person gets the keyring's locked answer instead of its prompt.
bool refused(gpointer service) {
    auto* note = note_of(service);
    return note && note->refuse;
}

GError* refused_error() {
    return g_error_new_literal(SECRET_ERROR, SECRET_ERROR_IS_LOCKED, "prompt refused");
}

GVariant* prompt_sync(SecretService* self, SecretPrompt* prompt, GCancellable* cancellable,
                      const GVariantType* return_type, GError** error) {
    if (refused(self)) {
        g_propagate_error(error, refused_error());
        return nullptr;
    }
    note_prompt(self);
    GError* failure = nullptr;
    GVariant* value = secret_prompt_run(prompt, nullptr, cancellable, return_type, &failure);
    if (value)
        note_empty_answer(self, value);
    else
        g_propagate_error(error, failure ? failure : dismissed_error(self));
    return value;
}

void on_prompt_performed(GObject* source, GAsyncResult* result, gpointer data) {
    GTask* task = G_TASK(data);
    GError* failure = nullptr;
    GVariant* value = secret_prompt_perform_finish(SECRET_PROMPT(source), result, &failure);
    if (value) note_empty_answer(g_task_get_source_object(task), value);
    if (value)
        g_task_return_pointer(task, value, reinterpret_cast<GDestroyNotify>(g_variant_unref));
    else
        g_task_return_error(task, failure ? failure : dismissed_error(g_task_get_source_object(task)));
    g_object_unref(task);
}

void prompt_async(SecretService* self, SecretPrompt* prompt, const GVariantType* return_type,
                  GCancellable* cancellable, GAsyncReadyCallback callback, gpointer user_data) {
    GTask* task = g_task_new(self, cancellable, callback, user_data);
    if (refused(self)) {
        g_task_return_error(task, refused_error());
        g_object_unref(task);
        return;
    }
    note_prompt(self);
    secret_prompt_perform(prompt, nullptr, return_type, cancellable, on_prompt_performed, task);
}

GVariant* prompt_finish(SecretService*, GAsyncResult* result, GError** error) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

void tavelo_secret_service_class_init(TaveloSecretServiceClass* klass) {
    auto* service_class = SECRET_SERVICE_CLASS(klass);
    service_class->prompt_sync = prompt_sync;
    service_class->prompt_async = prompt_async;
    service_class->prompt_finish = prompt_finish;
}

void tavelo_secret_service_init(TaveloSecretService*) {}

}  // namespace

namespace tavelo::platform {

SecretService* open_prompt_aware_service(PromptNote& note, GError** error) {
    SecretService* service = secret_service_open_sync(tavelo_secret_service_get_type(), nullptr,
                                                      SECRET_SERVICE_NONE, note.call->cancellable(), error);
    if (service) g_object_set_data(G_OBJECT(service), kNoteKey, &note);
    return service;
}

}  // namespace tavelo::platform
