#include "tests/support/app_process.h"
#include "tests/support/needed_programs.h"
#include "tests/support/process_probe.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using tavelo::util::Json;

namespace tavelo::testing {
namespace {
namespace fs = std::filesystem;

// Reads files through the window as a page does, one case at a time: the test creates `go-<case>.wav`
// when the page may call, and `changed-<case>.wav` once it has changed the file the call opened. The page
// receives a byte reply as its bridge does (the address in the reply, fetched once, as the array of
// numbers) and reports the length and an FNV-1a hash of the array. Then it leaves the page in the middle
// of a read (once the test has seen the file open), and on the next load closes the window in the middle
// of another.
constexpr const char* kPageScript = R"JS(
(async () => {
  const kDir = __DIR__;
  const post = (cmd, args) => window.webkit.messageHandlers.tavelo.postMessage(JSON.stringify({ cmd, args }));
  const log = (message) => post('write_frontend_log', { level: 'info', message: 'byte-probe ' + message });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const errorText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));
  const path = (name) => kDir + '/' + name + '.wav';
  const until = async (name) => {
    for (;;) {
      try { return await post('read_audio_file', { filePath: path(name) }); } catch (e) { await sleep(50); }
    }
  };
  // As the bridge does: piece by piece until the reply's size. `stall` keeps the page busy for a second
  // after the first piece, as a page that falls behind is.
  const receive = async (reply, stall) => {
    const bytes = new Uint8Array(reply.size);
    let received = 0;
    do {
      const response = await fetch(reply.byteReply, { cache: 'no-store' });
      if (!response.ok) throw new Error('HTTP ' + response.status);
      if (stall && received === 0) for (const until = Date.now() + 1000; Date.now() < until;);
      const piece = new Uint8Array(await response.arrayBuffer());
      if (piece.length === 0 || received + piece.length > reply.size) throw new Error('not its size');
      bytes.set(piece, received);
      received += piece.length;
    } while (received < reply.size);
    const numbers = new Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) numbers[i] = bytes[i];
    return numbers;
  };
  const hash = (bytes) => {
    let h = 0x811c9dc5;
    for (const b of bytes) h = Math.imul(h ^ b, 0x01000193) >>> 0;
    return h;
  };
  const refused = async (address) => {
    try { await receive({ byteReply: address, size: 1 }); return 'served'; } catch (e) { return 'refused'; }
  };

  if (sessionStorage.getItem('left')) {
    await until('go-close');
    const reply = await post('read_audio_file', { filePath: path('big') });
    await (await fetch(reply.byteReply)).body.getReader().read();
    await log('closing');
    await post('__test_close_window', {});
    return;
  }
  for (const name of ['big', 'grows', 'shrinks']) {
    await log('ready ' + name);
    await until('go-' + name);
    const reply = await post('read_audio_file', { filePath: path(name) });
    await log('opened ' + name);
    await until('changed-' + name);
    let result;
    try {
      const bytes = await receive(reply, name === 'big');
      result = bytes.length + ' ' + hash(bytes);
    } catch (e) {
      result = 'failed: ' + errorText(e);
    }
    await log('result ' + name + ' ' + result);
    if (name === 'big') {
      const forged = reply.byteReply.replace(/[0-9a-f]{8}$/, '00000000');
      await log('reuse ' + (await refused(reply.byteReply)) + ' forged ' + (await refused(forged)));
    }
  }
  const reading = await post('read_audio_file', { filePath: path('big') });
  await post('read_audio_file', { filePath: path('big') });  // never fetched
  await (await fetch(reading.byteReply)).body.getReader().read();
  sessionStorage.setItem('left', '1');
  await log('leaving');
  await until('go-leave');
  location.reload();
})();
)JS";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

bool have_display_peers() { return std::getenv("TAVELO_PEERS_ENV") && std::getenv("DISPLAY"); }

std::uint32_t fnv1a(const std::string& bytes) {
    std::uint32_t h = 0x811c9dc5;
    for (unsigned char b : bytes) h = (h ^ b) * 0x01000193;
    return h;
}

std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(pattern_byte(i));
    return bytes;
}

void touch(const fs::path& file) { std::ofstream(file).put('\0'); }

