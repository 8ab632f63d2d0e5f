/*
 * Helpers that build inputs for the tests and measure their outputs with real command-line tools.
 * Commands run through a shell, with paths quoted first, and what ffprobe and ffmpeg print comes
 * back over a pipe. Failures in reading, probing, decoding or speaking show up as empty or
 * negative results, so a caller must check the result before relying on it. Audio is exchanged as
 * raw 32-bit float mono at 48 kHz.
 */
#include "pipeline_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace tavelo::pipeline_test {
namespace fs = std::filesystem;

void write_script(const fs::path& path, const std::string& body) {
    // The temporary stream closes at the end of this statement, so the script is complete, and no
    // longer open for writing, before anyone runs it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A missing file and an empty one both give an empty string here.
    text << in.rdbuf();
    return text.str();
}

util::Json read_json(const fs::path& path) { return util::Json::parse(read_file(path), nullptr, false); }

namespace {
std::string capture(const std::string& command) {
    // The deleter reaps the child but drops its exit status, so callers can judge a command only
    // by what it printed.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    return out;
}

std::string shell_quote(const fs::path& path) {
    std::string out = "'";
    // Inside single quotes only the quote itself is special: it closes the string, adds an escaped
    // quote and reopens, so it's becomes 'it'\''s'.
    for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
}  // namespace

double probe_duration(const fs::path& file) {
    const std::string out = capture("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                    shell_quote(file) + " 2>/dev/null");
    // No output means ffprobe failed; text that is not a number, such as "N/A", makes stod throw
    // and gives -1 too.
    if (out.empty()) return -1;
    try {
        return std::stod(out);
    } catch (...) {
        return -1;
    }
}

std::vector<float> decode_mono(const fs::path& file) {
    const std::string bytes =
        capture("ffmpeg -v error -i " + shell_quote(file) + " -f f32le -ac 1 -ar 48000 pipe:1 2>/dev/null");
    // The division drops an incomplete last sample: 10 bytes give 2 samples, and 8 bytes are
    // copied.
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

bool program_exists(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void make_zip(const fs::path& zip, const std::vector<std::pair<std::string, fs::path>>& files,
              const std::vector<std::pair<std::string, std::string>>& symlinks) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    archive_write_open_filename(writer, zip.c_str());
    for (const auto& [name, source] : files) {
        const std::string bytes = read_file(source);
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        // The set-user-ID bit and write access for everybody would show up in the extracted files
        // of an unpacker that copies archive modes as they are.
        archive_entry_set_perm(entry, 04777);
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
        archive_write_header(writer, entry);
        archive_write_data(writer, bytes.data(), bytes.size());
        archive_entry_free(entry);
    }
    for (const auto& [name, target] : symlinks) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, target.c_str());
        archive_entry_set_perm(entry, 0777);
        archive_write_header(writer, entry);
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
}

std::vector<float> speak(const fs::path& work_dir, const std::string& text) {
    if (!program_exists("espeak-ng") || !program_exists("sox")) return {};
    // The file names are fixed, so a second call in the same folder overwrites the first; earlier
    // results stay valid because the samples are returned in memory.
    const fs::path wav = work_dir / "speech.wav";
    const fs::path raw = work_dir / "speech.f32";
    if (std::system(("espeak-ng -w " + shell_quote(wav) + " " + shell_quote(text)).c_str()) != 0) return {};
    if (std::system(
            ("sox " + shell_quote(wav) + " -r 48000 -c 1 -e floating-point -b 32 -t raw " + shell_quote(raw))
                .c_str()) != 0)
        return {};
    const std::string bytes = read_file(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace tavelo::pipeline_test
