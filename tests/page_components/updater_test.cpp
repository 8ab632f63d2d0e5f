/*
 * Tests the updater from version parsing through signature checks and unpacking to the choice of
 * the program to restart into. Keys and signatures are made by the minisign command and archives
 * by libarchive, so the code under test meets input it didn't produce itself. The updater tests
 * publish a manifest and a signed package on a loopback server, then run check() and pass the
 * handle it returns to download_and_install(). They look at the result and at the updates folder,
 * where a failed update must leave nothing behind.
 */
#include "shell/updater/updater.h"
#include "shell/updater/minisign.h"
#include "shell/updater/semver.h"
#include "shell/updater/update_package.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wide_json.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

using tavelo::util::Json;

namespace tavelo::shell {
namespace {

using tavelo::testing::TempDir;
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so a command or reader that follows
// finds the whole file.
void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Runs a command line built from our own temp paths; the signatures come from Debian's minisign.
void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Collects bits in `value` and emits a character whenever six are ready; `bits` is the count of
// waiting bits minus six. For "M" (77), bits becomes 2 and 77 >> 2 = 19 gives 'T'. Two bits
// remain, the last step shifts them up to 16, which gives 'Q', and padding makes "TQ==".
std::string base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = -6;
    for (unsigned char c : bytes) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(kAlphabet[(value >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6) out.push_back(kAlphabet[((value << 8) >> (bits + 8)) & 0x3F]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

struct KeyPair {
    fs::path secret;
    // Base64 of the whole .pub file, comment line included, not just of its key line.
    std::string wrapped_public;  // as the deployment settings hold it
};

KeyPair make_key(const fs::path& dir, const std::string& name) {
    auto pub = dir / (name + ".pub");
    auto sec = dir / (name + ".key");
    // -W makes a key without a password, so that signing doesn't stop to ask for one; -f
    // overwrites existing files.
    run("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() + "' >/dev/null");
    return {sec, base64(read(pub))};
}

// The signature file's text for `file`.
std::string sign(const KeyPair& key, const fs::path& file, const std::string& extra = "") {
    // The signature file is named after the signed one, so signing the same file again replaces
    // it. The trusted comment 'tavelo test' is fixed because a test below edits it. `extra` passes
    // further options, such as -l for a legacy signature.
    auto sig = fs::path(file.string() + ".minisig");
    run("minisign -S -s '" + key.secret.string() + "' -m '" + file.string() + "' -x '" + sig.string() +
        "' -t 'tavelo test' " + extra + " >/dev/null");
    return read(sig);
}

// One archive member; the defaults describe an empty regular file with mode 0644. A non-empty
// `link` turns it into a link: symbolic when the type is AE_IFLNK, hard otherwise.
struct TarEntry {
    std::string name;
    unsigned type = AE_IFREG;
    std::string contents;
    int mode = 0644;
    std::string link;
};

// Writes the entries in the given order and without checking their names, so a test can build
// archives that must be refused. It returns void because a gtest ASSERT can't be used in a
// function that returns a value.
void write_tar(const fs::path& path, const std::vector<TarEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        // The tar header holds the size, so it has to be set before the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.contents.size()));
        if (!e.link.empty()) {
            if (e.type == AE_IFLNK)
                archive_entry_set_symlink(entry, e.link.c_str());
            else
                archive_entry_set_hardlink(entry, e.link.c_str());
        }
        archive_write_header(a, entry);
        if (!e.contents.empty()) archive_write_data(a, e.contents.data(), e.contents.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// A small script in place of the real program. Tests compare its text after unpacking.
const std::string kStub = "#!/bin/sh\necho started > \"$0.started\"\n";

// A package the program can start from: itself and its two application libraries.
std::vector<TarEntry> complete_package() {
    // The program needs its execute bits, the libraries don't. The literals are split after \x7f
    // because a hex escape takes in as many hex digits as follow, and the E of "ELF" is one.
    return {{"tavelo", AE_IFREG, kStub, 0755},
            {"libtavelo.so", AE_IFREG,
             "\x7f"
             "ELF window",
             0644},
            {"libtavelo-windowless.so", AE_IFREG,
             "\x7f"
             "ELF windowless",
             0644}};
}

// Works on its own copy of the list, so the caller's stays as it was. A name that isn't in the
// list is ignored.
template <class... Names>
std::vector<TarEntry> without(std::vector<TarEntry> entries, Names... names) {
    for (std::string name : {std::string(names)...})
        std::erase_if(entries, [&](const TarEntry& e) { return e.name == name; });
    return entries;
}

// Adds at the end without looking for an entry of the same name; to replace one, remove it with
// without() first.
std::vector<TarEntry> with(std::vector<TarEntry> entries, TarEntry extra) {
    entries.push_back(std::move(extra));
    return entries;
}

TEST(SemanticVersion, ParsesAndOrders) {
    struct Case {
        const char* lower;
        const char* higher;
    };
    // The pairs cover the ordering rules: parts compare as numbers (1.9.0 below 1.10.0), a
    // pre-release comes before its release, a numeric identifier before a word, and a longer
    // identifier list after its own prefix.
    for (auto [lower, higher] : std::vector<Case>{{"1.1.1", "1.1.2"},
                                                  {"1.1.1", "1.2.0"},
                                                  {"1.9.0", "1.10.0"},
                                                  {"1.1.1-beta", "1.1.1"},
                                                  {"1.1.1-alpha.2", "1.1.1-alpha.10"},
                                                  {"1.1.1-alpha.9", "1.1.1-alpha.beta"},
                                                  {"1.1.1-rc.1", "1.1.1-rc.1.1"}}) {
        auto a = parse_semantic_version(lower);
        auto b = parse_semantic_version(higher);
        ASSERT_TRUE(a && b) << lower << " " << higher;
        EXPECT_LT(*a, *b) << lower << " < " << higher;
    }
    // Build metadata takes no part in the comparison.
    EXPECT_EQ(*parse_semantic_version("1.1.1+build.7"), *parse_semantic_version("1.1.1"));
    // Near misses must be refused, not repaired. "../1.1.1" matters because a version also names a
    // folder under staged/.
    for (const char* bad : {"", "1.1", "1.1.1.1", "01.1.1", "v1.1.1", "1.1.1-", "1.1.1-01", "1.1.x", "1..1",
                            "1.1.1+", "../1.1.1"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

class MinisignTest : public ::testing::Test {
protected:
    TempDir dir;
    // make_key writes into dir, so dir has to be declared first. A test gets a new key pair of its
    // own.
    KeyPair key = make_key(dir.path(), "release");
    fs::path file = dir / "package.tar.gz";
};

TEST_F(MinisignTest, AcceptsOnlyTheSignedBytesUnderTheConfiguredKey) {
    write(file, std::string(200'000, 'x') + "payload");
    std::string signature = sign(key, file);
    auto parsed = parse_minisign_public_key(key.wrapped_public);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_TRUE(verify_minisign_signature(*parsed, file, signature));

    // A valid key that didn't make this signature.
    auto other = parse_minisign_public_key(make_key(dir.path(), "other").wrapped_public);
    EXPECT_FALSE(verify_minisign_signature(*other, file, signature));

    // The replacement has the same length and leaves the package untouched, so just the signature
    // over the trusted comment can reveal it.
    std::string changed_comment = signature;
    changed_comment.replace(changed_comment.find("tavelo test"), 11, "tavelo TEST");
    EXPECT_FALSE(verify_minisign_signature(*parsed, file, changed_comment));

    // Two swapped letters at the very end keep the size equal, so the check has to cover the file
    // to its last byte. The next write drops the ending instead.
    write(file, std::string(200'000, 'x') + "paylaod");
    EXPECT_FALSE(verify_minisign_signature(*parsed, file, signature));
    write(file, std::string(200'000, 'x'));
    EXPECT_FALSE(verify_minisign_signature(*parsed, file, signature));
}

TEST_F(MinisignTest, RefusesLegacySignaturesAndMalformedInput) {
    write(file, "payload");
    auto parsed = parse_minisign_public_key(key.wrapped_public);
    ASSERT_TRUE(parsed);
    // The option -l signs the file itself and not its hash. The key is right and the bytes are
    // unchanged, so the format alone must cause the refusal, and the message has to say so.
    auto legacy = verify_minisign_signature(*parsed, file, sign(key, file, "-l"));
    EXPECT_FALSE(legacy);
    EXPECT_NE(legacy.error().find("prehashed"), std::string::npos) << legacy.error();
    EXPECT_FALSE(verify_minisign_signature(*parsed, file, "untrusted comment: x\nRUQ=\n"));
    EXPECT_FALSE(parse_minisign_public_key(""));
    EXPECT_FALSE(parse_minisign_public_key("not base64!"));
    // The wrapping and the comment line are right, but the key line decodes to just five bytes.
    EXPECT_FALSE(parse_minisign_public_key(base64("untrusted comment: x\n" + base64("short") + "\n")));
}

TEST(UpdatePackage, RefusesEntriesOutsideTheFolderAndLinks) {
    struct Case {
        const char* what;
        TarEntry bad;
    };
    for (const auto& c : std::vector<Case>{
             {"parent", {"../escaped", AE_IFREG, "x"}},
             {"nested parent", {"dir/../../escaped", AE_IFREG, "x"}},
             {"absolute", {"/tmp/tavelo-escaped", AE_IFREG, "x"}},
             {"symlink", {"link", AE_IFLNK, "", 0777, "/etc/passwd"}},
             {"hard link", {"hard", AE_IFREG, "", 0644, "tavelo"}},
             {"device", {"fifo", AE_IFIFO}},
         }) {
        TempDir dir;
        // The offending entry follows a good one, so the refusal has to hold even after unpacking
        // has begun.
        write_tar(dir / "p.tar.gz", {{"tavelo", AE_IFREG, kStub, 0755}, c.bad});
        fs::create_directory(dir / "out");
        EXPECT_FALSE(unpack_update_package(dir / "p.tar.gz", dir / "out")) << c.what;
        // Both parent cases would land here, one level above the out folder.
        EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.what;
    }
}

TEST(UpdatePackage, UnpacksFilesAndFoldersWithoutSetIdOrSharedWrite) {
    TempDir dir;
    // The leading "./" must not matter: the file is expected at out/tavelo. Mode 04777 adds
    // set-user-id and write access for everyone.
    write_tar(dir / "p.tar.gz", {{"./tavelo", AE_IFREG, kStub, 04777},
                                 {"lib", AE_IFDIR, "", 0755},
                                 {"lib/data.bin", AE_IFREG, "bytes", 0644}});
    fs::create_directory(dir / "out");
    ASSERT_TRUE(unpack_update_package(dir / "p.tar.gz", dir / "out"));
    EXPECT_EQ(read(dir.path() / "out" / "tavelo"), kStub);
    EXPECT_EQ(read(dir.path() / "out" / "lib" / "data.bin"), "bytes");
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "out" / "tavelo").c_str(), &info), 0);
    // 07022 covers the set-user-id, set-group-id and sticky bits and write access for group and
    // others. The owner's execute bit, checked next, must survive or the program couldn't start.
    EXPECT_EQ(info.st_mode & 07022, 0u);
    EXPECT_NE(info.st_mode & 0100, 0u);

    // The first 40 bytes make an archive that breaks off early; it must be reported as a failure,
    // not as a short package.
    write(dir / "cut.tar.gz", read(dir / "p.tar.gz").substr(0, 40));
    fs::create_directory(dir / "cut");
    EXPECT_FALSE(unpack_update_package(dir / "cut.tar.gz", dir / "cut"));
}

// A loopback update server: the manifest and the package, both replaceable by the test.
class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
        : server([this](const test::ScriptedHttpServer::Request& request,
                        test::ScriptedHttpServer::Connection& c) {
              // Tests replace the manifest and package while the server is up, so both sides take
              // this lock.
              std::lock_guard lock(mutex);
              if (request.target == "/tavelo-releases/latest.json") return c.respond(200, manifest);
              if (request.target == "/tavelo-1.1.2.tar.gz") return c.respond(200, package);
              c.respond(404, "");
          }) {}

    // Publishes `version` with a package built from `entries`, signed by `signer`; `served` alters the
    // package bytes after signing.
    void publish(
        const std::string& version, const KeyPair& signer,
        const std::function<std::string(std::string)>& served = [](std::string b) { return b; },
        const std::vector<TarEntry>& entries = complete_package()) {
        auto path = dir / "published.tar.gz";
        write_tar(path, entries);
        // Signs the archive as written, before `served` changes anything, so a change shows up as
        // a mismatch between package and signature.
        std::string signature = sign(signer, path);
        std::lock_guard lock(mutex);
        package = served(read(path));
        // The package address stays the same whatever `version` says, because the server knows
        // just that one path. The signature goes in as base64 of the whole signature file.
        manifest = Json{{"version", version},
                        {"notes", "Fixes"},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"url", server.url("/tavelo-1.1.2.tar.gz")},
                        {"signature", base64(signature)}}
                       .dump();
    }

    // Acts as version 1.1.1 and trusts this fixture's key. Updaters made within one test share the
    // folder, so a later one sees what an earlier one staged.
    Updater updater(const std::string& endpoint) {
        return Updater({endpoint, key.wrapped_public, "1.1.1", dir.path() / "data" / "updates"});
    }

    fs::path staged(const std::string& version) {
        return dir.path() / "data" / "updates" / "staged" / version;
    }

    // Only staged/ may stay: no downloads, no half-unpacked folders.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code, a missing updates folder gives an empty list and no exception.
        for (const auto& e : fs::directory_iterator(dir.path() / "data" / "updates", ec))
            if (e.path().filename() != "staged") names.push_back(e.path().filename().string());
        return names;
    }

    TempDir dir;
    KeyPair key = make_key(dir.path(), "release");
    std::mutex mutex;
    std::string manifest;
    std::string package;
    // Kept last: members are destroyed in reverse order, so the server goes before the mutex and
    // strings that its callback uses.
    test::ScriptedHttpServer server;
};

TEST_F(UpdaterTest, StagesAVerifiedNewerPackageAndRestartsIntoIt) {
    publish("1.1.2", key);
    auto u = updater(server.url("/tavelo-releases/latest.json"));
    // Nothing has been staged yet, so there is no program to restart into.
    EXPECT_FALSE(u.newest_staged_program());
    auto found = u.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    // The page sees other names than the manifest uses: pub_date becomes date, notes becomes body,
    // and rid carries the handle that download_and_install() takes.
    EXPECT_EQ(Updater::to_json(**found), (Json{{"rid", (*found)->handle},
                                               {"version", "1.1.2"},
                                               {"date", "2026-12-01T10:00:00Z"},
                                               {"body", "Fixes"}}));
    auto installed = u.download_and_install((*found)->handle);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read(staged("1.1.2") / "tavelo"), kStub);
    EXPECT_EQ(read(staged("1.1.2") / "libtavelo-windowless.so"),
              "\x7f"
              "ELF windowless");
    EXPECT_EQ(u.newest_staged_program(), staged("1.1.2") / "tavelo");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // A handle that check() didn't give out is refused.
    EXPECT_FALSE(u.download_and_install((*found)->handle + 1));
}

TEST_F(UpdaterTest, BadPackagesAreDeletedAndNothingIsStaged) {
    KeyPair stranger = make_key(dir.path(), "stranger");
    const auto same = [](std::string b) { return b; };
    struct Case {
        const char* what;
        const KeyPair* signer;
        std::function<std::string(std::string)> served;
        std::vector<TarEntry> entries = complete_package();
    };
    // The first three packages don't match their signature. The rest are signed with the right
    // key, so they have to be refused for their contents.
    for (const auto& c : std::vector<Case>{
             {"signed by another key", &stranger, same},
             {"truncated", &key, [](std::string b) { return b.substr(0, b.size() / 2); }},
             {"one byte changed", &key, [](std::string b) { return b.back() ^= 1, b; }},
             // Signed by us, yet not a program that can start.
             {"no windowed library", &key, same, without(complete_package(), "libtavelo.so")},
             {"no windowless library", &key, same, without(complete_package(), "libtavelo-windowless.so")},
             {"the program alone", &key, same,
              without(complete_package(), "libtavelo.so", "libtavelo-windowless.so")},
             {"no program", &key, same, without(complete_package(), "tavelo")},
             {"a program that cannot run", &key, same,
              with(without(complete_package(), "tavelo"), {"tavelo", AE_IFREG, kStub, 0644})},
             {"an empty library", &key, same,
              with(without(complete_package(), "libtavelo.so"), {"libtavelo.so", AE_IFREG, "", 0644})},
             {"a library that is a folder", &key, same,
              with(without(complete_package(), "libtavelo.so"), {"libtavelo.so", AE_IFDIR, "", 0755})},
             {"a library that is a link", &key, same,
              with(without(complete_package(), "libtavelo.so"),
                   {"libtavelo.so", AE_IFLNK, "", 0777, "libtavelo-windowless.so"})},
             {"an extra file outside its folder", &key, same,
              with(complete_package(), {"../escaped", AE_IFREG, "x"})},
         }) {
        publish("1.1.2", *c.signer, c.served, c.entries);
        auto u = updater(server.url("/tavelo-releases/latest.json"));
        auto found = u.check();
        // The manifest is sound in these cases, so check() still offers the update; the refusal
        // must come from the install step.
        ASSERT_TRUE(found && found->has_value()) << c.what;
        EXPECT_FALSE(u.download_and_install((*found)->handle)) << c.what;
        EXPECT_FALSE(fs::exists(staged("1.1.2"))) << c.what;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << c.what;
        EXPECT_FALSE(u.newest_staged_program()) << c.what;
        EXPECT_FALSE(fs::exists(dir.path() / "data" / "updates" / "escaped")) << c.what;
    }
}

TEST_F(UpdaterTest, APackageOffAnOutsideHostOverPlainHttpIsNotFetched) {
    publish("1.1.2", key);
    {
        std::lock_guard lock(mutex);
        auto json = Json::parse(manifest);
        // The signature still fits the package, so the address alone is the reason to refuse. As
        // the next steps show, check() accepts the manifest and the install step fails.
        json["url"] = "http://example.com/tavelo-1.1.2.tar.gz";
        manifest = json.dump();
    }
    auto u = updater(server.url("/tavelo-releases/latest.json"));
    auto found = u.check();
    ASSERT_TRUE(found && found->has_value());
    auto installed = u.download_and_install((*found)->handle);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("https"), std::string::npos) << installed.error();
    EXPECT_FALSE(fs::exists(staged("1.1.2")));
}

TEST_F(UpdaterTest, NoUpdateForTheSameOrALowerVersionAndErrorsForBadManifests) {
    // The running version, a lower one, and a pre-release of 1.1.1, which ranks below it. Having
    // nothing newer is a success without a value, not an error.
    for (const char* version : {"1.1.1", "1.0.9", "1.1.1-rc.1"}) {
        publish(version, key);
        auto found = updater(server.url("/tavelo-releases/latest.json")).check();
        ASSERT_TRUE(found) << version << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
    // Text that isn't JSON, a manifest without address and signature, and one whose version can't
    // be parsed.
    for (const char* body :
         {"not json", R"({"version":"1.2.0"})", R"({"version":"latest","url":"x","signature":"y"})"}) {
        {
            std::lock_guard lock(mutex);
            manifest = body;
        }
        EXPECT_FALSE(updater(server.url("/tavelo-releases/latest.json")).check()) << body;
    }
    EXPECT_FALSE(updater(server.url("/missing.json")).check());

    // A manifest of 70,000 more keys, near its 1 MiB cap, is read in time linear in its size.
    publish("1.1.2", key);
    {
        std::lock_guard lock(mutex);
        // The added keys must not hide the real ones: the update is still found.
        manifest = tavelo::testing::with_many_keys(manifest, 70'000);
    }
    auto wide = updater(server.url("/tavelo-releases/latest.json")).check();
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_TRUE(wide->has_value());
}

TEST_F(UpdaterTest, AnEmptyEndpointMeansUpdatesAreOff) {
    // Success without a value, unlike the unreachable endpoint below, which is an error.
    auto found = updater("").check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value());
}

TEST_F(UpdaterTest, AnUnreachableEndpointIsAnError) {
    // A port that was just free: nothing listens there.
    std::string endpoint;
    {
        // Exists just to obtain an address; leaving the block shuts it down.
        test::ScriptedHttpServer gone([](const auto&, auto& c) { c.respond(200, ""); });
        endpoint = gone.url("/tavelo-releases/latest.json");
    }
    auto found = updater(endpoint).check();
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().find("Could not fetch the update manifest"), std::string::npos) << found.error();
}

TEST_F(UpdaterTest, RestartPicksTheNewestStagedVersionAboveTheRunningOne) {
    // Puts files straight into staged/, without a download or signature, because just the choice
    // among the folders is tested here.
    auto stage_files = [&](const std::string& version, std::vector<std::string> names) {
        fs::create_directories(staged(version));
        for (const auto& name : names)
            write(staged(version) / name, name == "tavelo" ? kStub
                                                           : "\x7f"
                                                             "ELF");
        // A file made through a stream has no execute bit, and a program without one would not
        // count as able to start.
        if (fs::exists(staged(version) / "tavelo"))
            fs::permissions(staged(version) / "tavelo", fs::perms::owner_all);
    };
    // These folders are complete, so the version decides. 1.0.0 and 1.1.1 are not above the
    // running 1.1.1, and "not-a-version" has no rank. Of the rest, 2.0.0-rc.1 beats 1.10.0, which
    // itself is above 1.2.0.
    for (const char* version : {"1.0.0", "1.1.1", "1.2.0", "1.10.0", "2.0.0-rc.1", "not-a-version"})
        stage_files(version, {"tavelo", "libtavelo.so", "libtavelo-windowless.so"});
    // The newer ones cannot start (no program, a library missing): they are skipped.
    stage_files("3.0.0", {});
    stage_files("3.1.0", {"tavelo", "libtavelo.so"});
    // The endpoint is empty because choosing a staged program needs no server.
    EXPECT_EQ(updater("").newest_staged_program(), staged("2.0.0-rc.1") / "tavelo");
}

}  // namespace
}  // namespace tavelo::shell
