#include "tests/support/headless_session.h"
#include "tests/support/process_probe.h"
#include "tests/support/serve_client.h"
#include "tests/support/wide_json.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using tavelo::util::Json;

namespace tavelo::testing {
namespace {

Json reply_to(HeadlessSession& session, const std::string& line) {
    session.send_raw(line);
    for (;;) {
        auto message = session.next_message(std::chrono::seconds(120));
        if (!message) throw std::runtime_error("no reply");
        if (message->contains("id")) return *message;
    }
}

// Hostile lines are refused before any work, each with the caller's id where it can be read, and the
// process goes on answering.
TEST(HeadlessLimits, DeepLargeAndBrokenLinesGetARefusalWithTheirId) {
    AppFolders folders;
    HeadlessSession session(folders);
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string line;
        Json id;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"id":1,"cmd":"api_get_meetings","args":{"x":)" + deep + "}}", 1, "Request too deeply nested"},
        {R"({"id":"two","cmd":"api_get_meetings","args":{"x":")" + std::string(64u << 20, 'a') + "\"}}",
         "two", "Request too large"},
        {"{\"id\":3,\"cmd\":\"api_get_meetings\",\"args\":{\"x\":\"\xff\xfe\"}}", 3,
         "Malformed request: expected one JSON object per line"},
        {deep, nullptr, "Request too deeply nested"},
    };
    for (const auto& c : cases) {
        Json reply = reply_to(session, c.line);
        EXPECT_EQ(reply["id"], c.id);
        EXPECT_EQ(reply["err"], c.error);
    }
    // Nesting up to the bound reaches the command, which reads its arguments as usual.
    Json within = Json::array();
    for (int i = 0; i < 500; ++i) within = Json::array({within});
    EXPECT_EQ(session.call("write_frontend_log", {{"level", within}, {"message", "m"}})["err"],
              "invalid args `level` for command `write_frontend_log`: invalid type: sequence, expected a "
              "string");
    EXPECT_TRUE(session.call("api_get_meetings").contains("ok"));
    EXPECT_EQ(session.finish(), 0);
}

