#pragma once

#include "core/commands/byte_stream.h"

#include <gio/gio.h>

#include <memory>

namespace tavelo::shell {

// A GInputStream that gives a byte reply's bytes as they are read, so WebKit can serve it over the app's
// scheme without the bytes ever being held whole. WebKit reads it off the main thread (the default
// asynchronous read runs the blocking one on GLib's worker threads), one read at a time. Closing or
// finalising the stream (a finished, failed or cancelled load) releases the source and its file.
// A read error ends the load with that error.
GInputStream* byte_reply_input_stream_new(std::shared_ptr<core::ByteStream> bytes);

}  // namespace tavelo::shell
