/*
 * Wraps a shared core::ByteStream in a GObject subclass of GInputStream, so GIO's read and close
 * calls reach it. Instance init allocates the Source, byte_reply_input_stream_new() fills it
 * before anyone else sees the stream, and finalize frees it.
 */
#include "shell/transports/byte_reply_stream.h"

#include "core/logging/log.h"

#include <mutex>
#include <utility>

namespace tavelo::shell {
namespace {
constexpr std::string_view kLogTarget = "app_lib::webkit";

struct Source {
    // Read on a worker thread, closed or released on another: the lock keeps the two apart.
    std::mutex mutex;
    std::shared_ptr<core::ByteStream> bytes;
};

struct TaveloByteReplyStream {
    GInputStream parent;
    // Held by pointer because GObject hands out zeroed raw memory and runs no C++ constructors,
    // which the mutex and shared_ptr need.
    Source* source;
};
struct TaveloByteReplyStreamClass {
    GInputStreamClass parent_class;
};

G_DEFINE_TYPE(TaveloByteReplyStream, tavelo_byte_reply_stream, G_TYPE_INPUT_STREAM)

Source& source_of(gpointer stream) { return *static_cast<TaveloByteReplyStream*>(stream)->source; }

gssize read_bytes(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    Source& source = source_of(stream);
    std::lock_guard lock(source.mutex);
    // Zero means end of stream to GIO, so a read that gets the lock after close_bytes() ends
    // quietly.
    if (!source.bytes) return 0;
    auto n = source.bytes->read(static_cast<unsigned char*>(buffer), count);
    if (!n) {
        // The page sees only that the load failed; the reason is kept here.
        LOG_WARN("A byte reply ended early: {}", n.error());
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, n.error().c_str());
        return -1;
    }
    return static_cast<gssize>(*n);
}

gboolean close_bytes(GInputStream* stream, GCancellable*, GError**) {
    Source& source = source_of(stream);
    std::lock_guard lock(source.mutex);
    // Gives up only this stream's reference, and waits at the lock for a read in progress.
    source.bytes.reset();
    return TRUE;
}

void finalize(GObject* object) {
    delete &source_of(object);
    // The parent class has its own state to finalize, so the call must be passed on.
    G_OBJECT_CLASS(tavelo_byte_reply_stream_parent_class)->finalize(object);
}

void tavelo_byte_reply_stream_class_init(TaveloByteReplyStreamClass* type) {
    G_OBJECT_CLASS(type)->finalize = finalize;
    G_INPUT_STREAM_CLASS(type)->read_fn = read_bytes;
    G_INPUT_STREAM_CLASS(type)->close_fn = close_bytes;
}

void tavelo_byte_reply_stream_init(TaveloByteReplyStream* self) { self->source = new Source(); }

}  // namespace

GInputStream* byte_reply_input_stream_new(std::shared_ptr<core::ByteStream> bytes) {
    auto* stream = G_INPUT_STREAM(g_object_new(tavelo_byte_reply_stream_get_type(), nullptr));
    source_of(stream).bytes = std::move(bytes);
    return stream;
}

}  // namespace tavelo::shell
