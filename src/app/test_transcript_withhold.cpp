/*
 * Places a filter between the transcription task and the sink that receives its segments. A test
 * command sets a shared flag, and while it is true the segments are dropped before the sink.
 */
#include "app/test_transcript_withhold.h"

#include "recording/recording_hooks.h"
#include "shell/transports/call_router.h"

#include <atomic>
#include <memory>
#include <utility>

using tavelo::util::Json;

namespace tavelo::app {

void install_test_transcript_withhold(shell::CallRouter& router) {
    if (!router.test_hooks()) return;
    // Atomic and shared, since the command and the segment callback may run on different threads
    // and either may outlive the other.
    auto withheld = std::make_shared<std::atomic<bool>>(false);
    auto hooks = recording::recording_hooks();
    hooks.start_transcription_task = [start = hooks.start_transcription_task, withheld](
                                         core::AppHandle& app,
                                         speech_pipeline::SpeechSegmentReceiver segments,
                                         recording::TranscriptSegmentSink sink) {
        return start(app, std::move(segments),
                     [sink = std::move(sink),
                      withheld](meeting_files::recording_saver::SavedTranscriptSegment segment) {
                         // The flag is read for each segment, so a change takes effect in the
                         // middle of a recording; dropped segments are not delivered later.
                         if (!withheld->load()) sink(std::move(segment));
                     });
    };
    recording::set_recording_hooks(std::move(hooks));
    router.add_test_command(
        "__test_withhold_transcripts", [withheld](const Json& args, core::ReplyChannel reply) {
            // Anything but a boolean true, such as {} or {"withhold": 1}, turns the withholding
            // off.
            withheld->store(args.is_object() && args.contains("withhold") && args["withhold"].is_boolean() &&
                            args["withhold"].get<bool>());
            reply.resolve(nullptr);
        });
}

}  // namespace tavelo::app
