#include "shell/transports/webkit_transport.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "platform/render_node.h"
#include "shell/app_icon.h"
#include "shell/transports/app_dialogs.h"
#include "shell/transports/byte_reply_stream.h"
#include "shell/transports/page_context_menu.h"
#include "shell/transports/page_process_ends.h"
#include "shell/transports/pending_replies.h"
#include "shell/transports/streamed_replies.h"
#include "util/json_text.h"
#include "util/json_tree.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <utility>

using tavelo::core::AppHandle;
using tavelo::core::ByteStream;
using tavelo::core::EventSink;
using tavelo::core::Payload;
using tavelo::core::ReplyChannel;
using tavelo::core::WindowControl;
using tavelo::util::Json;
using tavelo::util::parse_json_linear;
using tavelo::util::reply_text;
using tavelo::util::request_refusal;

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::webkit";
constexpr const char* kScheme = "tavelo";
constexpr const char* kStartUri = "tavelo://main/index.html";
// Where the page fetches a byte reply; no asset lives under it.
constexpr std::string_view kByteReplyPath = "/__byte-reply/";
constexpr std::string_view kByteReplyOrigin = "tavelo://main";
constexpr int kWindowWidth = 1100, kWindowHeight = 700;
constexpr int kMinWidth = 1000, kMinHeight = 500;
// Run first in a page loaded again after its web process ended, so the page can say so.
constexpr const char* kPageRestartedScript = "window.__taveloViewRestarted = true;";

