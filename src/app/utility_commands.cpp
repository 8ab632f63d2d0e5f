#include "app/utility_commands.h"

#include "app/commands/command_registry.h"

namespace tavelo {

void register_utility_commands(CommandRegistry& registry) {
    registry.bind("get_transcription_status", [](CommandArgs&) -> Result<Json> {
        return Json{{"chunks_in_queue", 0}, {"is_processing", false}, {"last_activity_ms", 0}};
    });
}

}  // namespace tavelo
