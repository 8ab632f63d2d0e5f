#include "core/commands/dispatcher.h"

#include "core/app_handle.h"
#include "core/logging/log.h"
#include "util/freed_memory.h"
#include "util/text.h"

#include <memory>

using tavelo::util::Json;
namespace text = tavelo::util::text;

namespace tavelo::core {
namespace {
constexpr std::string_view kLogTarget = "app_lib::dispatcher";

// Beyond the echoes each command cuts itself: no error text grows with an argument. Quoted service
// bodies are cut at 2 KB, so a real error never reaches this.
constexpr std::size_t kMaxErrorBytes = 4096;

// A tree read from this much text is millions of small blocks, which the allocator keeps once they are
// freed: such a tree is dropped as soon as its command is done, and the pages go back.
constexpr std::size_t kLargeRequestBytes = 1024 * 1024;

void drop_large_payload(Payload& payload) {
    if (payload.text_bytes < kLargeRequestBytes) return;
    payload.object = Json();
    util::give_back_freed_memory();
}
}  // namespace

std::string Dispatcher::not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", text::echoed(name));
}

void run_command_path(const CommandRegistry& registry, std::size_t index, Invocation& invocation,
                      AppHandle& app) {
    const auto& spec = registry.spec(index);
    try {
        CommandArgs args(spec.name, invocation.payload, app);
        auto result = registry.handler(index)(args);
        if (!result) {
            auto failure = std::move(result).take_error();
            failure.message = text::echoed(failure.message, kMaxErrorBytes);
            return invocation.reply.reject(failure);
        }
        if (auto bytes = args.take_reply_bytes()) return invocation.reply.resolve_bytes(std::move(bytes));
        invocation.reply.resolve(std::move(result).value());
    } catch (const ArgError& e) {
        invocation.reply.reject(text::echoed(e.what(), kMaxErrorBytes));
    } catch (const Json::exception& e) {
        invocation.reply.reject(e.what());
    } catch (const std::exception& e) {
        // The command's own fault ends this call only.
        LOG_ERROR("Command {} failed: {}", spec.name, e.what());
        invocation.reply.reject(fmt::format("Command {} failed: {}", spec.name, e.what()));
    } catch (...) {
        LOG_ERROR("Command {} failed: unknown panic", spec.name);
        invocation.reply.reject(fmt::format("Command {} failed: unknown panic", spec.name));
    }
}

bool Dispatcher::dispatch_invocation(Invocation invocation) {
    auto index = registry_.index_of(invocation.command);
    if (!index) return false;
    const auto& spec = registry_.spec(*index);
    const CommandRegistry& registry = registry_;
    AppHandle& app = app_;
    if (spec.kind == CommandKind::Sync && registry_.execution(*index) == SyncExecution::MainThread) {
        run_command_path(registry, *index, invocation, app);
        drop_large_payload(invocation.payload);
        return true;
    }
    auto moved = std::make_shared<Invocation>(std::move(invocation));
    std::shared_ptr<void> held;
    if (const auto& hold = registry_.arrival_hold(*index)) held = hold();
    auto task = [&registry, &app, i = *index, moved, held = std::move(held)]() mutable {
        run_command_path(registry, i, *moved, app);
        drop_large_payload(moved->payload);
        held.reset();
    };
    if (spec.kind == CommandKind::Sync)
        app.runtime().spawn_blocking(std::move(task));
    else
        app.runtime().spawn(std::move(task));
    return true;
}

}  // namespace tavelo::core
