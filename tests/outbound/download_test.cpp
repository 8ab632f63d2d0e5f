/*
 * Drives the retrying file download against a scripted loopback server and checks the file left on
 * disk, the requests made and the exact error texts. A test hands ScriptedHttpServer a callback
 * that plays one fault or a sequence of them, then calls the fixture's fetch(), which passes the
 * folder, limits and progress recorder to download_file_with_retry. In the table-driven tests a
 * counter numbers the requests, so a script can fail the first and answer the next properly. The
 * source bytes are pseudo-random, so a resume at a wrong offset shows up as a content difference.
 */
#include "net/download.h"

#include "support/scripted_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

using tavelo::util::Result;

namespace tavelo::net {
namespace {

namespace fs = std::filesystem;
using test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;
using Connection = ScriptedHttpServer::Connection;
using namespace std::chrono_literals;

// The fixed seed gives the same bytes on each run, so a failure can be repeated.
std::string make_source(std::size_t size) {
    std::mt19937 rng(1234);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    return data;
}

// 307200 bytes, which puts kHalf at 153600. kHalf reads kSource during start-up, so it has to stay
// below it.
const std::string kSource = make_source(300 * 1024);
const std::size_t kHalf = kSource.size() / 2;

// The offset the client resumes from, or 0 without a usable Range header. For "bytes=153600-" the
// text after the six-character prefix is "153600-", and stoull stops at the dash, giving 153600.
std::uint64_t range_start(const Request& request) {
    std::string range = request.header("range");
    if (range.rfind("bytes=", 0) != 0) return 0;
    return std::stoull(range.substr(6));
}

// A well-behaved server: 206 for a range, 200 otherwise.
void serve_properly(const Request& request, Connection& conn) {
    std::uint64_t start = range_start(request);
    if (start == 0) return conn.respond(200, kSource);
    // The last position in Content-Range is inclusive, hence the minus one: a start of 153600
    // gives "bytes 153600-307199/307200".
    conn.respond(206, std::string_view(kSource).substr(start),
                 {"Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(kSource.size() - 1) +
                  "/" + std::to_string(kSource.size())});
}

// Announces the whole file, sends part of it, then hangs up.
void drop_after(Connection& conn, std::size_t bytes) {
    // The length promises 307200 bytes whatever `bytes` is, so the client can tell a cut transfer
    // from a finished one.
    conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSource.size()) + "\r\n\r\n");
    conn.send(std::string_view(kSource).substr(0, bytes));
}

// Binary mode and rdbuf() keep the bytes as they are, zero bytes included.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives a test its own folder and short waits, and records the progress reports that fetch()
// receives.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart; remove_all clears what a crashed
        // run with the same id may have left.
        dir_ = fs::temp_directory_path() / ("tavelo-download-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        config_.chunk_timeout = 300ms;
        config_.base_backoff = 5ms;
        // Ten seconds is longer than these transfers should take, so reports are triggered by the
        // byte threshold and not by time.
        config_.progress_interval = 10s;
        config_.progress_bytes = 64 * 1024;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Appends to reports_ without clearing it, so a test that fetches more than once and looks at
    // the reports must clear them itself. The default `cancelled` lets the download run to its
    // end.
    Result<std::uint64_t> fetch(
        const std::string& url, const DownloadCancelled& cancelled = [] { return false; }) {
        return download_file_with_retry(
            download_http_client(), url, destination(), config_,
            [this](std::uint64_t done, std::uint64_t total) { reports_.emplace_back(done, total); },
            cancelled);
    }
    fs::path destination() const { return dir_ / "model.bin"; }

    fs::path dir_;
    DownloadConfig config_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports_;
};

