// Running ffmpeg (drained pipes, time-outs), finding it, and installing it from a pinned archive.

#include "meeting_files/ffmpeg/child_process.h"
#include "meeting_files/ffmpeg/ffmpeg_install.h"
#include "meeting_files/ffmpeg_path.h"
#include "pipeline_test_support.h"
#include "support/scripted_http_server.h"
#include "tests/support/needed_programs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

using tavelo::util::make_error;
using tavelo::util::Result;

namespace tavelo::meeting_files::ffmpeg {
namespace {

namespace fs = std::filesystem;
using pipeline_test::TempDir;
using pipeline_test::write_script;

TEST(RunProcess, OutcomesOfAChild) {
    TempDir dir;
    // Reads all its input while writing 1 MB to stderr first: writing stdin before reading stderr would
    // block both sides.
    write_script(dir.path() / "chatty",
                 "head -c 1048576 /dev/zero | tr '\\0' x >&2; cat > /dev/null; echo done");
    write_script(dir.path() / "fails", "echo broken >&2; exit 3");
    // exec puts sleep in the shell's place, so ending the child ends the sleep too and no
    // grandchild is left holding the pipes.
    write_script(dir.path() / "hangs", "exec sleep 30");
    // Far more than a pipe holds by default, so the writer has to wait for the child to read.
    const std::vector<std::byte> input(5 * 1024 * 1024, std::byte{1});

    auto chatty = run_process(dir.path() / "chatty", {}, input, StdinMode::Pipe, std::chrono::seconds(30));
    ASSERT_TRUE(chatty) << chatty.error();
    EXPECT_TRUE(chatty->status.success());
    // The child prints this only after cat has met the end of its input, so stdin must also have
    // been closed.
    EXPECT_EQ(chatty->out, "done\n");
    EXPECT_EQ(chatty->err.size(), 64u * 1024) << "stderr is kept to its tail";

    auto fails = run_process(dir.path() / "fails", {}, {}, StdinMode::Closed, std::chrono::seconds(30));
    ASSERT_TRUE(fails);
    // An exit code other than zero is still a result, with its status and output; the time-out and
    // the failed start below are errors.
    EXPECT_EQ(fails->status.text(), "exit status: 3");
    EXPECT_EQ(fails->err, "broken\n");

    // This child never reads its 5 MB of input, so the time limit has to hold while a write is
    // waiting, too.
    auto hangs =
        run_process(dir.path() / "hangs", {}, input, StdinMode::Pipe, std::chrono::milliseconds(300));
    ASSERT_FALSE(hangs);
    EXPECT_NE(hangs.error().find("timed out"), std::string::npos);

    auto missing = run_process(dir.path() / "nothing", {}, {}, StdinMode::Closed, std::chrono::seconds(5));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
}

// Walks through the search step by step by changing the folders between calls: the app's folder,
// then PATH before it, then neither.
TEST(FindFfmpeg, PlacesAndTrust) {
    TempDir dir;
    const fs::path on_path = dir.path() / "path";
    const fs::path app_bin = dir.path() / "bin";
    const fs::path loose = dir.path() / "loose";
    fs::create_directories(on_path);
    fs::create_directories(app_bin);
    fs::create_directories(loose);
    write_script(app_bin / "ffmpeg", "exit 0");
    write_script(loose / "ffmpeg", "exit 0");
    ::chmod((loose / "ffmpeg").c_str(), 0777);  // anyone may rewrite it: never run

    // Set by the installer callback, which then fails. It shows whether the search got as far as
    // installing, without any download.
    bool installed = false;
    auto search = [&](std::string path_variable) {
        return FfmpegSearch{std::move(path_variable), app_bin, [&]() -> Result<fs::path> {
                                installed = true;
                                return make_error("offline");
                            }};
    };

    // The app's bin/ when PATH has none; a world-writable file and relative entries are passed over.
    EXPECT_EQ(find_ffmpeg_path_internal(search(loose.string() + "::relative:" + on_path.string())),
              app_bin / "ffmpeg");
    write_script(on_path / "ffmpeg", "exit 0");
    EXPECT_EQ(find_ffmpeg_path_internal(search(on_path.string())), on_path / "ffmpeg") << "PATH wins";
    // Checked after both successful searches: a file found in either place must keep the installer
    // from being called.
    EXPECT_FALSE(installed);

    fs::remove(app_bin / "ffmpeg");
    // The name exists again but can't be run, so a check for existence alone would wrongly accept
    // it.
    fs::create_directories(app_bin / "ffmpeg");  // a directory is not an executable
    // PATH now offers only the world-writable file. The installer's error comes out as an empty
    // result, not as an error of the search.
    EXPECT_EQ(find_ffmpeg_path_internal(search(loose.string())), std::nullopt);
    EXPECT_TRUE(installed) << "nothing found: installation is tried";
}

// Builds a small archive and serves it over loopback, so installation runs from download to
// unpacking without an outside host.
class FfmpegInstall : public ::testing::Test {
protected:
    void SetUp() override {
        TAVELO_NEED_PROGRAMS("/usr/bin/ffmpeg");
        // A wrapper around the system's ffmpeg: the installed file answers like the real program
        // while the archive stays tiny.
        write_script(dir_.path() / "ffmpeg", "exec /usr/bin/ffmpeg \"$@\"");
        write_script(dir_.path() / "evil", "exit 0");
        // Only the first entry may be installed. The others are a path leading out of the folder,
        // a nested file and a link, none of which may leave anything behind.
        pipeline_test::make_zip(archive_,
                                {{"ffmpeg", dir_.path() / "ffmpeg"},
                                 {"../escape", dir_.path() / "evil"},
                                 {"sub/ffprobe", dir_.path() / "evil"}},
                                {{"ffprobe", "/etc/passwd"}});
        archive_bytes_ = pipeline_test::read_file(archive_);
        // Taken from the archive just built, so the pin fits whatever bytes make_zip() wrote.
        digest_ = *sha256_file(archive_);
    }
    FfmpegInstallConfig config(std::string digest) {
        return {server_.url("/ffmpeg.zip"), std::move(digest), bin_};
    }

