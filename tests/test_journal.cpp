// SPDX-License-Identifier: GPL-2.0-or-later
// The routing journal as a file: its text read back as untrusted input,
// the file names it may take, and the directory it is willing to use.
#include "journal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(JournalText, NamesWithSpacesColonsAndControlsComeBackWhole)
{
    std::vector<Link> links = {{"src:out_1", "sink:in_1"},
                               {"Built-in Audio:playback_FL", "a:b:c d%e"},
                               {"tab\there", "new\nline"}};
    std::string text = journal_text("my meters", links);
    std::string name;
    std::vector<Link> back;
    ASSERT_TRUE(parse_journal(text, &name, &back)) << text;
    EXPECT_EQ(name, "my meters");
    ASSERT_EQ(back.size(), links.size());
    for (size_t k = 0; k < links.size(); k++) {
        EXPECT_EQ(back[k].from, links[k].from);
        EXPECT_EQ(back[k].to, links[k].to);
    }
    EXPECT_TRUE(parse_journal(journal_text("none", {}), &name, &back));
    EXPECT_TRUE(back.empty());
}

TEST(JournalText, AnythingElseIsRefusedWhole)
{
    const std::string head = "tellvane routing journal 1\nclient tv\n";
    const char *texts[] = {
        "",
        "tellvane routing journal 2\nclient tv\n",
        "tellvane routing journal 1\n",                        // no client
        "tellvane routing journal 1\nlink a:b c:d\nclient tv\n",  // a link before the client
        "tellvane routing journal 1\nclient tv\nclient tw\n",
        "tellvane routing journal 1\nclient tv\nlink a:b c:d",  // cut short
        "tellvane routing journal 1\nclient tv\nlink a:b\n",
        "tellvane routing journal 1\nclient tv\nlink a:b c:d e:f\n",
        "tellvane routing journal 1\nclient tv\nlink a:b  c:d\n",
        "tellvane routing journal 1\nclient tv\nlink a:%G0 c:d\n",
        "tellvane routing journal 1\nclient tv\nlink a:%2 c:d\n",
        "tellvane routing journal 1\nclient tv\nlink a:%00 c:d\n",
        "tellvane routing journal 1\nclient tv\nunlink a:b c:d\n",
        "tellvane routing journal 1\nclient tv\n\n",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        std::string name = "x";
        std::vector<Link> links = {{"a", "b"}};
        EXPECT_FALSE(parse_journal(text, &name, &links));
        EXPECT_TRUE(name.empty() && links.empty());
    }
    std::string name;
    std::vector<Link> links;
    EXPECT_FALSE(parse_journal(head + "link " + std::string(2000, 'a') + " c:d\n", &name, &links))
        << "a port name longer than any JACK allows";
    std::string huge = head;
    while (huge.size() <= (1 << 20))
        huge += "link a:b c:d\n";
    EXPECT_FALSE(parse_journal(huge, &name, &links)) << "larger than a journal can be";
}

TEST(JournalText, FileNamesStayInTheirDirectory)
{
    EXPECT_EQ(journal_file_name("tellvane-42"), "tellvane-42.routing");
    EXPECT_EQ(journal_file_name("../x"), "%2E%2E%2Fx.routing");
    EXPECT_EQ(journal_file_name("a b/c"), "a%20b%2Fc.routing");
    EXPECT_EQ(journal_file_name(".hidden"), "%2Ehidden.routing");
}

// A directory that someone else could write into, or a link to one, is
// not used: a journal found there could have been planted.
TEST(JournalDirectory, OnlyADirectoryOfOurOwn)
{
    char pattern[] = "/tmp/tvjournal-XXXXXX";
    std::string runtime = mkdtemp(pattern);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    std::string dir = runtime + "/tellvane";

    ASSERT_TRUE(write_journal("tv", {{"a:b", "c:d"}}));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir + "/tv.routing"));
    EXPECT_TRUE(journal_left_over("tv"));
    remove_journal("tv");
    EXPECT_FALSE(journal_left_over("tv"));
    EXPECT_TRUE(std::filesystem::is_empty(dir)) << "no temporary file left";

    chmod(dir.c_str(), 0777);
    EXPECT_FALSE(write_journal("tv", {}));
    std::filesystem::remove_all(dir);

    std::string elsewhere = runtime + "/elsewhere";
    std::filesystem::create_directory(elsewhere);
    chmod(elsewhere.c_str(), 0700);
    std::filesystem::create_directory_symlink(elsewhere, dir);
    EXPECT_FALSE(write_journal("tv", {}));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove(dir);

    if (geteuid() == 0) {
        std::filesystem::create_directory(dir);
        chmod(dir.c_str(), 0700);
        ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(write_journal("tv", {}));
        EXPECT_FALSE(journal_left_over("tv"));
    }
    std::filesystem::remove_all(runtime);
}

}  // namespace
