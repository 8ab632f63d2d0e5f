/*
 * Checks how model files on disk are judged, at three depths. Folder discovery combines file size
 * and leading bytes into a status for each catalogue entry, header validation looks at the magic
 * number whatever the size, and the layout check also notices when the rest of the file is cut
 * short or garbled. Each test writes its files into its own temporary folder, so no state passes
 * between them; only the layout test starts from a real generated model and damages copies of it.
 */
#include "test_support.h"
#include "whisper_engine/model_file.h"
#include "whisper_engine/whisper_engine.h"

#include <gtest/gtest.h>

namespace tavelo::whisper_engine {
namespace {

using testing::kGgmlHeader;
using testing::TempDir;
using testing::write_sized_file;

constexpr std::uint64_t kMib = 1'048'576;

// Gives a name that is not listed at all its own text, so a failing comparison can tell it apart
// from an entry whose status is Missing.
std::string status_of(const std::vector<ModelInfo>& models, const std::string& name) {
    for (const auto& m : models) {
        if (m.name == name) return debug_string(m.status);
    }
    return "<absent>";
}

TEST(Discovery, EmptyFolderListsTheCatalogueAsMissing) {
    TempDir dir;
    WhisperEngine engine(dir.path());
    auto models = engine.discover_models();
    // Fatal, because the loop below indexes the twelve-element order array by the number of models
    // returned.
    ASSERT_EQ(models.size(), 12u);
    const char* order[] = {
        "tiny",      "base",      "small",      "medium",      "large-v3-turbo",      "large-v3",
        "tiny-q5_0", "base-q5_0", "small-q5_0", "medium-q5_0", "large-v3-turbo-q5_0", "large-v3-q5_0"};
    for (std::size_t i = 0; i < models.size(); ++i) {
        EXPECT_EQ(models[i].name, order[i]);
        EXPECT_TRUE(models[i].status.is<ModelStatus::Missing>());
        EXPECT_EQ(models[i].path, dir.path() / ("ggml-" + models[i].name + ".bin"));
    }
    EXPECT_EQ(to_json(models[0]).dump(),
              R"({"name":"tiny","path":")" + (dir.path() / "ggml-tiny.bin").string() +
                  R"(","size_mb":39,"accuracy":"Decent","speed":"Very Fast","status":"Missing",)"
                  R"("description":"Fastest processing, good for real-time use"})");
}

TEST(Discovery, StatusFromSizeGateAndHeader) {
    TempDir dir;
    const auto file = [&](const char* name) { return dir.path() / name; };
    write_sized_file(file("ggml-small.bin"), kGgmlHeader, 439'353'344);       // exactly 419 MiB, the gate
    write_sized_file(file("ggml-medium.bin"), kGgmlHeader, 1278 * kMib - 1);  // one byte under the gate
    write_sized_file(file("ggml-tiny.bin"), kGgmlHeader, 2 * kMib);           // valid header, far too small
    write_sized_file(file("ggml-base.bin"), kGgmlHeader, kMib - 1);           // under 1 MiB: not there yet
    write_sized_file(file("ggml-base-q5_0.bin"), kGgmlHeader, kMib);          // 1 MiB: a broken file
    write_sized_file(file("ggml-tiny-q5_0.bin"), "GGUF", 23 * kMib);          // GGUF
    write_sized_file(file("ggml-small-q5_0.bin"), "FUGG", 252 * kMib);        // GGUF, other byte order
    // At 516 MiB this file sits exactly on its gate, so size cannot fail it and the four zero
    // bytes must. The status still has the Corrupted form, with both of its numbers equal to
    // 541065216.
    write_sized_file(file("ggml-large-v3-turbo-q5_0.bin"), std::string(4, '\0'), 516 * kMib);

    WhisperEngine engine(dir.path());
    auto models = engine.discover_models();
    EXPECT_EQ(status_of(models, "small"), "Available");
    EXPECT_EQ(status_of(models, "medium"),
              "Corrupted { file_size: 1340080127, expected_min_size: 1340080128 }");
    EXPECT_EQ(status_of(models, "tiny"), "Corrupted { file_size: 2097152, expected_min_size: 36700160 }");
    EXPECT_EQ(status_of(models, "base"), "Missing");
    EXPECT_EQ(status_of(models, "base-q5_0"),
              "Corrupted { file_size: 1048576, expected_min_size: 79691776 }");
    EXPECT_EQ(status_of(models, "tiny-q5_0"), "Available");
    EXPECT_EQ(status_of(models, "small-q5_0"), "Available");
    EXPECT_EQ(status_of(models, "large-v3-turbo-q5_0"),
              "Corrupted { file_size: 541065216, expected_min_size: 541065216 }");

    // A download in progress keeps its percent while its file is between 1 MiB and the gate.
    ASSERT_TRUE(engine.set_status("tiny", ModelStatus::downloading(40)));
    // The file for small already reaches its gate, so the scan replaces this progress with
    // Available, while the 2 MiB file for tiny stays below its 35 MiB gate and keeps its 40
    // percent.
    ASSERT_TRUE(engine.set_status("small", ModelStatus::downloading(99)));
    models = engine.discover_models();
    EXPECT_EQ(status_of(models, "tiny"), "Downloading { progress: 40 }");
    EXPECT_EQ(status_of(models, "small"), "Available");
    EXPECT_EQ(engine.catalogue_entry("tiny")->status.get<ModelStatus::Downloading>()->progress, 40);
}