// Each scripted fault must still end with a byte-identical file.
TEST_F(DownloadTest, RecoversFromScriptedFaults) {
    struct Case {
        const char* name;
        // `index` is the zero-based number of the request within its case.
        std::function<void(int index, const Request&, Connection&)> script;
        std::vector<std::string> expected_ranges;  // Range header of each request ("" = none)
        // Long enough that a server which answers is never taken for a stalled one on a busy machine;
        // the stall case waits less than its server sleeps.
        std::chrono::milliseconds chunk_timeout = 10s;
    };
    // "bytes=153600-", the header expected after a first attempt that delivered half the file.
    const std::string half = "bytes=" + std::to_string(kHalf) + "-";
    const std::string whole = std::to_string(kSource.size());
    std::vector<Case> cases = {
        {"dropped connection mid-body",
         [](int i, const Request& r, Connection& c) { i == 0 ? drop_after(c, kHalf) : serve_properly(r, c); },
         {"", half}},
        {"503 first",
         [](int i, const Request& r, Connection& c) {
             // The second request is expected without a Range header: the body of the 503 must not
             // count as downloaded bytes.
             i == 0 ? c.respond(503, "busy") : serve_properly(r, c);
         },
         {"", ""}},
        {"200 answers a range request: start again",
         [](int i, const Request&, Connection& c) {
             // The server ignores the range and sends the whole file. Appending it to the half on
             // disk would give 460800 bytes, so the client has to write from byte 0 again.
             i == 0 ? drop_after(c, kHalf) : c.respond(200, kSource);
         },
         {"", half}},
        {"stall mid-body",
         [](int i, const Request& r, Connection& c) {
             if (i > 0) return serve_properly(r, c);
             drop_after(c, kHalf);
             // Holds the connection open for 900 ms against this case's 300 ms chunk timeout, so
             // the timeout ends the attempt before the hang-up can.
             c.sleep(900ms);
         },
         {"", half},
         300ms},
        {"range that starts elsewhere: start again from byte 0",
         [whole](int i, const Request& r, Connection& c) {
             if (i == 0) return drop_after(c, kHalf);
             // Asked for byte 153600, the server answers 206 from byte 0. The third request is
             // expected without a range, which shows that the half on disk was given up.
             if (i == 1)
                 return c.respond(
                     206, kSource,
                     {"Content-Range: bytes 0-" + std::to_string(kSource.size() - 1) + "/" + whole});
             serve_properly(r, c);
         },
         {"", half, ""}},
        {"clean body short of the announced total: resume",
         [whole](int i, const Request& r, Connection& c) {
             if (i > 0) return serve_properly(r, c);
             // The response itself is complete; just the total of 307200 in Content-Range reveals
             // that half is missing.
             c.respond(206, std::string_view(kSource).substr(0, kHalf),
                       {"Content-Range: bytes 0-" + std::to_string(kHalf - 1) + "/" + whole});
         },
         {"", half}},
        {"416 when the sizes agree: complete",
         [whole](int i, const Request&, Connection& c) {
             // The client already holds 307200 bytes and asks for "bytes=307200-", which lies past
             // the end. The total in the 416 equals what it holds, so the download counts as
             // complete.
             if (i == 1) return c.respond(416, "", {"Content-Range: bytes */" + whole});
             // Chunked, all bytes, then a hang-up before the last chunk: curl sees a broken body.
             c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             char size[32];
             // Chunk sizes are sent in hexadecimal: 307200 becomes "4b000".
             std::snprintf(size, sizeof size, "%zx\r\n", kSource.size());
             c.send(size);
             c.send(kSource);
         },
         {"", "bytes=" + whole + "-"}},
        {"416 when the sizes differ: start again",
         [whole](int i, const Request& r, Connection& c) {
             if (i == 0) return drop_after(c, kHalf);
             // A total of 307207 matches neither the half on disk nor the length announced first,
             // so the partial file can't be continued.
             if (i == 1)
                 return c.respond(416, "", {"Content-Range: bytes */" + std::to_string(kSource.size() + 7)});
             serve_properly(r, c);
         },
         {"", half, ""}},
        {"endless body is cut at the expected size",
         [whole](int i, const Request& r, Connection& c) {
             if (i == 0) return drop_after(c, kHalf);
             c.send("HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked\r\nContent-Range: bytes " +
                    std::to_string(range_start(r)) + "-" + std::to_string(kSource.size() - 1) + "/" + whole +
                    "\r\n\r\n");
             // The first chunk holds the missing half and 65536 surplus bytes, so the expected end
             // falls inside a chunk and the client has to cut there.
             std::string rest = kSource.substr(range_start(r)) + std::string(64 * 1024, 'X');
             char size[32];
             std::snprintf(size, sizeof size, "%zx\r\n", rest.size());
             // The limit keeps the script finite if the client reads on; a failed send means the
             // client has hung up.
             for (int n = 0; n < 200; ++n) {
                 if (!c.send(std::string(size) + rest + "\r\n")) return;
                 rest.assign(64 * 1024, 'X');
                 // Later chunks are shorter than the first, so the size line is rebuilt: 65536
                 // becomes "10000".
                 std::snprintf(size, sizeof size, "%zx\r\n", rest.size());
             }
         },
         {"", half}},
    };

    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        config_.chunk_timeout = test_case.chunk_timeout;
        // Declared before the server, so it outlives the server whose callback increments it.
        std::atomic<int> index{0};
        ScriptedHttpServer server([&](const Request& r, Connection& c) { test_case.script(index++, r, c); });
        reports_.clear();
        auto result = fetch(server.url("/model.bin"));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, kSource.size());
        // Comparing inside EXPECT_TRUE keeps 300 KB of binary out of a failure message.
        EXPECT_TRUE(read_file(destination()) == kSource);
        std::vector<std::string> ranges;
        for (const auto& r : server.requests()) ranges.push_back(r.header("range"));
        EXPECT_EQ(ranges, test_case.expected_ranges);
        // The cases share one destination, and the first request of the next is expected to carry
        // no range.
        fs::remove(destination());
    }
}

