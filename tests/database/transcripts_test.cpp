/*
 * Exercises transcript saving, reading and searching against a database that each test builds
 * afresh, plus the pure excerpt and prefilter functions behind the search. Most database tests
 * save a request first, then compare search hits, JSON or raw SQL results with exact values. The
 * larger search tests work out the right answer the slow way, by lower-casing text and query and
 * looking for a substring, and hold the real code to it. Byte escapes stand where a case depends
 * on exact UTF-8 lengths or on broken UTF-8.
 */
#include "database/query.h"
#include "database/repositories/meetings_repository.h"
#include "database/repositories/transcripts_repository.h"
#include "database/text_fold.h"
#include "db_fixture.h"

#include <random>

namespace tavelo::database {
namespace {

using testing::TestDatabase;

// Every segment gets the same id, "seg", yet the tests store many of them in one meeting, so the
// id passed in is not what makes a stored row distinct.
TranscriptSegment segment(std::string text, std::optional<double> start, std::string timestamp = "00:00") {
    return TranscriptSegment{"seg", std::move(text), std::move(timestamp), start, std::nullopt, std::nullopt};
}

// The window is counted in bytes of the original text: up to 100 before the match and 100 after
// it, with "..." on a side where text was left out. The match is found without regard to case, but
// the excerpt keeps the original letters.
TEST(MatchContext, WindowMarkersAndCharacterBoundaries) {
    const std::string a100(100, 'a');
    struct Case {
        std::string text, query, expected;
    };
    // With 99 more bytes after this prefix the match starts at byte 50 + 2 + 99 = 151. Going back
    // 100 bytes lands on byte 51, the second half of the letter, so the excerpt has to start at
    // byte 50.
    const std::string cyr_prefix = std::string(50, 'x') + "\xD0\xB6";  // 'ж' straddles bytes 50-51
    const Case cases[] = {
        // Match at byte 100: no leading marker; at byte 101: "..." and the excerpt starts at byte 1.
        {a100 + "word" + "tail", "word", a100 + "wordtail"},
        {"b" + a100 + "word", "word", "..." + a100 + "word"},
        // 150 bytes, a 5-byte query at byte 10: bytes 0..114 and a trailing marker.
        {std::string(10, 'c') + "QUERY" + std::string(135, 'd'), "query",
         std::string(10, 'c') + "QUERY" + std::string(100, 'd') + "..."},
        {"short text", "TEXT", "short text"},
        // A bound inside a two-byte letter never splits it.
        {cyr_prefix + std::string(99, 'y') + "\xD0\x9D\xD0\xB0\xD0\xB9\xD1\x82\xD0\xB8",
         "\xD0\xBD\xD0\xB0\xD0\xB9\xD1\x82\xD0\xB8",
         "..." + std::string("\xD0\xB6") + std::string(99, 'y') + "\xD0\x9D\xD0\xB0\xD0\xB9\xD1\x82\xD0\xB8"},
        // No occurrence: the first 200 characters, no markers.
        {std::string(150, 'e') + std::string(100, 'f'), "zzz", std::string(150, 'e') + std::string(50, 'f')},
        // Empty query: the first 100 bytes and a trailing marker.
        {std::string(120, 'g'), "", std::string(100, 'g') + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptsRepository::get_match_context(c.text, c.query), c.expected) << c.text;
    // Lower-casing that changes byte lengths (U+0130, U+1E9E) must not cut outside the text.
    std::string odd;
    // Each of these letters takes two bytes and lower-cases to three, so 160 bytes become 240. The
    // match for "END" is at byte 164 of the original but at 240 + 2 + 1 = 243 in the lower-cased
    // text, beyond the original's 167 bytes. An offset used without mapping it back would cut
    // outside the text.
    for (int i = 0; i < 80; ++i) odd += "\xC4\xB0";
    auto excerpt = TranscriptsRepository::get_match_context(odd + "\xE1\xBA\x9E end", "END");
    EXPECT_TRUE(excerpt.ends_with(" end")) << excerpt;
}

// The query is plain text: case is ignored in Cyrillic as well as Latin, and the SQL LIKE
// wildcards % and _ stand for themselves.
TEST(Search, LiteralCaseInsensitiveOverEveryScript) {
    TestDatabase t;
    SaveTranscriptRequest r{"Собеседование", {}, {}, {}, {}, {}, {}};
    r.segments = {segment("Встреча с Анной Петровой", 1.0, "10:00"),
                  segment("ПЕТРОВА сказала 50% готово", 2.0, "10:01"),
                  segment("under_score and 5% off", 3.0, "10:02"), segment("underXscore", 4.0, "10:03")};
    auto id = TranscriptsRepository::save_transcript(*t.db, r);
    ASSERT_TRUE(id) << id.error();

    auto search = [&](const std::string& q) {
        auto hits = TranscriptsRepository::search_transcripts(*t.db, q);
        EXPECT_TRUE(hits) << hits.error();
        std::vector<std::string> stamps;
        for (const auto& h : *hits) {
            // A hit carries the id of its meeting, not of the segment, so several hits can share
            // one id; the timestamps tell them apart here.
            EXPECT_EQ(h.id, *id);
            EXPECT_EQ(h.title, "Собеседование");
            stamps.push_back(h.timestamp);
        }
        return stamps;
    };
    EXPECT_EQ(search("петров"), (std::vector<std::string>{"10:00", "10:01"}));
    EXPECT_EQ(search("ПЕТРОВОЙ"), (std::vector<std::string>{"10:00"}));
    // Read as a wildcard, % would match all four segments; only two contain the character.
    EXPECT_EQ(search("%"), (std::vector<std::string>{"10:01", "10:02"}));
    // As a one-character wildcard, _ would also match the "rXs" in "underXscore" at 10:03.
    EXPECT_EQ(search("r_s"), (std::vector<std::string>{"10:02"}));
    EXPECT_EQ(search(" off"), (std::vector<std::string>{"10:02"}));
    EXPECT_TRUE(search("nothing like this").empty());

    // The whole segment fits in the window, so it comes back without markers and in its original
    // case, although the query is lower case.
    auto hits = TranscriptsRepository::search_transcripts(*t.db, "петров");
    EXPECT_EQ(hits->front().matchContext, "Встреча с Анной Петровой");
}

// The scan cuts each excerpt at the match it found; on a generated corpus it must return exactly what
// testing every segment with `get_match_context` returns: the same rows, in table order, same excerpts.
TEST(Search, SameHitsAsTestingEverySegmentAlone) {
    TestDatabase t;
    // Letters whose lower case changes byte length (İ, ẞ, the Kelvin sign, Ⱥ), a final-sigma context, mixed
    // scripts, bytes that are not UTF-8 (a lead without its continuation, a stray continuation), and long
    // segments so excerpts are cut on both sides and matches fall on both sides of 16-byte blocks.
    const std::vector<std::string> words = {"Команда",
                                            "команда",
                                            "КОМАНДА",
                                            "meeting",
                                            "MEETING",
                                            "\xC4\xB0stanbul",
                                            "stra\xE1\xBA\x9E"
                                            "e",
                                            "stra\xC3\x9F"
                                            "e",
                                            "\xCE\x9F\xCE\xA3",
                                            "\xCE\xBF\xCF\x82",
                                            "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",
                                            "caf\xC3\xA9",
                                            "CAF\xC3\x89",
                                            "\xFF\xFE",
                                            "x",
                                            "release-1.2",
                                            "\xE2\x80\x83",
                                            "\xE2\x84\xAA"
                                            "ey",
                                            "\xC8\xBA",
                                            "\xD0"
                                            "x",
                                            "\xBA\xD0\xBA",
                                            "опыт",
                                            "Опыт",
                                            "interview"};
    // A fixed seed and plain remainders of the generator's output give the same corpus on every
    // run and with every standard library, which the standard distributions would not promise.
    std::mt19937 rng(7);
    for (int m = 0; m < 6; ++m) {
        SaveTranscriptRequest r{"Встреча " + std::to_string(m), {}, {}, {}, {}, {}, {}};
        for (int i = 0; i < 120; ++i) {
            std::string text;
            // Every seventh segment has 1 to 90 words, the others 1 to 12. Over i = 0 to 119 that
            // makes 18 segments per meeting that can grow long enough to be cut on both sides, and
            // no segment is ever empty.
            const std::size_t count = 1 + rng() % (i % 7 == 0 ? 90 : 12);
            for (std::size_t w = 0; w < count; ++w) {
                if (!text.empty()) text += ' ';
                text += words[rng() % words.size()];
            }
            // The start times differ for all segments, so two that happen to draw the same words
            // still count as separate ones when saved.
            r.segments.push_back(segment(text, m * 1000.0 + i, "10:" + std::to_string(i)));
        }
        ASSERT_TRUE(TranscriptsRepository::save_transcript(*t.db, r));
    }

    struct Stored {
        std::string meeting, title, text, timestamp;
    };
    std::vector<Stored> stored;
    {
        // The scope ends the statement and this handle on the connection before the searches
        // begin.
        auto connection = t.pool().acquire();
        ASSERT_TRUE(connection);
        // Ordering by rowid gives table order, the order in which the search has to return its
        // hits.
        auto stmt = (*connection)
                        ->prepare_uncached(
                            "SELECT t.meeting_id, m.title, t.transcript, t.timestamp FROM "
                            "transcripts t JOIN meetings m ON m.id = t.meeting_id ORDER BY t.rowid");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(for_each_row(*stmt, [&](Row& row) {
            // The text is copied into owned strings because the rows are used long after the
            // statement is gone.
            stored.push_back({std::string(row.text_view(0)), std::string(row.text_view(1)),
                              std::string(row.text_view(2)), std::string(row.text_view(3))});
        }));
    }
    // Six meetings of 120 segments. A lost or merged row would shrink the expected and the actual
    // hits alike, so the comparison below could not notice it.
    ASSERT_EQ(stored.size(), 720u);

    LowerCaser lower;
    // The queries include ones that match only through a change of case, such as "key" against the
    // Kelvin sign, and ones that span two words. "STRASSE" finds nothing in this corpus, because
    // lower-casing keeps ß and does not turn it into "ss".
    for (const std::string query : {"команда",
                                    "КоМаНдА",
                                    "meeting",
                                    "i\xCC\x87stanbul",
                                    "\xC4\xB0STANBUL",
                                    "stra\xC3\x9F"
                                    "e",
                                    "STRASSE",
                                    "\xCF\x82",
                                    "\xCF\x83",
                                    "\xCE\xA3",
                                    "caf\xC3\xA9",
                                    "\xFF",
                                    "x x",
                                    "e-1.",
                                    "a",
                                    "опыт interview",
                                    "key",
                                    "\xE2\xB1\xA5",
                                    "x\xD0\xBA",
                                    "\xD0\xBA"}) {
        SCOPED_TRACE(query);
        std::vector<std::string> expected;
        std::string text_buffer, query_buffer;
        const std::string folded_query(lower.lower(query, query_buffer));
        for (const auto& s : stored) {
            // Both sides are lower-cased in full and compared byte by byte; this is the definition
            // of a match that the faster search has to reproduce.
            if (lower.lower(s.text, text_buffer).find(folded_query) == std::string_view::npos) continue;
            // The excerpt is built from the original text and the query as typed, since
            // get_match_context does its own case handling.
            expected.push_back(s.meeting + "|" + s.title + "|" + s.timestamp + "|" +
                               TranscriptsRepository::get_match_context(s.text, query));
        }
        auto hits = TranscriptsRepository::search_transcripts(*t.db, query);
        ASSERT_TRUE(hits) << hits.error();
        std::vector<std::string> got;
        for (const auto& h : *hits)
            got.push_back(h.id + "|" + h.title + "|" + h.timestamp + "|" + h.matchContext);
        // Comparing whole vectors checks order and repeated rows too, not just which segments were
        // found.
        EXPECT_EQ(got, expected);
    }
}

// A blank query runs no SQL: with the table gone it still answers an empty list.
TEST(Search, BlankQueryTouchesNothing) {
    TestDatabase t;
    t.exec("DROP TABLE transcripts");
    // The last entry is U+2003, an em space, so blank covers Unicode white space and not only
    // ASCII.
    for (const char* blank : {"", "   ", "\t\n", "\xE2\x80\x83"}) {
        auto hits = TranscriptsRepository::search_transcripts(*t.db, blank);
        ASSERT_TRUE(hits) << hits.error();
        EXPECT_TRUE(hits->empty());
    }
    // The counterpart: a query with a visible character does reach the missing table, which shows
    // that dropping it would have exposed any SQL run for the blank ones.
    auto hits = TranscriptsRepository::search_transcripts(*t.db, "x");
    ASSERT_FALSE(hits);
    EXPECT_NE(hits.error().find("no such table: transcripts"), std::string::npos);
}

// Saving again with a meeting id updates that meeting and adds only the segments it does not hold
// yet. The same words at another start time are a different segment.
TEST(SaveTranscript, RepeatedSaveStoresEachSegmentOnceAndAppendsNewOnes) {
    TestDatabase t;
    SaveTranscriptRequest r{"Interview",
                            {segment("one", 0.0), segment("two", 1.5), segment("no time", std::nullopt)},
                            std::string("/rec/a"),
                            {},
                            {},
                            {},
                            {}};
    auto id = TranscriptsRepository::save_transcript(*t.db, r);
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(id->size(), std::string("meeting-").size() + 36);
    auto created = t.scalar("SELECT created_at FROM meetings");

    r.meeting_id = *id;
    // A missing folder path replaces the stored one with NULL; it does not mean "leave it as it
    // was", as the check near the end shows.
    r.folder_path.reset();
    ASSERT_TRUE(TranscriptsRepository::save_transcript(*t.db, r));
    // The count stays at three only if the segment without a start time is recognised too. In SQL,
    // NULL = NULL is not true, so a plain comparison of start times would store it a second time.
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transcripts"), "3");

    r.segments.push_back(segment("three", 3.0));
    r.segments.push_back(segment("one", 9.0));  // same words later in the recording: a new segment
    ASSERT_TRUE(TranscriptsRepository::save_transcript(*t.db, r));
    EXPECT_EQ(t.scalar("SELECT group_concat(transcript, ',') FROM transcripts"), "one,two,no time,three,one");
    EXPECT_EQ(t.scalar("SELECT created_at FROM meetings"), created);
    EXPECT_EQ(t.scalar("SELECT ifnull(folder_path, 'NULL') FROM meetings"), "NULL");

    auto details = MeetingsRepository::get_meeting(*t.db, *id);
    ASSERT_TRUE(details) << details.error();
    auto json = details->to_json();
    ASSERT_EQ(json["transcripts"].size(), 5u);
    // A missing start time leaves the key out of the JSON altogether; it is not written as null.
    EXPECT_FALSE(json["transcripts"][2].contains("audio_start_time"));
    EXPECT_EQ(json["transcripts"][1]["audio_start_time"].dump(), "1.5");
}

// A save is all or nothing: the new title and the segments before the failing one have to
// disappear together with it.
TEST(SaveTranscript, FailureInTheMiddleStoresNothing) {
    TestDatabase t;
    SaveTranscriptRequest r{"Before", {segment("a", 1.0)}, {}, {}, {}, {}, {}};
    auto id = TranscriptsRepository::save_transcript(*t.db, r);
    ASSERT_TRUE(id);
    // RAISE(ABORT) undoes only the statement that fired the trigger and leaves an open transaction
    // open, so undoing the title change and the inserts of s1 and s2 is up to the save itself.
    t.exec(
        "CREATE TRIGGER third BEFORE INSERT ON transcripts WHEN NEW.transcript = 's3' "
        "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
    r.meeting_title = "After";
    r.meeting_id = *id;
    r.segments = {segment("s1", 1.0), segment("s2", 2.0), segment("s3", 3.0), segment("s4", 4.0),
                  segment("s5", 5.0)};
    auto saved = TranscriptsRepository::save_transcript(*t.db, r);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("disk trouble"), std::string::npos);
    EXPECT_EQ(t.scalar("SELECT title FROM meetings"), "Before");
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM transcripts"), "1");

    // An unknown id is refused and no meeting is created for it. The empty segment list matters:
    // with nothing to insert, no insert could fail, so the meeting has to be looked for in its own
    // right.
    r.meeting_id = "meeting-missing";
    for (auto segments :
         {std::vector<TranscriptSegment>{}, std::vector<TranscriptSegment>{segment("x", 1.0)}}) {
        r.segments = segments;
        auto missing = TranscriptsRepository::save_transcript(*t.db, r);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "Meeting not found");
    }
    EXPECT_EQ(t.scalar("SELECT COUNT(*) FROM meetings"), "1");
}

// The later segment is saved first, so returning the rows in insertion order would fail.
TEST(TranscriptTexts, OrderedByTimestampText) {
    TestDatabase t;
    SaveTranscriptRequest r{
        "M", {segment("late", 2.0, "10:05"), segment("early", 1.0, "10:01")}, {}, {}, {}, {}, {}};
    auto id = TranscriptsRepository::save_transcript(*t.db, r);
    auto texts = TranscriptsRepository::get_transcript_texts(*t.db, *id);
    ASSERT_TRUE(texts);
    EXPECT_EQ(*texts, (std::vector<std::string>{"early", "late"}));
}

}  // namespace
}  // namespace tavelo::database

