// SPDX-License-Identifier: GPL-2.0-or-later
// The routing journal. It lives in $XDG_RUNTIME_DIR/tellvane, or in
// /tmp/tellvane-$UID where there is no runtime directory; the directory is
// the user's own (mode 0700, not a link), and a journal is read only from
// there, as untrusted text: bounded in size, every line checked. It is
// written to a temporary name and renamed, so that it is whole or absent.
// A journal names its server in its file name and in its text, and ends
// with an end line: a journal cut short, or with a byte that no name can
// hold, is refused whole. Main thread only.
#include "journal.h"

#include "common.h"
#include "session.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

static const char journal_header[] = "tellvane routing journal 2";
// An earlier tellvane's journals: no server line, no end line.
static const char old_journal_header[] = "tellvane routing journal 1";
static const char journal_suffix[] = ".routing";
constexpr size_t JOURNAL_MAX_BYTES = 1 << 20;
constexpr size_t PORT_NAME_MAX_BYTES = 1024;
// How long --restore waits for the graph to show the links it asked for:
// once for the whole journal, not once per link.
constexpr int RESTORE_WAIT_MS = 2000;

// The journal directory, created if missing; empty (after a message) when
// it is not safe to use.
static std::string journal_dir()
{
    std::string dir;
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        dir = std::string(runtime) + "/tellvane";
    } else {
        dir = "/tmp/tellvane-" + std::to_string(getuid());
    }
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        fprintf(stderr, "Cannot make the journal directory '%s': %s\n", printable(dir).c_str(),
                strerror(errno));
        return "";
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022)) {
        fprintf(stderr,
                "Refusing the journal directory '%s': it must be a directory of your own that "
                "no one else can write to, not a link\n",
                printable(dir).c_str());
        return "";
    }
    return dir;
}

JackServerId this_jack_server()
{
    JackServerId server;
    const char *name = getenv("JACK_DEFAULT_SERVER");
    if (name)
        server.name = name;
    const char *version = jack_get_version_string();
    Dl_info library;
    server.pipewire = (version && strstr(version, "PipeWire")) ||
                      (dladdr((void *)jack_client_open, &library) && library.dli_fname &&
                       strstr(library.dli_fname, "/pipewire"));
    return server;
}

static const char *server_kind(const JackServerId &server)
{
    return server.pipewire ? "pipewire" : "jack";
}

// A name in a file name: letters, digits, '-' and '_' as they are, every
// other byte as %XX, so that no name leaves the directory or takes a dot.
static std::string file_word(const std::string &text)
{
    std::string word;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            word += (char)c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            word += hex;
        }
    }
    return word;
}

std::string journal_file_name(const JackServerId &server, const std::string &client)
{
    return std::string(server_kind(server)) + "." + file_word(server.name) + "." +
           file_word(client) + journal_suffix;
}

// An earlier tellvane's file name: the client's name alone.
static std::string old_journal_file_name(const std::string &client)
{
    return file_word(client) + journal_suffix;
}

