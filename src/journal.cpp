// SPDX-License-Identifier: GPL-2.0-or-later
// The routing journal. It lives in $XDG_RUNTIME_DIR/tellvane, or in
// /tmp/tellvane-$UID where there is no runtime directory; the directory is
// the user's own (mode 0700, not a link), and a journal is read only from
// there, as untrusted text: bounded in size, every line checked. It is
// written to a temporary name and renamed, so that it is whole or absent.
// Main thread only.
#include "journal.h"

#include "session.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char journal_header[] = "tellvane routing journal 1";
static const char journal_suffix[] = ".routing";
constexpr size_t JOURNAL_MAX_BYTES = 1 << 20;
constexpr size_t PORT_NAME_MAX_BYTES = 1024;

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
        fprintf(stderr, "Cannot make the journal directory '%s': %s\n", dir.c_str(),
                strerror(errno));
        return "";
    }
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 022)) {
        fprintf(stderr,
                "Refusing the journal directory '%s': it must be a directory of your own that "
                "no one else can write to, not a link\n",
                dir.c_str());
        return "";
    }
    return dir;
}

std::string journal_file_name(const char *client_name)
{
    std::string name;
    for (const unsigned char *c = (const unsigned char *)client_name; *c; c++) {
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
            *c == '-' || *c == '_') {
            name += (char)*c;
        } else {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", *c);
            name += hex;
        }
    }
    return name + journal_suffix;
}