TEST_F(DownloadTest, FailsWithThePartsTexts) {
    struct Case {
        const char* name;
        std::function<void(int, const Request&, Connection&)> script;
        std::string error;
        // Counts the first attempt too: three retries of a 503 make four requests.
        std::size_t requests;
    };
    std::vector<Case> cases = {
        {"404 at once", [](int, const Request&, Connection& c) { c.respond(404, "no"); },
         "Download failed with HTTP 404 Not Found", 1},
        {"501 is not retried", [](int, const Request&, Connection& c) { c.respond(501, "no"); },
         "Download failed with HTTP 501 Not Implemented", 1},
        {"503 four times", [](int, const Request&, Connection& c) { c.respond(503, "busy"); },
         "Download failed with HTTP 503 Service Unavailable after 3 consecutive retries", 4},
        {"416 on the first request", [](int, const Request&, Connection& c) { c.respond(416, ""); },
         "Download failed with HTTP 416 Range Not Satisfiable", 1},
        // Progress between failures resets the run, so only the total limit ends it: 11 retries, 1000 bytes
        // each.
        {"failures spread between chunks",
         [](int, const Request& r, Connection& c) {
             // The eleven requests start at 0, 1000 and so on up to 10000, and each reply breaks
             // off after 1000 bytes, which gives the 11000 in the error. The 206 carries no
             // Content-Range, and the client is expected to accept it.
             std::uint64_t start = range_start(r);
             c.send("HTTP/1.1 " + std::string(start ? "206 Partial Content" : "200 OK") +
                    "\r\nContent-Length: " + std::to_string(kSource.size() - start) + "\r\n\r\n");
             c.send(std::string_view(kSource).substr(start, 1000));
         },
         "Download failed: exceeded 10 total retries at byte 11000 (0.01 MB)", 11},
    };
    for (const Case& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        std::atomic<int> index{0};
        ScriptedHttpServer server([&](const Request& r, Connection& c) { test_case.script(index++, r, c); });
        auto result = fetch(server.url("/model.bin"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), test_case.error);
        EXPECT_EQ(server.requests().size(), test_case.requests);
        // A failed download may leave a partial file or none; remove() doesn't treat a missing
        // file as an error.
        fs::remove(destination());
    }
}

