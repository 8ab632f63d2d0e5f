/*
 * Supplies the speech tests with model bytes, synthetic audio and raw sample files, and with two
 * helpers for running outside programs. The audio helpers work as a pair: stub_windows calls
 * stub_window with rising window numbers, so the pieces join into one continuous stream.
 */
#include "vad_test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavelo::speech_pipeline::vad::testing {

std::vector<unsigned char> stub_model(const std::string& name) {
    // The folder is a macro set by the build. Binary mode keeps the model's bytes unchanged.
    std::ifstream in(std::filesystem::path(TAVELO_VAD_FIXTURES_DIR) / (name + ".onnx"), std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> stub_window(float probability, uint64_t window_index, float second) {
    constexpr uint64_t kWindow = 480;
    std::vector<float> window(kWindow);
    // Positions are exact in a float up to 2^24, which is about 17 minutes at 16 kHz; beyond that
    // neighbouring samples could compare equal.
    for (uint64_t i = 0; i < kWindow; ++i) window[i] = static_cast<float>(window_index * kWindow + i);
    window[0] = probability;
    window[1] = second;
    return window;
}

std::vector<float> stub_windows(const std::vector<float>& probabilities, uint64_t first_window_index) {
    std::vector<float> out;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        auto w = stub_window(probabilities[i], first_window_index + i);
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

// The list must hold at least the program's name, which execvp looks up in PATH. A program killed
// by a signal counts as a failure.
bool run_program(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
        // from the parent, which exit would run a second time.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool program_exists(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The <= lets an empty last entry be tried too: for "/usr/bin:" start reaches 9, the length,
    // and the candidate is the bare name, looked up in the current directory.
    while (start <= dirs.size()) {
        auto end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        auto candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// Takes the floats in the machine's own byte order. Bytes short of a whole float are dropped, so
// 10 bytes give 2 samples, and a file that cannot be opened gives none.
std::vector<float> read_f32(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

}  // namespace tavelo::speech_pipeline::vad::testing