// Port names may hold spaces (PipeWire's do); every space, control
// character and '%' is written as %XX so that a field is one word.
static std::string escape(const std::string &text)
{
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

static bool unescape(const std::string &word, std::string *text)
{
    text->clear();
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
    return !text->empty() && text->size() <= PORT_NAME_MAX_BYTES;
}

std::string journal_text(const char *client_name, const std::vector<Link> &links)
{
    std::string text = std::string(journal_header) + "\nclient " + escape(client_name) + "\n";
    for (const Link &link : links)
        text += "link " + escape(link.from) + " " + escape(link.to) + "\n";
    return text;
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

bool parse_journal(const std::string &text, std::string *client_name, std::vector<Link> *links)
{
    links->clear();
    client_name->clear();
    if (text.size() > JOURNAL_MAX_BYTES || text.empty() || text.back() != '\n')
        return false;
    std::vector<std::string> words;
    size_t start = 0;
    int line_number = 0;
    bool valid = true;
    while (valid && start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line_number++ == 0) {
            valid = line == journal_header;
            continue;
        }
        if (!split_words(line, &words)) {
            valid = false;
        } else if (words[0] == "client" && words.size() == 2 && client_name->empty()) {
            valid = unescape(words[1], client_name);
        } else if (words[0] == "link" && words.size() == 3 && !client_name->empty()) {
            Link link;
            valid = unescape(words[1], &link.from) && unescape(words[2], &link.to);
            links->push_back(link);
        } else {
            valid = false;
        }
    }
    if (!valid || client_name->empty()) {
        links->clear();
        client_name->clear();
        return false;
    }
    return true;
}

bool journal_left_over(const char *client_name)
{
    std::string dir = journal_dir();
    if (dir.empty())
        return false;
    std::string path = dir + "/" + journal_file_name(client_name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return false;
    fprintf(stderr,
            "The routing of an earlier run named '%s' was never put back: its journal is %s\n"
            "Put it back with: tellvane --restore '%s'\n",
            client_name, path.c_str(), client_name);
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

bool write_journal(const char *client_name, const std::vector<Link> &links)
{
    std::string dir = journal_dir();
    if (dir.empty())
        return false;
    std::string path = dir + "/" + journal_file_name(client_name);
    std::string temporary = path + ".tmp" + std::to_string(getpid());
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && write_all(fd, journal_text(client_name, links)) && fsync(fd) == 0;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        fprintf(stderr, "Cannot write the routing journal '%s': %s\n", path.c_str(),
                strerror(errno));
        unlink(temporary.c_str());
    }
    return ok;
}

void remove_journal(const char *client_name)
{
    std::string dir = journal_dir();
    if (!dir.empty())
        unlink((dir + "/" + journal_file_name(client_name)).c_str());
}

// Reads a journal file of our own: a regular file, not a link, of bounded size.
static bool read_journal(const std::string &path, std::string *text)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
              (size_t)st.st_size <= JOURNAL_MAX_BYTES;
    text->clear();
    char buffer[4096];
    ssize_t n;
    while (ok && (n = read(fd, buffer, sizeof buffer)) > 0) {
        text->append(buffer, (size_t)n);
        ok = text->size() <= JOURNAL_MAX_BYTES;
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

// Puts back one journal's links; true when every one is in the graph again.
// A journal whose client still runs is left to it: an error when it was
// asked for by name, passed over quietly otherwise.
static bool restore_one(const Session &session, const std::string &path, const std::string &file,
                        bool named)
{
    jack_client_t *jack = session.client;
    std::string text, name;
    std::vector<Link> links;
    if (!read_journal(path, &text) || !parse_journal(text, &name, &links) ||
        journal_file_name(name.c_str()) != file) {
        fprintf(stderr, "'%s' is not a routing journal of tellvane's; left alone\n", path.c_str());
        return false;
    }
    if (client_running(jack, name)) {
        if (named)
            fprintf(stderr, "'%s' is still running and puts its routing back itself\n",
                    name.c_str());
        return !named;
    }
    int made = 0, failed = 0;
    for (const Link &link : links) {
        jack_port_t *from = jack_port_by_name(jack, link.from.c_str());
        jack_port_t *to = jack_port_by_name(jack, link.to.c_str());
        if (!from || !to) {
            fprintf(stderr, "Cannot connect '%s' to '%s': no port named '%s'\n", link.from.c_str(),
                    link.to.c_str(), (from ? link.to : link.from).c_str());
            failed++;
            continue;
        }
        if (jack_port_connected_to(from, link.to.c_str()))
            continue;
        jack_connect(jack, link.from.c_str(), link.to.c_str());
        if (!link_settles(session, from, link.to.c_str(), true)) {
            fprintf(stderr, "Could not connect '%s' to '%s'\n", link.from.c_str(),
                    link.to.c_str());
            failed++;
            continue;
        }
        printf("Connected '%s' to '%s'\n", link.from.c_str(), link.to.c_str());
        made++;
    }
    if (failed) {
        fprintf(stderr, "The routing of '%s' is not all back; its journal stays: %s\n",
                name.c_str(), path.c_str());
        return false;
    }
    unlink(path.c_str());
    printf("Restored the routing of '%s': %d connection%s made, %d already there\n", name.c_str(),
           made, made == 1 ? "" : "s", (int)links.size() - made);
    return true;
}

int restore_journals(int count, char **names)
{
    std::string dir = journal_dir();
    if (dir.empty())
        return 1;
    char own_name[TEXT_SIZE];
    format_text(own_name, sizeof own_name, "tellvane-restore-%d", (int)getpid());
    jack_status_t status;
    Session session;
    // libjack's own lines about a server that is not there say no more
    // than the one below; once a client is open its lines count again.
    show_jack_messages(false);
    session.client = jack_client_open(own_name, JackNoStartServer, &status);
    jack_client_t *jack = session.client;
    if (!jack) {
        say_no_server();
        return 1;
    }
    show_jack_messages(true);
    std::vector<std::string> files;
    if (count > 0) {
        for (int k = 0; k < count; k++)
            files.push_back(journal_file_name(names[k]));
    } else if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            std::string file = entry->d_name;
            size_t suffix = sizeof journal_suffix - 1;
            if (file.size() > suffix && file.compare(file.size() - suffix, suffix, journal_suffix) == 0)
                files.push_back(file);
        }
        closedir(d);
    }
    int status_code = 0;
    int seen = 0;
    for (size_t k = 0; k < files.size(); k++) {
        const std::string &file = files[k];
        std::string path = dir + "/" + file;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            // Asked for by name; one found in the directory that went since is no error.
            if (count > 0) {
                fprintf(stderr, "No routing journal for '%s' in %s\n", names[k], dir.c_str());
                status_code = 1;
            }
            continue;
        }
        seen++;
        if (!restore_one(session, path, file, count > 0))
            status_code = 1;
    }
    if (count == 0 && seen == 0)
        printf("No routing journal to restore in %s\n", dir.c_str());
    jack_client_close(jack);
    return status_code;
}
