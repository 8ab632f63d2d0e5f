// One set of private XDG folders for the whole test program, set before any thread starts.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

class XdgEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::make_unique<tavelo::testing::TempDir>("tavelo-notifications-test-");
        for (const char* name : {"data", "config", "home"})
            std::filesystem::create_directories(root_->path() / name);
        // The final 1 overwrites values inherited from the user's session, so code that follows
        // these variables stays inside the temp folder.
        setenv("XDG_DATA_HOME", (root_->path() / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_->path() / "config").c_str(), 1);
        setenv("HOME", (root_->path() / "home").c_str(), 1);
    }
    // Ends the folder's lifetime after the last test instead of at static destruction.
    void TearDown() override { root_.reset(); }

private:
    std::unique_ptr<tavelo::testing::TempDir> root_;
};

// Registers during static initialisation; GoogleTest owns and deletes the object.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new XdgEnvironment);

}  // namespace