TEST(ModelFileValidation, HeaderErrors) {
    TempDir dir;
    EXPECT_TRUE(
        validate_model_file(dir.path() / "none.bin").error().starts_with("Failed to open model file: "));

    // Three bytes cannot fill the four-byte magic number, so the failure is one of reading, with a
    // message different from that for a wrong magic number.
    write_sized_file(dir.path() / "short.bin", "ggm", 3);
    EXPECT_TRUE(validate_model_file(dir.path() / "short.bin")
                    .error()
                    .starts_with("Failed to read model file header: "));

    write_sized_file(dir.path() / "zero.bin", std::string(4, '\0'), 16);
    EXPECT_EQ(validate_model_file(dir.path() / "zero.bin").error(),
              R"(Invalid model file: missing GGML/GGUF magic number. Found: "\0\0\0\0")");

    // The magic numbers count in either byte order: lmgg is ggml reversed, fmgg is ggmf and FUGG
    // is GGUF. Eight bytes are enough here, since the size gate belongs to discovery and not to
    // this function.
    for (const char* magic : {"lmgg", "ggml", "fmgg", "ggmf", "GGUF", "FUGG"}) {
        write_sized_file(dir.path() / "ok.bin", magic, 8);
        EXPECT_TRUE(validate_model_file(dir.path() / "ok.bin")) << magic;
    }
}

TEST(ModelFileLayout, GeneratedModelPassesDamagedCopiesFail) {
    TempDir dir;
    const std::filesystem::path model = TAVELO_SMALL_MODEL;
    EXPECT_EQ(check_model_layout(model).check, LayoutCheck::Valid) << check_model_layout(model).detail;

    const auto size = std::filesystem::file_size(model);
    struct Case {
        const char* name;
        std::uint64_t keep;
    };
    // Dropping a single byte from the end must already be noticed, so the check has to account for
    // the data up to the last byte and not just for the header.
    for (const Case c : {Case{"header only", 20}, Case{"half", size / 2}, Case{"one byte short", size - 1}}) {
        testing::write_truncated_copy(model, dir.path() / "cut.bin", c.keep);
        EXPECT_EQ(check_model_layout(dir.path() / "cut.bin").check, LayoutCheck::FormatError) << c.name;
    }

    // The magic number is right, but the bytes after it are all 0xFF, so the values read from the
    // header are nonsense. They must lead to a FormatError rather than be used as sizes.
    write_sized_file(dir.path() / "garbage.bin", kGgmlHeader + std::string(60, '\xFF'), 40 * kMib);
    EXPECT_EQ(check_model_layout(dir.path() / "garbage.bin").check, LayoutCheck::FormatError);
    // A GGUF magic number passes validate_model_file, yet the layout check refuses such a file.
    write_sized_file(dir.path() / "gguf.bin", "GGUF", 40 * kMib);
    EXPECT_EQ(check_model_layout(dir.path() / "gguf.bin").check, LayoutCheck::FormatError);
    // A file that cannot be opened is kept apart from one with bad contents.
    EXPECT_EQ(check_model_layout(dir.path() / "missing.bin").check, LayoutCheck::FileError);
}

}  // namespace
}  // namespace tavelo::whisper_engine
