// whisper.cpp, compiled with one addition of ours: a used state put back to how a new one starts, in
// what a run reads before it writes. whisper_full_with_state reseeds every decoder but the first (so a
// reused state would draw other beam candidates), and an input too short to run leaves the language of
// the run before it.
#include "whisper.cpp"

extern "C" void tavelo_whisper_state_rewind(whisper_state* state) {
    state->decoders[0].rng = std::mt19937(0);
    state->lang_id = 0;
}