// Arguments with an object of a million keys are refused before they are parsed (reading it took minutes,
// and the reader served nothing else meanwhile).
const std::vector<std::string>& wide_arguments() {
    static const std::vector<std::string> args = {wide_json('{', 1'000'000),
                                                  wide_json('{', 3, wide_json('{', 200'001))};
    return args;
}

TEST(HeadlessLimits, AnObjectWithTooManyKeysIsTooLarge) {
    AppFolders folders;
    HeadlessSession session(folders);
    int id = 100;
    for (const auto& args : wide_arguments()) {
        Json reply = reply_to(session, R"({"id":)" + std::to_string(++id) +
                                           R"(,"cmd":"api_get_meetings","args":)" + args + "}");
        EXPECT_EQ(reply["id"], id);
        EXPECT_EQ(reply["err"], "Request too large") << args.substr(0, 60);
    }
    // Within the bound, many keys, and many elements, are read as any arguments are.
    for (const auto& args : {wide_json('{', 150'000), wide_json('{', 3, wide_json('[', 1'000'000))}) {
        Json within = reply_to(session, R"({"id":200,"cmd":"api_get_meetings","args":)" + args + "}");
        EXPECT_EQ(within["id"], 200);
        EXPECT_TRUE(within.contains("ok")) << within.dump().substr(0, 200);
    }
    EXPECT_TRUE(session.call("api_get_meetings").contains("ok"));
    EXPECT_EQ(session.finish(), 0);
}

// `count` samples at 16 kHz, each a few digits as a page writes them; steps of 1/64, so that the batch
// chunks echo them back as short.
std::string audio_arguments(std::size_t count) {
    std::string text = R"({"sampleRate":16000,"audioData":[)";
    text.reserve(text.size() + count * 10);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += ',';
        text += std::to_string(static_cast<double>(static_cast<int>(i * 7919 % 129) - 64) / 64);
    }
    return text + "]}";
}

// The audio commands take their samples as an array: up to the line bound it reaches the command, which
// reads every sample (the engines here have no model; the batch chunks echo every sample back).
TEST(HeadlessLimits, AudioCommandsTakeLongSampleArrays) {
    AppFolders folders;
    HeadlessSession session(folders);
    EXPECT_TRUE(session.call("whisper_init").contains("ok"));
    EXPECT_TRUE(session.call("parakeet_init").contains("ok"));
    int id = 300;
    for (const std::size_t count :
         {std::size_t{0}, std::size_t{1}, std::size_t{30 * 16'000}, std::size_t{5 * 60 * 16'000}}) {
        SCOPED_TRACE(count);
        const std::string args = audio_arguments(count);
        ASSERT_LT(args.size(), 64u << 20);
        auto call = [&](std::string_view command) {
            return reply_to(session, R"({"id":)" + std::to_string(++id) + R"(,"cmd":")" +
                                         std::string(command) + R"(","args":)" + args + "}");
        };
        EXPECT_EQ(call("whisper_transcribe_audio")["err"],
                  "Transcription failed: No model loaded. Please load a model first.");
        EXPECT_EQ(call("parakeet_transcribe_audio")["err"],
                  "Parakeet transcription failed: No Parakeet model loaded. Please load a model first.");
        Json chunks = call("prepare_audio_chunks");
        ASSERT_TRUE(chunks.contains("ok")) << chunks.dump().substr(0, 200);
        std::size_t taken = 0;
        for (const auto& chunk : chunks["ok"]) taken += chunk["data"].size();
        EXPECT_EQ(taken, count);
    }
    EXPECT_EQ(session.finish(), 0);
}

std::vector<std::filesystem::path> crash_folders(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("tavelo-crash-")) found.push_back(entry.path());
    return found;
}

// The logs hold meeting titles and paths: private, and a huge argument cannot make a huge line. The run's
// crash-dump folder goes with the run; one a killed run left long ago is swept, a fresh one is not.
TEST(HeadlessLimits, LogsArePrivateLinesCappedAndCrashFoldersCleared) {
    namespace fs = std::filesystem;
    AppFolders folders;
    const fs::path runtime = folders.root.path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path stale = runtime / "tavelo-crash-stale1";
    fs::create_directories(stale);
    {  // a socket nobody listens on any more
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = (stale / "temp-socket-0").string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    const fs::path starting = runtime / "tavelo-crash-fresh1";
    fs::create_directories(starting);

    HeadlessSession session(folders, {{"XDG_RUNTIME_DIR", runtime.string()}});
    EXPECT_TRUE(
        session.call("set_language_preference", {{"language", std::string(100000, 'a')}}).contains("ok"));
    EXPECT_EQ(session.finish(), 0);

    EXPECT_EQ(fs::status(folders.log_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    std::size_t longest = 0;
    bool cut = false;
    for (const auto& entry : fs::directory_iterator(folders.log_dir())) {
        EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            longest = std::max(longest, line.size());
            cut = cut || line.ends_with("[cut: 100032 bytes in all]");
        }
    }
    EXPECT_LT(longest, 17000u);
    EXPECT_TRUE(cut);

    // The crash-dump process clears its folder once the run has ended.
    std::vector<fs::path> left;
    for (int i = 0; i < 300; ++i) {  // a guard, not a speed check
        left = crash_folders(runtime);
        if (left.size() == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(left, std::vector<fs::path>{starting});
}

// A file read travels as bytes inside the core and reaches the caller as the array of numbers.
TEST(HeadlessLimits, AudioFileBytesArriveAsAnArrayOfNumbers) {
    AppFolders folders;
    const auto file = folders.videos() / "Tavelo" / "a.wav";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string("\x00\x01\xff", 3);
    HeadlessSession session(folders);
    EXPECT_EQ(session.call("read_audio_file", {{"filePath", file.string()}})["ok"], Json::array({0, 1, 255}));
    EXPECT_EQ(session.finish(), 0);
}

// True when `text` is "[n,n,…]" holding exactly the pattern's first `size` bytes.
bool holds_pattern(std::string_view text, std::size_t size) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    std::size_t i = 0, pos = 1;
    while (pos < text.size() - 1) {
        unsigned value = 0;
        std::size_t digits = 0;
        while (pos < text.size() - 1 && text[pos] != ',')
            value = value * 10 + unsigned(text[pos++] - '0'), ++digits;
        if (digits == 0 || value != pattern_byte(i)) return false;
        ++i;
        if (text[pos] == ',') ++pos;
    }
    return i == size;
}

// A 100 MB file travels to the caller while the core holds only a piece of it at a time. Before, the
// read held the bytes and the whole reply text at once: about 4.6 bytes a byte.
TEST(HeadlessLimits, ALargeAudioFileIsStreamedWithBoundedMemory) {
    constexpr std::size_t kFileBytes = 100u << 20;
    constexpr std::size_t kPeakGrowthBound = 64u << 20;  // the note's bound: a constant, not the file
    AppFolders folders;
    const auto file = write_pattern_file(folders.videos() / "Tavelo" / "big.wav", kFileBytes);
    HeadlessSession session(folders);
    ASSERT_EQ(session.call("get_transcription_status")["ok"]["chunks_in_queue"], 0);
    const std::size_t before = peak_rss_bytes(session.pid());
    ASSERT_GT(before, 0u);
    session.send_raw(
        Json{{"id", 7}, {"cmd", "read_audio_file"}, {"args", {{"filePath", file.string()}}}}.dump());
    auto line = session.next_line(std::chrono::seconds(300));
    ASSERT_TRUE(line);
    const std::string head = R"({"id":7,"ok":)";
    ASSERT_EQ(line->rfind(head, 0), 0u) << line->substr(0, 100);
    ASSERT_EQ(line->back(), '}');
    EXPECT_TRUE(holds_pattern(std::string_view(*line).substr(head.size(), line->size() - head.size() - 1),
                              kFileBytes));
    const std::size_t after = peak_rss_bytes(session.pid());
    EXPECT_LT(after - before, kPeakGrowthBound) << "peak before " << before << ", after " << after;
    std::printf("read_audio_file of %zu bytes: core peak RSS %zu -> %zu bytes\n", kFileBytes, before, after);
    EXPECT_EQ(session.finish(), 0);
}

// Slow clients, however they trickle, neither hold the server nor keep an authenticated call waiting;
// a client that leaves in the middle of a streamed file frees what served it.
TEST(ServeLimits, TricklingClientsDoNotStallCallsAndLeavingClientsFreeTheirReply) {
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 4096));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);  // the server inherits it
    AppFolders folders;
    const auto file = write_pattern_file(folders.videos() / "Tavelo" / "mid.wav", 20u << 20);
    AppProcess server(folders, "", {}, {"--serve=0"});
    auto endpoint = wait_serve_endpoint(server, std::chrono::seconds(60));
    ASSERT_TRUE(endpoint) << server.stderr_text();
    ASSERT_TRUE(
        http_call(*endpoint, "POST", "/ipc/get_transcription_status", "{}", std::chrono::seconds(60)));

    struct Case {
        const char* what;
        int connections;
        std::string first;    // sent on connecting
        std::string trickle;  // then sent every 200 ms
    };
    const std::vector<Case> cases = {
        {"a header line every 200 ms", 1000, "GET / HTTP/1.1\r\nHost: " + endpoint->host() + "\r\n",
         "X-Slow: 1\r\n"},
        {"half a header, then a byte at a time", 300, "GET / HTTP/1.1\r\nX-Half: ab", "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> slow;
        for (int i = 0; i < c.connections; ++i) {
            int fd = connect_loopback(endpoint->port);
            ASSERT_GE(fd, 0);
            send_all(fd, c.first);
            slow.push_back(fd);
        }
        std::atomic<bool> done{false};
        std::thread trickler([&] {
            for (int round = 0; round < 100 && !done; ++round) {  // at most 20 s
                for (int fd : slow) send_all(fd, c.trickle);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        for (int call = 0; call < 3; ++call) {
            auto reply =
                http_call(*endpoint, "POST", "/ipc/get_transcription_status", "{}", std::chrono::seconds(1));
            ASSERT_TRUE(reply) << "call " << call << " was not answered within 1 s";
            EXPECT_EQ(Json::parse(reply->body)["ok"]["is_processing"], false);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        done = true;
        trickler.join();
        for (int fd : slow) ::close(fd);
    }

    // A reader that leaves part-way through a streamed file: the file and the sockets that served it are
    // let go.
    const std::size_t sockets_at_rest = count_starting(open_fds(server.pid()), "socket:");
    int reader = connect_loopback(endpoint->port);
    const std::string body = Json{{"filePath", file.string()}}.dump();
    ASSERT_TRUE(
        send_all(reader, request_head(*endpoint, "POST", "/ipc/read_audio_file", body.size()) + body));
    char some[4096];
    ASSERT_GT(::recv(reader, some, sizeof some, 0), 0);
    ::close(reader);
    std::vector<std::string> fds;
    for (int i = 0; i < 300; ++i) {  // a guard, not a speed check
        fds = open_fds(server.pid());
        if (count_starting(fds, file.string()) == 0 && count_starting(fds, "socket:") <= sockets_at_rest)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(count_starting(fds, file.string()), 0u);
    EXPECT_LE(count_starting(fds, "socket:"), sockets_at_rest);
    EXPECT_TRUE(
        http_call(*endpoint, "POST", "/ipc/get_transcription_status", "{}", std::chrono::seconds(60)));
    EXPECT_TRUE(server.alive());
    server.terminate();
}

// A page goes out as the program stores it (Brotli) to a client that takes that, and plain to one that does
// not; a call's reply is sent as it is, whatever the client takes.
TEST(ServeBodies, APageGoesOutAsStoredToAClientThatTakesBrotliAndAReplyAsItIs) {
    AppFolders folders;
    AppProcess server(folders, "", {}, {"--serve=0"});
    auto endpoint = wait_serve_endpoint(server, std::chrono::seconds(60));
    ASSERT_TRUE(endpoint) << server.stderr_text();
    const std::string takes_brotli = "Accept-Encoding: gzip, deflate, br\r\n";

    auto plain = http_call(*endpoint, "GET", "/", "", std::chrono::seconds(60));
    auto stored = http_call(*endpoint, "GET", "/", "", std::chrono::seconds(60), takes_brotli);
    auto refused =
        http_call(*endpoint, "GET", "/", "", std::chrono::seconds(60), "Accept-Encoding: br;q=0\r\n");
    ASSERT_TRUE(plain && stored && refused);
    EXPECT_EQ(plain->status, 200);
    EXPECT_NE(plain->body.find("<html"), std::string::npos);
    EXPECT_EQ(plain->head.find("Content-Encoding"), std::string::npos) << plain->head;
    EXPECT_EQ(refused->body, plain->body);
    EXPECT_NE(stored->head.find("Content-Encoding: br\r\n"), std::string::npos) << stored->head;
    std::string unpacked(plain->body.size(), '\0');
    std::size_t unpacked_size = unpacked.size();
    ASSERT_EQ(
        BrotliDecoderDecompress(stored->body.size(), reinterpret_cast<const uint8_t*>(stored->body.data()),
                                &unpacked_size, reinterpret_cast<uint8_t*>(unpacked.data())),
        BROTLI_DECODER_RESULT_SUCCESS);
    unpacked.resize(unpacked_size);
    EXPECT_EQ(unpacked, plain->body);

    auto reply = http_call(*endpoint, "POST", "/ipc/get_transcription_status", "{}", std::chrono::seconds(60),
                           takes_brotli);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->head.find("Content-Encoding"), std::string::npos) << reply->head;
    EXPECT_EQ(Json::parse(reply->body)["ok"]["is_processing"], false);

    const auto file = write_pattern_file(folders.videos() / "Tavelo" / "short.wav", 64u << 10);
    auto bytes = http_call(*endpoint, "POST", "/ipc/read_audio_file",
                           Json{{"filePath", file.string()}}.dump(), std::chrono::seconds(60), takes_brotli);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->head.find("Content-Encoding"), std::string::npos) << bytes->head;
    EXPECT_NE(bytes->head.find("Transfer-Encoding: chunked"), std::string::npos) << bytes->head;
    server.terminate();
}

// 100 connections that send nothing and 80 event streams must not keep a call from being answered: the
// idle ones are closed after the (here shortened) idle time-out, and only the newest streams stay open.
TEST(ServeLimits, IdleAndStreamingConnectionsLeaveRoomForCalls) {
    AppFolders folders;
    AppProcess server(folders, "", {{"TAVELO_SERVE_IDLE_SECONDS", "1"}}, {"--serve=0"});
    auto endpoint = wait_serve_endpoint(server, std::chrono::seconds(60));
    ASSERT_TRUE(endpoint) << server.stderr_text();
    std::vector<int> idle, streams;
    for (int i = 0; i < 100; ++i) idle.push_back(connect_loopback(endpoint->port));
    for (int i = 0; i < 80; ++i) {
        int fd = connect_loopback(endpoint->port);
        ASSERT_TRUE(send_all(fd, request_head(*endpoint, "GET", "/events", 0, /*keep_open=*/true)));
        streams.push_back(fd);
    }
    for (int fd : idle) ASSERT_GE(fd, 0);

    auto reply =
        http_call(*endpoint, "POST", "/ipc/get_transcription_status", "{}", std::chrono::seconds(120));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(Json::parse(reply->body)["ok"]["is_processing"], false);

    for (int fd : idle) EXPECT_TRUE(wait_peer_closed(fd, std::chrono::seconds(30)));
    std::vector<bool> closed(streams.size(), false);
    std::size_t closed_count = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (closed_count < streams.size() - 16 && std::chrono::steady_clock::now() < deadline)
        for (std::size_t i = 0; i < streams.size(); ++i)
            if (!closed[i] && wait_peer_closed(streams[i], std::chrono::milliseconds(1)))
                closed[i] = true, ++closed_count;
    EXPECT_EQ(closed_count, streams.size() - 16);
    for (int fd : idle) ::close(fd);
    for (int fd : streams) ::close(fd);

    // Bodies too deep or too large are refused with their own texts.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto refused = http_call(*endpoint, "POST", "/ipc/api_get_meetings", deep, std::chrono::seconds(120));
    ASSERT_TRUE(refused);
    EXPECT_EQ(Json::parse(refused->body), Json({{"err", "Request too deeply nested"}}));
    auto large = http_call(*endpoint, "POST", "/ipc/api_get_meetings", std::string((64u << 20) + 1, ' '),
                           std::chrono::seconds(120));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->status, 413);
    EXPECT_EQ(Json::parse(large->body), Json({{"err", "Request too large"}}));
    for (const auto& args : wide_arguments()) {
        auto wide_reply =
            http_call(*endpoint, "POST", "/ipc/api_get_meetings", args, std::chrono::seconds(120));
        ASSERT_TRUE(wide_reply);
        EXPECT_EQ(Json::parse(wide_reply->body), Json({{"err", "Request too large"}})) << args.substr(0, 60);
    }
    EXPECT_TRUE(server.alive());
    server.terminate();
}

}  // namespace
}  // namespace tavelo::testing