// Port names may hold spaces (PipeWire's do); every space, control
// character and '%' is written as %XX so that a field is one word. The
// empty text, which no %XX form can be, is a lone '%'.
static std::string escape(const std::string &text)
{
    if (text.empty())
        return "%";
    std::string out;
    for (unsigned char c : text) {
        if (c <= ' ' || c == '%' || c == 0x7f) {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The text of one word; false for a word that escape() cannot have made,
// and for a port name (`may_be_empty` false) that is empty or longer than
// JACK allows.
static bool unescape(const std::string &word, std::string *text, bool may_be_empty)
{
    text->clear();
    if (word == "%")
        return may_be_empty;
    for (size_t k = 0; k < word.size(); k++) {
        if (word[k] != '%') {
            *text += word[k];
            continue;
        }
        if (k + 2 >= word.size())
            return false;
        int high = hex_digit(word[k + 1]), low = hex_digit(word[k + 2]);
        if (high < 0 || low < 0)
            return false;
        char c = (char)(high * 16 + low);
        if (c == 0)
            return false;
        *text += c;
        k += 2;
    }
    return may_be_empty || (!text->empty() && text->size() <= PORT_NAME_MAX_BYTES);
}

std::string journal_text(const Journal &journal)
{
    std::string text = std::string(journal_header) + "\nserver " + server_kind(journal.server) +
                       " " + escape(journal.server.name) + "\nclient " + escape(journal.client) +
                       "\n";
    for (const Link &link : journal.links)
        text += "link " + escape(link.from) + " " + escape(link.to) + "\n";
    return text + "end\n";
}

// Splits a line into words at single spaces; false on any empty word.
static bool split_words(const std::string &line, std::vector<std::string> *words)
{
    words->clear();
    size_t start = 0;
    for (;;) {
        size_t end = line.find(' ', start);
        std::string word = line.substr(start, end == std::string::npos ? end : end - start);
        if (word.empty())
            return false;
        words->push_back(word);
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool parse_journal(const std::string &text, Journal *journal, std::string *problem)
{
    *journal = Journal();
    problem->clear();
    if (text.size() > JOURNAL_MAX_BYTES)
        *problem = "it is larger than a journal can be";
    else if (text.find('\0') != std::string::npos)
        *problem = "it holds a zero byte, which no name can";
    else if (text.empty() || text.back() != '\n')
        *problem = "it is cut short";
    if (!problem->empty())
        return false;
    std::vector<std::string> words;
    size_t start = 0;
    int line_number = 0;
    bool server_seen = false, client_seen = false, ended = false;
    while (problem->empty() && start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        line_number++;
        bool valid = true;
        if (line_number == 1) {
            journal->old_format = line == old_journal_header;
            valid = line == journal_header || journal->old_format;
            // An earlier tellvane's journal knows no server.
            server_seen = journal->old_format;
        } else if (ended || !split_words(line, &words)) {
            valid = false;
        } else if (words[0] == "server" && words.size() == 3 && !server_seen) {
            server_seen = true;
            journal->server.pipewire = words[1] == "pipewire";
            valid = (words[1] == "jack" || words[1] == "pipewire") &&
                    unescape(words[2], &journal->server.name, true);
        } else if (words[0] == "client" && words.size() == 2 && server_seen && !client_seen) {
            client_seen = true;
            valid = unescape(words[1], &journal->client, true);
        } else if (words[0] == "link" && words.size() == 3 && client_seen) {
            Link link;
            valid = unescape(words[1], &link.from, false) && unescape(words[2], &link.to, false);
            journal->links.push_back(link);
        } else if (words[0] == "end" && words.size() == 1 && client_seen && !journal->old_format) {
            ended = true;
        } else {
            valid = false;
        }
        if (!valid)
            *problem = line_number == 1 ? "it is not a routing journal of tellvane's"
                                        : "line " + std::to_string(line_number) +
                                              " is not one that tellvane writes";
    }
    if (problem->empty() && !client_seen)
        *problem = "it names no client";
    else if (problem->empty() && !ended && !journal->old_format)
        *problem = "it has no end line: it is cut short";
    if (!problem->empty()) {
        *journal = Journal();
        return false;
    }
    return true;
}

std::string shell_word(const std::string &text)
{
    bool plain = true;
    for (const unsigned char *p = (const unsigned char *)text.c_str(); *p && plain;) {
        int length = utf8_length(p);
        plain = length > 0 && *p >= 0x20 && *p != 0x7f && !(*p == 0xc2 && p[1] < 0xa0);
        p += length ? length : 1;
    }
    std::string word = plain ? "'" : "$'";
    for (unsigned char c : text) {
        if (plain && c == '\'') {
            word += "'\\''";
        } else if (!plain && (c < 0x20 || c >= 0x7f || c == '\'' || c == '\\')) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            word += hex;
        } else {
            word += (char)c;
        }
    }
    return word + "'";
}

static bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool journal_left_over(const JackServerId &server, const std::string &client)
{
    std::string dir = journal_dir();
    if (dir.empty())
        return false;
    std::string path = dir + "/" + journal_file_name(server, client);
    if (!exists(path)) {
        // An earlier tellvane's journal of this name may be this server's.
        path = dir + "/" + old_journal_file_name(client);
        if (!exists(path))
            return false;
    }
    std::string name = printable(client), word = shell_word(client);
    fprintf(stderr,
            "The routing of an earlier run named '%s' was never put back: its journal is %s\n"
            "Put it back with: tellvane --restore %s\n"
            "or, when it can never be put back (its ports are gone for good), drop it with: "
            "tellvane --restore --forget %s\n",
            name.c_str(), printable(path).c_str(), word.c_str(), word.c_str());
    return true;
}

static bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

bool write_journal(const Journal &journal)
{
    std::string dir = journal_dir();
    if (dir.empty())
        return false;
    std::string path = dir + "/" + journal_file_name(journal.server, journal.client);
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write_all(fd, journal_text(journal)) && fsync(fd) == 0;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        fprintf(stderr, "Cannot write the routing journal '%s': %s\n", printable(path).c_str(),
                strerror(errno));
        unlink(temporary.c_str());
    }
    return ok;
}

void remove_journal(const JackServerId &server, const std::string &client)
{
    std::string dir = journal_dir();
    if (!dir.empty())
        unlink((dir + "/" + journal_file_name(server, client)).c_str());
}

// Reads a journal file of our own: a regular file, not a link, of bounded
// size. It is opened without waiting, so that a FIFO in its place cannot
// hold the restore up, and then looked at. False with the problem said.
static bool read_journal(const std::string &path, std::string *text, std::string *problem)
{
    text->clear();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *problem = strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    if (!ok)
        *problem = "it is not a regular file of your own";
    else if ((size_t)st.st_size > JOURNAL_MAX_BYTES)
        *problem = "it is larger than a journal can be";
    ok = ok && problem->empty();
    char buffer[4096];
    ssize_t n = 0;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) {
        text->append(buffer, (size_t)n);
        ok = text->size() <= JOURNAL_MAX_BYTES;
        if (!ok)
            *problem = "it is larger than a journal can be";
    }
    if (ok && n < 0) {
        *problem = strerror(errno);
        ok = false;
    }
    close(fd);
    return ok;
}

static bool client_running(jack_client_t *jack, const std::string &name)
{
    char *uuid = jack_get_uuid_for_client_name(jack, name.c_str());
    if (uuid)
        jack_free(uuid);
    return uuid != nullptr;
}

// What restoring one journal came to.
enum Restored {
    RESTORED_WHOLE,     // every link is in the graph, the journal removed
    RESTORED_PASSED,    // not ours to touch now (its client runs; another server's)
    RESTORED_NOT_ALL,   // the journal stays
    RESTORED_STOPPED,   // a quit request came: the journal stays whole
};

// One link asked for, and whether the graph shows it yet.
struct Asked {
    const Link *link;
    jack_port_t *from;
    bool shown = false;
};

// Puts back one journal's links: every missing one is asked for first, then
// the graph is watched for all of them at once, for a bounded time. A
// journal whose client still runs is left to it: an error when it was
// asked for by name, passed over quietly otherwise.
static Restored restore_one(jack_client_t *jack, const std::string &path, const Journal &journal,
                            bool named, const Events &events)
{
    std::string name = printable(journal.client);
    if (client_running(jack, journal.client)) {
        if (named)
            fprintf(stderr, "'%s' is still running and puts its routing back itself\n",
                    name.c_str());
        return named ? RESTORED_NOT_ALL : RESTORED_PASSED;
    }
    if (journal.old_format)
        fprintf(stderr, "'%s' was written by an earlier tellvane, which did not record its JACK "
                        "server: its routing is put back on this one\n",
                printable(path).c_str());
    int failed = 0;
    std::vector<Asked> asked;
    for (const Link &link : journal.links) {
        if (ending_requested(events))
            break;
        jack_port_t *from = jack_port_by_name(jack, link.from.c_str());
        jack_port_t *to = jack_port_by_name(jack, link.to.c_str());
        if (!from || !to) {
            fprintf(stderr, "Cannot connect '%s' to '%s': no port named '%s'\n",
                    printable(link.from).c_str(), printable(link.to).c_str(),
                    printable(from ? link.to : link.from).c_str());
            failed++;
            continue;
        }
        if (jack_port_connected_to(from, link.to.c_str()))
            continue;
        int refused = jack_connect(jack, link.from.c_str(), link.to.c_str());
        if (refused && refused != EEXIST) {
            fprintf(stderr, "Could not connect '%s' to '%s'\n", printable(link.from).c_str(),
                    printable(link.to).c_str());
            failed++;
            continue;
        }
        asked.push_back({&link, from});
    }
    // The server answers before the graph shows a link, and may answer 0
    // to one it ignores.
    size_t waiting = asked.size();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(RESTORE_WAIT_MS);
    while (waiting && !ending_requested(events) && std::chrono::steady_clock::now() < give_up) {
        for (Asked &a : asked) {
            if (!a.shown && jack_port_connected_to(a.from, a.link->to.c_str())) {
                a.shown = true;
                waiting--;
            }
        }
        if (waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    int made = 0;
    for (const Asked &a : asked) {
        if (a.shown) {
            printf("Connected '%s' to '%s'\n", printable(a.link->from).c_str(),
                   printable(a.link->to).c_str());
            made++;
        } else if (!ending_requested(events)) {
            fprintf(stderr, "Could not connect '%s' to '%s'\n", printable(a.link->from).c_str(),
                    printable(a.link->to).c_str());
            failed++;
        }
    }
    if (ending_requested(events)) {
        fprintf(stderr, "Stopped before the routing of '%s' was all back; its journal stays: %s\n",
                name.c_str(), printable(path).c_str());
        return RESTORED_STOPPED;
    }
    if (failed) {
        fprintf(stderr, "The routing of '%s' is not all back; its journal stays: %s\n",
                name.c_str(), printable(path).c_str());
        return RESTORED_NOT_ALL;
    }
    unlink(path.c_str());
    printf("Restored the routing of '%s': %d connection%s made, %d already there\n", name.c_str(),
           made, made == 1 ? "" : "s", (int)journal.links.size() - made);
    return RESTORED_WHOLE;
}

static bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A journal's temporary file (FILE.routing.tmpPID) whose writer is gone
// never becomes a journal: it was killed before the rename.
static bool stale_temporary(const std::string &file)
{
    size_t mark = file.rfind(std::string(journal_suffix) + ".tmp");
    if (mark == std::string::npos)
        return false;
    std::string digits = file.substr(mark + sizeof journal_suffix - 1 + 4);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    pid_t pid = (pid_t)atol(digits.c_str());
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// The directory's file names: the journals of this server and an earlier
// tellvane's, and the stale temporary files, which are removed.
static std::vector<std::string> journal_files(const std::string &dir, const JackServerId &server,
                                              std::vector<std::string> *old_files)
{
    std::vector<std::string> files;
    std::string prefix = journal_file_name(server, "");
    prefix.resize(prefix.size() - (sizeof journal_suffix - 1));
    DIR *d = opendir(dir.c_str());
    if (!d)
        return files;
    while (dirent *entry = readdir(d)) {
        std::string file = entry->d_name;
        if (stale_temporary(file)) {
            if (unlinkat(dirfd(d), file.c_str(), 0) == 0)
                printf("Removed a journal that a run killed while writing it left: %s\n",
                       printable(dir + "/" + file).c_str());
        } else if (ends_with(file, journal_suffix) && file.rfind(prefix, 0) == 0) {
            files.push_back(file);
        } else if (ends_with(file, journal_suffix) && file.find('.') == file.size() - 8) {
            old_files->push_back(file);
        }
    }
    closedir(d);
    return files;
}

// --restore --forget: the named journals go, their routing not put back;
// no server is asked.
static int forget_journals(const std::string &dir, const JackServerId &server,
                           const std::vector<std::string> &names)
{
    int status = 0;
    for (const std::string &client : names) {
        std::string path = dir + "/" + journal_file_name(server, client);
        if (!exists(path))
            path = dir + "/" + old_journal_file_name(client);
        std::string text, problem;
        Journal journal;
        bool readable = read_journal(path, &text, &problem) && parse_journal(text, &journal, &problem);
        if (!exists(path)) {
            fprintf(stderr, "No routing journal for '%s' in %s\n", printable(client).c_str(),
                    printable(dir).c_str());
            status = 1;
        } else if (unlink(path.c_str()) != 0) {
            fprintf(stderr, "Cannot remove '%s': %s\n", printable(path).c_str(), strerror(errno));
            status = 1;
        } else if (readable) {
            printf("Dropped the routing journal of '%s' without putting its %zu connection%s "
                   "back: %s\n",
                   printable(client).c_str(), journal.links.size(),
                   journal.links.size() == 1 ? "" : "s", printable(path).c_str());
        } else {
            printf("Dropped the routing journal of '%s', which could not be read (%s): %s\n",
                   printable(client).c_str(), problem.c_str(), printable(path).c_str());
        }
    }
    return status;
}

int restore_journals(const std::vector<std::string> &names, bool forget, const Events &events)
{
    std::string dir = journal_dir();
    if (dir.empty())
        return 1;
    JackServerId server = this_jack_server();
    if (forget)
        return forget_journals(dir, server, names);
    char own_name[TEXT_SIZE];
    format_text(own_name, sizeof own_name, "tellvane-restore-%d", (int)getpid());
    jack_status_t status;
    // libjack's own lines about a server that is not there say no more
    // than the one below; once a client is open its lines count again.
    show_jack_messages(false);
    jack_client_t *jack = jack_client_open(own_name, JackNoStartServer, &status);
    if (!jack) {
        say_no_server();
        return 1;
    }
    show_jack_messages(true);
    std::vector<std::string> old_files;
    std::vector<std::string> files = journal_files(dir, server, &old_files);
    bool named = !names.empty();
    if (named) {
        files.clear();
        for (const std::string &client : names) {
            std::string file = journal_file_name(server, client);
            // An earlier tellvane's journal, asked for by name, is taken to
            // be this server's.
            if (!exists(dir + "/" + file) && exists(dir + "/" + old_journal_file_name(client)))
                file = old_journal_file_name(client);
            files.push_back(file);
        }
    }
    for (const std::string &file : named ? std::vector<std::string>() : old_files)
        fprintf(stderr,
                "'%s' was written by an earlier tellvane and does not say which JACK server it "
                "belongs to; left alone (put it back by its name on its server, or drop it with "
                "--forget)\n",
                printable(dir + "/" + file).c_str());
    int status_code = 0;
    int seen = 0;
    for (size_t k = 0; k < files.size() && !ending_requested(events); k++) {
        std::string path = dir + "/" + files[k];
        if (!exists(path)) {
            // Asked for by name; one found in the directory that went since is no error.
            if (named) {
                fprintf(stderr, "No routing journal for '%s' in %s\n", printable(names[k]).c_str(),
                        printable(dir).c_str());
                status_code = 1;
            }
            continue;
        }
        seen++;
        std::string text, problem;
        Journal journal;
        bool readable = read_journal(path, &text, &problem) && parse_journal(text, &journal, &problem);
        if (readable && (journal.old_format ? old_journal_file_name(journal.client)
                                            : journal_file_name(journal.server, journal.client)) !=
                            files[k]) {
            readable = false;
            problem = "its text names another client or server than its file name";
        }
        if (!readable) {
            fprintf(stderr, "'%s' is refused: %s; left alone\n", printable(path).c_str(),
                    problem.c_str());
            status_code = 1;
            continue;
        }
        Restored restored = restore_one(jack, path, journal, named, events);
        if (restored == RESTORED_NOT_ALL || restored == RESTORED_STOPPED)
            status_code = 1;
    }
    if (ending_requested(events))
        status_code = 1;
    else if (!named && seen == 0)
        printf("No routing journal to restore in %s\n", printable(dir).c_str());
    jack_client_close(jack);
    return status_code;
}