TEST_F(DownloadTest, ConnectionFailuresGiveUpAfterThreeRetries) {
    std::uint16_t port;
    {
        // Lives just long enough to learn a free port. Once the block ends nothing should listen
        // there, so connecting is refused.
        ScriptedHttpServer closed([](const Request&, Connection&) {});
        port = closed.port();
    }
    auto result = fetch("http://127.0.0.1:" + std::to_string(port) + "/model.bin");
    ASSERT_FALSE(result);
    // The text after the colon is libcurl's own message for a failed connection.
    EXPECT_EQ(result.error(), "Download failed after 3 consecutive retries: Couldn't connect to server");
    EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(DownloadTest, CancelMidBodyKeepsWhatWasWritten) {
    ScriptedHttpServer server([](const Request&, Connection& c) {
        drop_after(c, kHalf);
        // Keeps the connection open after the first half, so the cancel and not a hang-up should
        // end the transfer.
        c.sleep(600ms);
    });
    std::atomic<bool> cancel{false};
    // With the fixture's 64 KiB threshold the last report could come at 131072 bytes, short of
    // kHalf at 153600, and the cancel flag would not be set.
    config_.progress_bytes = 1;
    auto result = download_file_with_retry(
        download_http_client(), server.url("/model.bin"), destination(), config_,
        [&](std::uint64_t done, std::uint64_t) {
            if (done >= kHalf) cancel = true;
        },
        [&] { return cancel.load(); });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Download cancelled by user");
    EXPECT_TRUE(read_file(destination()) == kSource.substr(0, kHalf));
    // A single request shows that a cancel is not retried like a dropped connection.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadTest, ReportsProgressAtTheTotalAndAtTheEnd) {
    ScriptedHttpServer server(serve_properly);
    // A threshold of 1 TiB is out of reach for this file, which leaves the reports that don't
    // depend on it.
    config_.progress_bytes = 1ull << 40;
    auto result = fetch(server.url("/model.bin"));
    ASSERT_TRUE(result) << result.error();
    ASSERT_FALSE(reports_.empty());
    // Reaching the total is due at once; the final report repeats it.
    ASSERT_EQ(reports_.size(), 2u);
    const std::pair<std::uint64_t, std::uint64_t> whole{kSource.size(), kSource.size()};
    EXPECT_EQ(reports_.back(), whole);
}

TEST_F(DownloadTest, RedirectsAreFollowedOnlyToAllowedUrls) {
    ScriptedHttpServer target(serve_properly);
    // The first server just points to a second loopback server, so the file can arrive only if the
    // redirect is followed.
    ScriptedHttpServer hop(
        [&](const Request&, Connection& c) { c.respond(302, "", {"Location: " + target.url("/real.bin")}); });
    auto followed = fetch(hop.url("/model.bin"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_TRUE(read_file(destination()) == kSource);

    ScriptedHttpServer outside([](const Request&, Connection& c) {
        c.respond(302, "", {"Location: http://example.com/model.bin"});
    });
    auto refused = fetch(outside.url("/model.bin"));
    ASSERT_FALSE(refused);
    // rfind with position 0 tests for a prefix, which leaves the rest of the message free to vary.
    EXPECT_EQ(refused.error().rfind("Download failed: redirect refused", 0), 0u) << refused.error();
}

// Same scheme as the loopback URLs used above, but with a host outside this machine.
TEST_F(DownloadTest, RefusesPlainHttpToOtherHosts) {
    auto result = fetch("http://example.com/model.bin");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("Download failed: plain http is allowed only for loopback hosts", 0), 0u)
        << result.error();
}

}  // namespace
}  // namespace tavelo::net