// A 100 MB file reaches the page whole while the core holds only a piece of it at a time, also while the
// page falls behind (WebKit queues what it has read for a busy page: before the pieces, the whole file);
// a file that grows during the read arrives as it was when opened, one that shrinks fails with a text; a
// reply serves once and only under its own token; leaving or closing the page in the middle of a read
// frees the file. Before, the window built the whole reply text: about 20 bytes of the core's memory a byte.
TEST(WebkitWindow, ByteRepliesStreamToThePageWithBoundedMemory) {
    if (!have_display_peers()) TAVELO_SKIP_OR_FAIL_ON_CI() << "needs the test peers (Xvfb, session bus)";
    constexpr std::size_t kBigBytes = 100u << 20;
    constexpr std::size_t kSmallBytes = 1u << 20;
    // The note's bound: a constant, not the file. AddressSanitizer keeps up to 256 MB of freed memory in
    // quarantine, a constant too.
    constexpr std::size_t kPeakGrowthBound = (64u << 20) + (kUnderAddressSanitizer ? 256u << 20 : 0);
    constexpr auto kGuard = std::chrono::seconds(300);  // a guard, not a speed check
    AppFolders folders;
    const fs::path dir = folders.videos() / "Tavelo";
    const fs::path big = write_pattern_file(dir / "big.wav", kBigBytes);
    write_pattern_file(dir / "grows.wav", kSmallBytes);
    write_pattern_file(dir / "shrinks.wav", kSmallBytes);
    std::string script = kPageScript;
    script.replace(script.find("__DIR__"), 7, Json(dir.string()).dump());
    AppProcess desktop(folders, script);

    struct Case {
        std::string name;
        std::function<void()> change;
        std::string result;
    };
    const std::vector<Case> cases = {
        {"big", [] {}, std::to_string(kBigBytes) + " " + std::to_string(fnv1a(pattern(kBigBytes)))},
        {"grows", [&] { std::ofstream(dir / "grows.wav", std::ios::app) << std::string(kSmallBytes, 'x'); },
         std::to_string(kSmallBytes) + " " + std::to_string(fnv1a(pattern(kSmallBytes)))},
        // The page learns only that the load failed; the core's log says why.
        {"shrinks", [&] { fs::resize_file(dir / "shrinks.wav", 1000); }, "failed: Load failed"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(desktop.wait_log("byte-probe ready " + c.name, kGuard)) << desktop.stderr_text();
        std::size_t resident = 0;
        if (c.name == "big") {
            ASSERT_TRUE(reset_peak_rss(desktop.pid()));
            resident = rss_bytes(desktop.pid());
        }
        touch(dir / ("go-" + c.name + ".wav"));
        ASSERT_TRUE(desktop.wait_log("byte-probe opened " + c.name, kGuard));
        c.change();
        touch(dir / ("changed-" + c.name + ".wav"));
        auto result = desktop.wait_log("byte-probe result " + c.name + " ", kGuard);
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.result) << c.name;
        if (c.name == "big") {
            const std::size_t peak = peak_rss_bytes(desktop.pid());
            EXPECT_LT(peak - resident, kPeakGrowthBound) << "resident " << resident << ", peak " << peak;
            std::printf("read_audio_file of %zu bytes in the window: core resident %zu, peak %zu bytes\n",
                        kBigBytes, resident, peak);
        }
    }
    EXPECT_EQ(desktop.wait_log("byte-probe reuse ", kGuard), "refused forged refused");
    EXPECT_NE(
        desktop.log_text().find(
            "A byte reply ended early: Failed to read audio file: the file became shorter while it was read"),
        std::string::npos);

    // The page left with one reply in the middle of its read and one never fetched: both files closed.
    ASSERT_TRUE(desktop.wait_log("byte-probe leaving", kGuard));
    std::size_t still_open = count_starting(open_fds(desktop.pid()), big.string());
    EXPECT_GE(still_open, 1u);
    touch(dir / "go-leave.wav");
    for (int i = 0; i < 600; ++i) {  // a guard, not a speed check
        still_open = count_starting(open_fds(desktop.pid()), big.string());
        if (still_open == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(still_open, 0u);

    // Closing the window in the middle of a read ends the program as any close does.
    touch(dir / "go-close.wav");
    ASSERT_TRUE(desktop.wait_log("byte-probe closing", kGuard));
    EXPECT_EQ(desktop.wait_exit(std::chrono::seconds(60)), 0);
    EXPECT_FALSE(has_sanitizer_report(desktop.stderr_text())) << desktop.stderr_text();
}

}  // namespace
}  // namespace tavelo::testing