    // The order of these members matters: archive_ and bin_ are made from dir_, so it comes first,
    // and server_ comes last so that it is destroyed before the strings its handler reads.
    TempDir dir_;
    fs::path archive_ = dir_.path() / "ffmpeg.zip";
    fs::path bin_ = dir_.path() / "app" / "bin";
    std::string archive_bytes_;
    std::string digest_;
    // While this is empty the handler sends the real archive; a test that wants other bytes sets
    // it before it starts the download.
    std::string served_;
    test::ScriptedHttpServer server_{
        [this](const test::ScriptedHttpServer::Request&, test::ScriptedHttpServer::Connection& connection) {
            connection.respond(200, served_.empty() ? archive_bytes_ : served_);
        }};
};

TEST_F(FfmpegInstall, PinnedArchiveIsInstalledAndUsed) {
    auto installed = install_ffmpeg(config(digest_), net::TransferSettings{});
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, bin_ / "ffmpeg");
    struct stat st {};
    // lstat does not follow links, so a link under this name would fail the regular-file check.
    ASSERT_EQ(::lstat(installed->c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The mask 07777 takes in the set-id and sticky bits along with the nine permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-id bits from the archive";
    EXPECT_FALSE(fs::exists(bin_ / "ffprobe")) << "links and nested entries are not taken";
    EXPECT_FALSE(fs::exists(bin_.parent_path() / "escape"));
    std::vector<std::string> left;
    for (auto& entry : fs::directory_iterator(bin_)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"ffmpeg"}) << "the temporary folder is gone";

    // The search with an empty PATH finds nothing, installs, and answers the installed file.
    FfmpegSearch search{"", bin_, [&] { return install_ffmpeg(config(digest_), net::TransferSettings{}); }};
    // The callback runs only when the search calls it, so removing the file now makes the next
    // line install it a second time.
    fs::remove(bin_ / "ffmpeg");
    EXPECT_EQ(find_ffmpeg_path_internal(search), bin_ / "ffmpeg");
    // Runs the installed file, which shows that it works and is not just present.
    EXPECT_TRUE(read_ffmpeg_version(bin_ / "ffmpeg"));
}

TEST_F(FfmpegInstall, TamperedOrUnpinnedArchiveIsRefused) {
    served_ = archive_bytes_;
    // Flips one bit in the middle: the length stays the same, so only the digest can tell the two
    // archives apart.
    served_[served_.size() / 2] ^= 0x01;
    auto tampered = install_ffmpeg(config(digest_), net::TransferSettings{});
    ASSERT_FALSE(tampered);
    EXPECT_EQ(tampered.error(), "the downloaded ffmpeg archive does not match its pinned digest");
    // is_empty() throws for a missing path, so the folder itself must exist even though the
    // installation failed.
    EXPECT_TRUE(fs::is_empty(bin_)) << "nothing unpacked, nothing left";

    // Counted after the tampered download, so any increase would come from the call without a
    // digest.
    const auto requests = server_.requests().size();
    auto unpinned = install_ffmpeg(config(""), net::TransferSettings{});
    ASSERT_FALSE(unpinned);
    EXPECT_EQ(server_.requests().size(), requests) << "without a digest nothing is downloaded";

    // The digest is the right one for the archive, so a missing pin is not what makes this call
    // fail.
    auto plain_http =
        install_ffmpeg({"http://example.com/ffmpeg.zip", digest_, bin_}, net::TransferSettings{});
    EXPECT_FALSE(plain_http);
}

}  // namespace
}  // namespace tavelo::meeting_files::ffmpeg