namespace tavelo::database {
namespace {

// The prefilter may pass texts that do not match, but must never drop one that does, whatever the
// script (the Kelvin sign, the dotted capital I and the final sigma lower-case unusually).
TEST(Search, PrefilterNeverDropsAMatch) {
    const char* texts[] = {"KELVIN \u212A scale", "\u0130stanbul", "\u039F\u0394\u039F\u03A3 end",
                           "Straße STRASSE",      "Привет МИР",    "plain ascii"};
    const char* queries[] = {"k",      "kelvin k", "i\u0307s", "\u0307", "\u03BF\u03B4\u03BF\u03C2",
                             "\u03C3", "straße",   "мир",      "ascii",  "t м",
                             "ир",     "ale"};
    LowerCaser lower;
    for (const char* text : texts) {
        for (const char* query : queries) {
            std::string tb, qb;
            std::string folded_query(lower.lower(query, qb));
            // The full lower-cased search decides which pairs match. Pairs that do not are
            // skipped, because the filter is free to pass them.
            bool matches = lower.lower(text, tb).find(folded_query) != std::string_view::npos;
            if (!matches) continue;
            // Padding on both sides, so the match falls on each side of the filter's 16-byte blocks and
            // in the tail it checks byte by byte.
            const QueryPrefilter prefilter(folded_query);
            // Leading padding of 0 to 20 bytes puts the match at every offset within a 16-byte
            // block. With 0 to 17 bytes after it, that makes 21 × 18 = 378 texts for each matching
            // pair.
            for (std::size_t before = 0; before <= 20; ++before) {
                for (std::size_t after = 0; after <= 17; ++after) {
                    std::string padded = std::string(before, 'x') + text + std::string(after, 'y');
                    EXPECT_TRUE(prefilter.may_match(padded)) << padded << " / " << query;
                }
            }
        }
    }
    // Forty bytes are more than two 16-byte blocks, so the word sits well away from both ends of
    // the text.
    const std::string filler(40, 'z');
    // The loop above would be satisfied by a filter that passes everything; these rejections show
    // that it does filter. Here the first and last letters of the query fit and only the middle
    // one differs.
    EXPECT_FALSE(QueryPrefilter("мир").may_match("Привет мор"));
    // "мѸ" agrees with "ми" in the two bytes compared first, not in the one between them.
    EXPECT_FALSE(QueryPrefilter("мир").may_match(filler + "Привет \xD0\xBC\xD1\xB8р" + filler));
    EXPECT_TRUE(QueryPrefilter("мир").may_match(filler + "Привет Мир" + filler));
}

}  // namespace
}  // namespace tavelo::database
