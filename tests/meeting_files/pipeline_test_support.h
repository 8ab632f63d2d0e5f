#pragma once

#include "tests/support/temp_dir.h"
#include "util/json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tavelo::pipeline_test {

using tavelo::testing::TempDir;

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, const std::string& body);
std::string read_file(const std::filesystem::path& path);
// The file's JSON; discarded (`is_discarded()`) when the file is missing or not JSON.
util::Json read_json(const std::filesystem::path& path);
// ffprobe's container duration, in seconds; negative when it cannot read the file.
double probe_duration(const std::filesystem::path& file);
// The whole file as mono float samples at 48 kHz (the edit list applied); empty when ffmpeg cannot read it.
std::vector<float> decode_mono(const std::filesystem::path& file);
bool program_exists(const std::string& name);
// A zip archive of (name in archive, file on disk) pairs; `symlink_target` entries become links.
void make_zip(const std::filesystem::path& zip,
              const std::vector<std::pair<std::string, std::filesystem::path>>& files,
              const std::vector<std::pair<std::string, std::string>>& symlinks = {});
// Mono float speech at 48 kHz from espeak-ng; empty when espeak-ng or sox are missing.
std::vector<float> speak(const std::filesystem::path& work_dir, const std::string& text);

}  // namespace tavelo::pipeline_test