class WebkitWindow final : public WindowControl {
public:
    explicit WebkitWindow(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {}
    void eval_script(const std::string& script) override {
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    void show_and_focus() override {
        gtk_window_deiconify(window_);
        gtk_window_present(window_);
    }
    void close() override { gtk_window_close(window_); }

private:
    GtkWindow* window_;
    WebKitWebView* view_;
};

// What the window's callbacks share. Tasks queued from other threads hold it weakly and find `view`
// null once the window is gone.
struct WebkitShell : std::enable_shared_from_this<WebkitShell> {
    WebkitShell(AppHandle& app, CallRouter& router, const AssetServer& assets, WindowCloseGuard close_guard)
        : app(app), router(router), assets(assets), close_guard(std::move(close_guard)) {}
    AppHandle& app;
    CallRouter& router;
    const AssetServer& assets;
    WindowCloseGuard close_guard;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    PendingReplies pending;
    StreamedReplies streamed;
    bool closing = false;  // main thread only: the recording is being stopped before the window goes
    GtkWidget* close_question = nullptr;  // main thread only: the question before closing, while open
    bool ask_in_tests = false;            // test hooks: show the question instead of confirming it
    // Main thread only: the page's web process ended and no page has replaced it yet; scripts wait for one.
    bool page_gone = false;
    PageProcessEnds page_ends;
    WebKitUserScript* restarted_script = nullptr;  // while a page loaded again after an end is loading
    GtkWidget* page_ended_question = nullptr;      // while open

    PageLanguage page_language() const {
        auto dir = app.app_data_dir();
        return stored_page_language(dir ? *dir : std::filesystem::path());
    }
};

class WebkitEventSink final : public EventSink {
public:
    WebkitEventSink(AppHandle& app, std::weak_ptr<WebkitShell> shell) : app_(app), shell_(std::move(shell)) {}
    void deliver(std::string_view name, const Json& payload) override {
        Json event_name = name;
        std::string script = "window.__tavelo && window.__tavelo.event(" + event_name.dump() + "," +
                             payload.dump(-1, ' ', true, Json::error_handler_t::replace) + ")";
        app_.main_loop().post([shell = shell_, script = std::move(script)] {
            auto alive = shell.lock();
            if (!alive || !alive->view || alive->page_gone) return;
            webkit_web_view_evaluate_javascript(alive->view, script.c_str(),
                                                static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                                nullptr, nullptr);
        });
    }

private:
    AppHandle& app_;
    std::weak_ptr<WebkitShell> shell_;
};

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The next piece of a byte reply, read from its source while WebKit sends it on: the core never holds the
// bytes whole. Only our own view can take one.
void serve_byte_reply(WebkitShell& shell, WebKitURISchemeRequest* request, std::string_view token) {
    auto bytes = webkit_uri_scheme_request_get_web_view(request) == shell.view
                     ? shell.streamed.take_piece(token)
                     : nullptr;
    if (!bytes) return finish_not_found(request);
    const auto size = static_cast<gint64>(bytes->size_hint());
    GInputStream* stream = byte_reply_input_stream_new(std::move(bytes));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    const char* path_text = webkit_uri_scheme_request_get_path(request);
    std::string_view path = path_text ? path_text : "/";
    if (path.starts_with(kByteReplyPath))
        return serve_byte_reply(*shell, request, path.substr(kByteReplyPath.size()));
    auto served = shell->assets.serve(path);
    if (!served) return finish_not_found(request);
    auto* body = new std::string(std::move(served->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->content_security_policy->c_str());
    // With nosniff, WebKit checks scripts and style sheets against this header.
    soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

bool from_our_scheme(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && g_str_has_prefix(uri, "tavelo://");
}

// Test hooks: `__test_answer_close_question {stop}` answers the open question before closing as its
// buttons do; false when none is open.
bool answer_close_question(WebkitShell& shell, const Json& args) {
    if (!shell.close_question) return false;
    const bool stop =
        args.is_object() && args.contains("stop") && args["stop"].is_boolean() && args["stop"].get<bool>();
    gtk_dialog_response(GTK_DIALOG(shell.close_question), stop ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    return true;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    if (!from_our_scheme(shell->view)) {
        webkit_script_message_reply_return_error_message(reply,
                                                         "calls are accepted only from the app's own pages");
        return TRUE;
    }
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "Malformed request: expected a JSON text");
        return TRUE;
    }
    char* text = jsc_value_to_string(value);
    std::string_view body(text);
    const std::size_t body_bytes = body.size();
    const auto refused = request_refusal(body);
    Json request = refused ? Json() : parse_json_linear(body);
    g_free(text);
    if (refused) {
        webkit_script_message_reply_return_error_message(reply, refused->data());
        return TRUE;
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "Malformed request: expected {cmd, args}");
        return TRUE;
    }
    Payload payload;
    if (request.contains("args")) payload.object = std::move(request["args"]);
    payload.text_bytes = body_bytes;
    std::uint64_t id = shell->pending.add(reply, jsc_value_get_context(value));
    const StreamedReplies::PageLoad page = shell->streamed.current_page();
    AppHandle& app = shell->app;
    std::weak_ptr<WebkitShell> weak = shell->shared_from_this();
    auto post = [&app, weak, id](bool ok, std::string text) {
        // Replies may come from any thread; WebKit is touched on the main thread only.
        app.main_loop().post([weak, id, ok, text = std::move(text)] {
            if (auto alive = weak.lock()) alive->pending.answer(id, ok, text);
        });
    };
    ReplyChannel channel(
        [post](bool ok, Json result) {
            post(ok,
                 ok ? reply_text(result) : (result.is_string() ? result.get<std::string>() : result.dump()));
        },
        // The page fetches the bytes over our scheme, read as they are sent; it turns them into the array
        // of numbers a byte reply is. Replies to a page that is gone are dropped with their files.
        [&app, weak, id, page](std::shared_ptr<ByteStream> bytes) {
            app.main_loop().post([weak, id, page, bytes = std::move(bytes)]() mutable {
                auto alive = weak.lock();
                if (!alive) return;
                const std::size_t size = bytes->size_hint();
                auto token = alive->streamed.add(page, std::move(bytes));
                if (!token) return alive->pending.answer(id, false, "The page was left");
                alive->pending.answer_with_bytes_at(
                    id, std::string(kByteReplyOrigin) + std::string(kByteReplyPath) + *token, size);
            });
        },
        // A failure whose kind the page may act on carries it beside the text.
        [&app, weak, id, post](const util::Error& failure) {
            if (failure.kind == util::ErrorKind::Other) return post(false, failure.message);
            app.main_loop().post(
                [weak, id, text = failure.message, kind = util::error_kind_name(failure.kind)] {
                    if (auto alive = weak.lock()) alive->pending.answer_failure(id, text, kind);
                });
        });
    std::string command = request["cmd"].get<std::string>();
    if (shell->router.test_hooks() && command == "__test_answer_close_question") {
        channel.resolve(answer_close_question(*shell, payload.object));
        return TRUE;
    }
    shell->router.route(std::move(command), std::move(payload), channel);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
    // The window shows our own pages only; outside links go to the system opener through commands.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, "tavelo://"))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// A new page replaces the old one: the byte replies the old one never fetched go with it.
void on_page_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        shell->streamed.page_changed();
        shell->page_gone = false;
    }
    // The restarted page has run the script; later loads are ordinary ones.
    if (event == WEBKIT_LOAD_FINISHED && shell->restarted_script) {
        webkit_user_content_manager_remove_script(shell->content, shell->restarted_script);
        webkit_user_script_unref(shell->restarted_script);
        shell->restarted_script = nullptr;
    }
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
    }
    return "ended";
}

