#pragma once

// How whisper.cpp's threads wait between pieces of work. Its OpenMP runtime (libgomp) reads that from the
// environment once, as it loads, and by default spins for some 10 ms after every piece: between chunks of a
// recording that is the cores a call beside it needs. Spinning under a millisecond covers the gaps between a
// decoder's steps and keeps the transcription's speed, where sleeping at once (OMP_WAIT_POLICY=PASSIVE) made
// it a third slower on eight cores (bench/whisper_transcription_bench.cpp).
namespace tavelo::platform {

// Whether `environment` (NAME=value entries, ending with a null) already says how OpenMP threads wait: the
// user's OMP_WAIT_POLICY or GOMP_SPINCOUNT stands.
bool says_how_inference_threads_wait(const char* const* environment);

// What makes them sleep after a short spin, for an environment that says nothing: libgomp's spin count (its
// default is 300000).
inline constexpr const char* kInferenceWaitVariable = "GOMP_SPINCOUNT";
inline constexpr const char* kInferenceWaitValue = "10000";

// Puts that into this process's environment unless it says how they wait. Only before the inference
// library loads and while no other thread runs.
void set_inference_wait_policy();

}  // namespace tavelo::platform
