#pragma once

// How whisper.cpp's threads wait between pieces of work. Its OpenMP runtime (libgomp) reads that from the
// environment once, as it loads, and by default spins for milliseconds after every decoder step: cores a
// call beside the recording needs. Sleeping instead keeps the transcription's speed
// (bench/whisper_transcription_bench.cpp).
namespace tavelo::platform {

// Whether `environment` (NAME=value entries, ending with a null) already says how OpenMP threads wait: the
// user's OMP_WAIT_POLICY or GOMP_SPINCOUNT stands.
bool says_how_inference_threads_wait(const char* const* environment);

// What makes them sleep at once, for an environment that says nothing.
inline constexpr const char* kInferenceWaitVariable = "OMP_WAIT_POLICY";
inline constexpr const char* kInferenceWaitValue = "PASSIVE";

// Puts that into this process's environment unless it says how they wait. Only before the inference
// library loads and while no other thread runs.
void set_inference_wait_policy();

}  // namespace tavelo::platform