// Loads the page that was shown when its process ended; the new page reads its state from the core.
void load_page_again(gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    shell->page_ended_question = nullptr;
    if (!shell->view) return;
    if (!shell->restarted_script) {
        shell->restarted_script =
            webkit_user_script_new(kPageRestartedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(shell->content, shell->restarted_script);
    }
    LOG_INFO("Loading the page again after its web process ended");
    if (from_our_scheme(shell->view))
        webkit_web_view_reload(shell->view);
    else
        webkit_web_view_load_uri(shell->view, kStartUri);
}

// The page's web process ended (a crash, the kernel, a kill): without a page the window shows its last
// frame and answers nothing, while a recording goes on in the core. The page is loaded again; a second
// end soon after asks first, so a page that keeps ending does not restart in a loop.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !shell->view) return;
    shell->page_gone = true;
    // Their page is gone; the core's work for them goes on and is read again by the next page.
    shell->pending.answer_all("The page's process ended");
    shell->streamed.page_changed();
    if (shell->page_ended_question) return;
    const auto answer = shell->page_ends.ended(PageProcessEnds::Clock::now());
    if (answer == PageEndAnswer::LoadAgain) {
        LOG_WARN("The page's web process {}: the page is loaded again", termination_text(reason));
        load_page_again(shell);
        return;
    }
    LOG_WARN("The page's web process {} again soon after: the window asks before loading it again",
             termination_text(reason));
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(shell->view));
    shell->page_ended_question =
        show_page_ended_again(gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr, shell->page_language(),
                              load_page_again, shell);
    if (shell->router.test_hooks()) {
        // No one is at the window: answered as a person pressing its button would.
        LOG_INFO("The question after the page ended again answered in test mode");
        gtk_dialog_response(GTK_DIALOG(shell->page_ended_question), GTK_RESPONSE_OK);
    }
}

// Under test hooks, tests drive the page with a script of their own once it has loaded (TAVELO_TEST_SCRIPT);
// evaluated scripts are privileged, so the page's policy still governs what they insert.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* script = g_getenv("TAVELO_TEST_SCRIPT");
    if (!script) return;
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Under test hooks no one is at the window to answer a page's alert or confirm, and the page's script
// waits until someone does: answer as a user pressing OK would, and log what the page said so the test can
// read it.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    std::string message = webkit_script_dialog_get_message(dialog);
    for (char& c : message)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    const char* kind = "alert";
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT: break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            kind = "confirm";
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
            kind = "before-unload";
            webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            kind = "prompt";
            webkit_script_dialog_prompt_set_text(dialog,
                                                 webkit_script_dialog_prompt_get_default_text(dialog));
            break;
    }
    LOG_INFO("Script dialog ({}) answered in test mode: {}", kind, message);
    return TRUE;
}

// The application icon on every window the program opens (the main window and its dialogs).
void set_default_window_icon() {
    GList* icons = nullptr;
    for (int size : kAppIconSizes) {
        auto png = app_icon_png(size);
        if (!png) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader) continue;
        const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()),
                                                     png->size(), nullptr);
        const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
        if (pixbuf) icons = g_list_append(icons, g_object_ref(pixbuf));
        g_object_unref(loader);
    }
    if (!icons) {
        LOG_WARN("The asset table holds no application icon; windows keep the desktop's default");
        return;
    }
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
}

// The right-click menu fits the place and speaks the pages' language; under test hooks it is told in the
// log instead of shown, as the script dialogs are answered there.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    auto labels = fit_page_context_menu(menu, hit, shell->page_language());
    if (shell->router.test_hooks()) {
        LOG_INFO("Context menu in test mode: [{}]", fmt::join(labels, ", "));
        return TRUE;
    }
    return labels.empty() ? TRUE : FALSE;
}

// Outside test hooks the page's alert, confirm and prompt are our own dialogs, never the engine's default
// one titled with the page's address.
gboolean on_app_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    return show_script_dialog(view, dialog, shell->page_language()) ? TRUE : FALSE;
}

