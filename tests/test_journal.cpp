// SPDX-License-Identifier: GPL-2.0-or-later
// The routing journal as a file: its text read back as untrusted input,
// the file names it may take (one server's, every client name JACK
// accepts), and the directory it is willing to use.
#include "journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// The server most cases here use. The flag is part of the identity: {"default", true} has the same
// name and is still another server, with its own files.
const JackServerId jackd = {"default", false};

// A round trip: what journal_text writes, parse_journal must read back unchanged. Spaces part the
// fields of a line and newlines part the lines, so names holding either, or the % that starts an
// escape, come back whole only if they are escaped on writing.
TEST(JournalText, NamesWithSpacesColonsAndControlsComeBackWhole)
{
    std::vector<Link> links = {{"src:out_1", "sink:in_1"},
                               {"Built-in Audio:playback_FL", "a:b:c d%e"},
                               {"tab\there", "new\nline"}};
    // Every name JACK accepts, the empty one too, for the client and the server.
    struct Case {
        JackServerId server;
        std::string client;
    } cases[] = {
        {jackd, "my meters"}, {{"", true}, ""}, {{"s b%", false}, "%"}, {{"x", true}, "\x1b]0;t\x07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.client);
        std::string text = journal_text({c.server, c.client, links});
        Journal back;
        std::string problem;
        // An assertion, because the comparisons below mean nothing unless the parse filled in
        // `back`.
        ASSERT_TRUE(parse_journal(text, &back, &problem)) << text << problem;
        EXPECT_EQ(back.client, c.client);
        EXPECT_EQ(back.server.name, c.server.name);
        EXPECT_EQ(back.server.pipewire, c.server.pipewire);
        EXPECT_FALSE(back.old_format);
        // Must hold before the loop, which indexes both lists by the same k.
        ASSERT_EQ(back.links.size(), links.size());
        for (size_t k = 0; k < links.size(); k++) {
            EXPECT_EQ(back.links[k].from, links[k].from);
            EXPECT_EQ(back.links[k].to, links[k].to);
        }
        EXPECT_EQ(text.substr(text.size() - 4), "end\n");
    }
    // One Journal takes both parses below, so the second has to replace the client "none" with
    // "tv".
    Journal back;
    std::string problem;
    EXPECT_TRUE(parse_journal(journal_text({jackd, "none", {}}), &back, &problem));
    EXPECT_TRUE(back.links.empty());
    // An earlier tellvane's journal reads, and says that it names no server.
    ASSERT_TRUE(parse_journal("tellvane routing journal 1\nclient tv\nlink a:b c:d\n", &back,
                              &problem));
    // The text has no server line, so old_format is how a caller learns that back.server was not
    // read from it.
    EXPECT_TRUE(back.old_format);
    EXPECT_EQ(back.client, "tv");
    EXPECT_EQ(back.links.size(), 1u);
}

TEST(JournalText, AnythingElseIsRefusedWhole)
{
    const std::string head = "tellvane routing journal 2\nserver jack default\nclient tv\n";
    // The problem is compared word for word, which also fixes which complaint wins: a zero byte is
    // reported as such, not as a bad line. Texts with a zero byte are built with an explicit
    // length, since a plain literal would end at that byte.
    struct Case {
        std::string text, problem;
    } cases[] = {
        {"", "it is cut short"},
        {"tellvane routing journal 3\nserver jack default\nclient tv\nend\n",
         "it is not a routing journal of tellvane's"},
        {"tellvane routing journal 2\nend\n", "line 2 is not one that tellvane writes"},
        {"tellvane routing journal 2\nserver jack default\nend\n", "line 3 is not one that tellvane writes"},
        {"tellvane routing journal 2\nclient tv\nend\n", "line 2 is not one that tellvane writes"},
        {"tellvane routing journal 2\nserver jack default\n", "it names no client"},
        {"tellvane routing journal 2\nserver jackd default\nclient tv\nend\n",
         "line 2 is not one that tellvane writes"},
        {"tellvane routing journal 2\nserver jack\nclient tv\nend\n",
         "line 2 is not one that tellvane writes"},
        {head + "link a:b c:d\nclient tw\nend\n", "line 5 is not one that tellvane writes"},
        {head + "server jack other\nend\n", "line 4 is not one that tellvane writes"},
        // Cut short: inside a line, or exactly at a line's end.
        {head + "link a:b c:d", "it is cut short"},
        {head + "link a:b c:d\n", "it has no end line: it is cut short"},
        {head, "it has no end line: it is cut short"},
        {head + "end\nlink a:b c:d\n", "line 5 is not one that tellvane writes"},
        {head + "end\nend\n", "line 5 is not one that tellvane writes"},
        {head + "end\n\n", "line 5 is not one that tellvane writes"},
        {head + "link a:b\nend\n", "line 4 is not one that tellvane writes"},
        {head + "link a:b c:d e:f\nend\n", "line 4 is not one that tellvane writes"},
        {head + "link a:b  c:d\nend\n", "line 4 is not one that tellvane writes"},
        {head + "link a:%G0 c:d\nend\n", "line 4 is not one that tellvane writes"},
        {head + "link a:%2 c:d\nend\n", "line 4 is not one that tellvane writes"},
        {head + "link a:%00 c:d\nend\n", "line 4 is not one that tellvane writes"},
        {head + "link % c:d\nend\n", "line 4 is not one that tellvane writes"},
        {head + "unlink a:b c:d\nend\n", "line 4 is not one that tellvane writes"},
        {head + "\nend\n", "line 4 is not one that tellvane writes"},
        {head + "end \n", "line 4 is not one that tellvane writes"},
        // A zero byte anywhere, even where the rest is whole.
        {head + std::string("link a:b\0x c:d\nend\n", 19), "it holds a zero byte, which no name can"},
        {std::string("tellvane routing journal 2\0\n", 28), "it holds a zero byte, which no name can"},
        {head + "end\n" + std::string(1, '\0'), "it holds a zero byte, which no name can"},
        // An earlier tellvane's format knows no server and no end line.
        {"tellvane routing journal 1\nserver jack default\nclient tv\n",
         "line 2 is not one that tellvane writes"},
        {"tellvane routing journal 1\nclient tv\nend\n", "line 3 is not one that tellvane writes"},
        {head + "link " + std::string(2000, 'a') + " c:d\nend\n",
         "line 4 is not one that tellvane writes"},  // longer than any port name JACK allows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Filled in beforehand, so the emptiness checked below shows that a refusal clears the
        // result. Links read before the bad line must not reach the caller either.
        Journal journal = {jackd, "x", {{"a", "b"}}};
        std::string problem;
        EXPECT_FALSE(parse_journal(c.text, &journal, &problem));
        EXPECT_EQ(problem, c.problem);
        EXPECT_TRUE(journal.client.empty() && journal.links.empty());
    }
    std::string huge = head;
    while (huge.size() <= (1 << 20))
        huge += "link a:b c:d\n";
    Journal journal;
    std::string problem;
    EXPECT_FALSE(parse_journal(huge + "end\n", &journal, &problem));
    EXPECT_EQ(problem, "it is larger than a journal can be");
}

// A name is the server's kind, its name and the client's, parted by dots. A slash inside a name
// becomes %2F, so the result stays a single path component. A dot becomes %2E; otherwise server
// "sa" with client "x.y" and server "sa.x" with client "y" would share one file.
TEST(JournalText, FileNamesStayInTheirDirectoryAndNameTheirServer)
{
    EXPECT_EQ(journal_file_name(jackd, "tellvane-42"), "jack.default.tellvane-42.routing");
    EXPECT_EQ(journal_file_name(jackd, "../x"), "jack.default.%2E%2E%2Fx.routing");
    EXPECT_EQ(journal_file_name(jackd, "a b/c"), "jack.default.a%20b%2Fc.routing");
    EXPECT_EQ(journal_file_name(jackd, ".hidden"), "jack.default.%2Ehidden.routing");
    // An empty name keeps its place between the dots, so it cannot be confused with a missing
    // part.
    EXPECT_EQ(journal_file_name(jackd, ""), "jack.default..routing");
    EXPECT_EQ(journal_file_name({"sa", false}, "tv"), "jack.sa.tv.routing");
    EXPECT_EQ(journal_file_name({"sa", true}, "tv"), "pipewire.sa.tv.routing");
    EXPECT_EQ(journal_file_name({"s.a/../b", false}, "tv"), "jack.s%2Ea%2F%2E%2E%2Fb.tv.routing");
    EXPECT_EQ(journal_file_name({"", false}, "tv"), "jack..tv.routing");
}

TEST(JournalText, AdviceTypesTheNameForAShell)
{
    EXPECT_EQ(shell_word("tv"), "'tv'");
    EXPECT_EQ(shell_word(""), "''");
    // Nothing can be escaped inside single quotes, so the word is closed, a quote is added with a
    // backslash, and the word is opened again.
    EXPECT_EQ(shell_word("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_word("caf\xc3\xa9 \\"), "'caf\xc3\xa9 \\'");
    // One control byte moves the whole word to the $'...' form. Backslash is special there, so the
    // quote and the backslash are written in hex too, as \x27 and \x5C.
    EXPECT_EQ(shell_word("a\x1b[2J'\\"), "$'a\\x1B[2J\\x27\\x5C'");
    // C3 starts a two-byte character and "(" cannot continue it, so that byte alone is written in
    // hex and "(" stays.
    EXPECT_EQ(shell_word("\xc3("), "$'\\xC3('");
}

// A directory that someone else could write into, or a link to one, is
// not used: a journal found there could have been planted.
TEST(JournalDirectory, OnlyADirectoryOfOurOwn)
{
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
    // X's.
    char pattern[] = "/tmp/tvjournal-XXXXXX";
    std::string runtime = mkdtemp(pattern);
    // Set before the first journal call, so that the journals land in this scratch directory.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string dir = runtime + "/tellvane";

    // Nothing has made `dir` yet: write_journal creates it, and the mode is checked below.
    ASSERT_TRUE(write_journal({jackd, "tv", {{"a:b", "c:d"}}}));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir + "/jack.default.tv.routing"));
    EXPECT_TRUE(journal_left_over(jackd, "tv"));
    EXPECT_FALSE(journal_left_over({"other", false}, "tv")) << "another server's";
    EXPECT_FALSE(journal_left_over({"default", true}, "tv")) << "PipeWire's";
    remove_journal(jackd, "tv");
    EXPECT_FALSE(journal_left_over(jackd, "tv"));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no temporary file left";

    // The owner is still right; the mode alone must cause the refusal.
    chmod(dir.c_str(), 0777);
    EXPECT_FALSE(write_journal({jackd, "tv", {}}));
    std::filesystem::remove_all(dir);

    std::string elsewhere = runtime + "/elsewhere";
    std::filesystem::create_directory(elsewhere);
    // Set explicitly, since the umask shapes the mode of a new directory. With owner and mode both
    // right, only the link is left to object to.
    chmod(elsewhere.c_str(), 0700);
    std::filesystem::create_directory_symlink(elsewhere, dir);
    EXPECT_FALSE(write_journal({jackd, "tv", {}}));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Removes the link itself, not the directory it points to, and frees the name for the next
    // case.
    std::filesystem::remove(dir);

    // Giving a directory away takes root's rights. Root could also write there whatever the mode,
    // so a refusal has to come from looking at the owner, not from a failed open.
    if (geteuid() == 0) {
        std::filesystem::create_directory(dir);
        chmod(dir.c_str(), 0700);
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(write_journal({jackd, "tv", {}}));
        EXPECT_FALSE(journal_left_over(jackd, "tv"));
    }
    std::filesystem::remove_all(runtime);
}

}  // namespace