// A close during a recording says what happens, then stops and saves before the window goes; further
// closes meanwhile are ignored. The stop is the one the program runs before it ends (bounded).
gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    if (shell->closing) {
        LOG_INFO("The window closes once the recording is stopped and saved");
        return TRUE;
    }
    const auto& guard = shell->close_guard;
    if (!guard.recording_runs || !guard.finish_recording || !guard.recording_runs()) return FALSE;
    if (shell->close_question) return TRUE;  // asked already
    if (shell->router.test_hooks() && !shell->ask_in_tests) {
        LOG_INFO("Window close during a recording confirmed in test mode");
    } else {
        LOG_INFO("The window asks before closing during a recording");
        switch (
            ask_close_during_recording(GTK_WINDOW(window), shell->page_language(), shell->close_question)) {
            case CloseAnswer::StopAndClose: break;
            case CloseAnswer::KeepRecording:
                LOG_INFO("Window close cancelled: the recording goes on");
                return TRUE;
            case CloseAnswer::ProgramEnding:
                // The program's own end stops, saves and stores the recording, as "Stop and close" does.
                LOG_INFO("The program is ending while the close question is open: the question is withdrawn");
                return TRUE;
        }
    }
    // The recording may have ended while the question was open.
    if (!guard.recording_runs()) return FALSE;
    shell->closing = true;
    LOG_INFO("The window was closed during a recording: stopping and saving it before the window closes");
    AppHandle& app = shell->app;
    std::weak_ptr<WebkitShell> weak = shell->shared_from_this();
    app.runtime().spawn_blocking([&app, weak, finish = guard.finish_recording, window] {
        finish();
        app.main_loop().post([weak, window] {
            if (auto alive = weak.lock(); alive && alive->view) gtk_widget_destroy(window);
        });
    });
    return TRUE;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* shell = static_cast<WebkitShell*>(data);
    shell->app.set_window(nullptr);
    shell->pending.answer_all("The window was closed");
    shell->streamed.page_changed();
    shell->view = nullptr;
    shell->page_ended_question = nullptr;  // went with the window
    if (shell->restarted_script) webkit_user_script_unref(std::exchange(shell->restarted_script, nullptr));
    gtk_main_quit();
}

}  // namespace

int run_webkit(AppHandle& app, CallRouter& router, const AssetServer& assets, std::function<void()> on_ready,
               WindowCloseGuard close_guard) {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "tavelo: cannot open a display\n");
        return 1;
    }
    auto shell = std::make_shared<WebkitShell>(app, router, assets, std::move(close_guard));
    shell->ask_in_tests = router.test_hooks() && g_getenv("TAVELO_TEST_ASK_ON_CLOSE") != nullptr;

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, kScheme, serve_scheme, shell.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::tavelo", G_CALLBACK(on_script_message),
                     shell.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "tavelo", nullptr);
    shell->content = content;

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
    shell->view = view;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Without a GPU, accelerated compositing rasterises on Mesa's software renderer in the web process
    // (llvmpipe threads under WebKit's ThreadedCompositor), where the web process crashed: such machines
    // paint the page without it.
    if (!platform::has_render_node()) {
        LOG_INFO("No GPU render node: the page is painted without hardware acceleration");
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    webkit_settings_set_enable_write_console_messages_to_stdout(settings,
                                                                g_getenv("TAVELO_WEBKIT_CONSOLE") != nullptr);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_page_load), shell.get());
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), shell.get());
    if (router.test_hooks()) {
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    } else {
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_app_script_dialog), shell.get());
    }

    set_default_window_icon();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tavelo");
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    GdkGeometry geometry{};
    geometry.min_width = kMinWidth;
    geometry.min_height = kMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    // Closing the only window ends the program. Calls still waiting are answered while their page exists;
    // replies and events that come later find no view and are dropped.
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), shell.get());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), shell.get());

    auto control = std::make_unique<WebkitWindow>(GTK_WINDOW(window), view);
    app.set_window(control.get());
    auto sink = std::make_shared<WebkitEventSink>(app, shell);
    app.events().add_sink(sink);
    // Quit ends the main loop like closing the window, so a recording is saved before the process ends.
    int exit_code = 0;
    app.set_exit_handler([&app, &exit_code](int code) {
        exit_code = code;
        app.main_loop().post([&app] { app.main_loop().quit(); });
    });

    webkit_web_view_load_uri(view, kStartUri);
    gtk_widget_show_all(window);
    app.main_loop().post(std::move(on_ready));
    app.main_loop().run();
    app.events().remove_sink(sink);
    app.set_window(nullptr);
    app.set_exit_handler([](int code) { std::exit(code); });
    return exit_code;
}

}  // namespace tavelo::shell
