// Where this layer knowingly differs from the DOS runtime it replaces:
// - Names are case-sensitive here, so found names are never lowercased and
//   matching is byte for byte.
// - A search whose mask holds the directory bit lists real directories, and
//   files only when the mask asks for files too. The recursion lists each
//   directory once for its subdirectories and its files together; hidden
//   directories are then the caller's to pass over.
// - A symbolic link is never a directory, so a link loop cannot make the
//   recursion endless; the file search follows links and lists regular files only,
//   since opening a FIFO or a device would block or never end.

#include "host/host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int response_depth_limit = 16;
constexpr unsigned file_attributes = attribute_read_only | attribute_hidden | attribute_system | attribute_archive;

// "*" matches any run of bytes, "?" exactly one, every other byte itself. The
// greedy walk with one resume point keeps this linear in practice and never
// recurses.
} // namespace

bool host_wildcard_match(const char *pattern, const char *name)
{
    const char *star = nullptr;
    const char *resume = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            star = ++pattern;
            resume = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

namespace {

bool hidden_name(const char *name)
{
    return name[0] == '.';
}

// Whether the entry is what the search's mask asks for, and its attributes.
// The listing's own type is used wherever it is known; only unknown types and
// symbolic links cost a stat.
bool classify_entry(DIR *dir, const dirent *entry, unsigned mask, unsigned &attributes)
{
    attributes = hidden_name(entry->d_name) ? attribute_hidden : 0;
    if ((attributes & ~mask) != 0)
        return false;

    unsigned char type = entry->d_type;
    struct stat info;
    if (type == DT_UNKNOWN) {
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK
             : S_ISREG(info.st_mode) ? DT_REG : DT_FIFO;
    }
    if (type == DT_DIR) {
        attributes |= attribute_directory;
        return (mask & attribute_directory) != 0;
    }
    if ((mask & file_attributes) == 0)
        return false;
    if (type == DT_LNK) {
        if (fstatat(dirfd(dir), entry->d_name, &info, 0) != 0)
            return false;
        type = S_ISREG(info.st_mode) ? DT_REG : DT_FIFO;
    }
    attributes |= attribute_archive;
    return type == DT_REG;
}

void end_search(find_t &record)
{
    if (record.dir != nullptr)
        closedir(static_cast<DIR *>(record.dir));
    record.dir = nullptr;
    record.name = nullptr;
}

// A name without wildcards is answered by one lookup, not by a listing, so that
// thousands of names expanded by the shell cost one stat each.
int find_literal(const char *path, find_t &record)
{
    struct stat info;
    if (stat(path, &info) != 0)
        return 1;
    unsigned attributes = hidden_name(record.pattern.c_str()) ? attribute_hidden : 0;
    if ((record.mask & attribute_directory) != 0) {
        if (lstat(path, &info) != 0 || !S_ISDIR(info.st_mode))
            return 1;
        attributes |= attribute_directory;
    } else {
        if (!S_ISREG(info.st_mode))
            return 1;
        attributes |= attribute_archive;
    }
    if ((attributes & (attribute_hidden | attribute_system) & ~record.mask) != 0)
        return 1;
    record.attributes = attributes;
    record.name = record.pattern.c_str();
    return 0;
}

int output_errno = 0;

void note_output_failure()
{
    if (output_errno == 0)
        output_errno = errno != 0 ? errno : EIO;
}

[[noreturn]] void out_of_memory()
{
    static const char message[] = "brevimar: out of memory\n";
    std::fflush(stdout);
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    _exit(255);
}

bool read_whole(int fd, std::string &text)
{
    char block[65536];
    for (;;) {
        std::int64_t got = host_read(fd, block, sizeof block);
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        text.append(block, static_cast<std::size_t>(got));
    }
}

bool read_response_file(const char *path, std::string &text)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && read_whole(fd, text);
    close(fd);
    return ok;
}

struct argument_walk {
    std::vector<std::string> arguments;
    bool standard_input_read = false;
};

void add_argument(argument_walk &walk, std::string argument, int depth);

bool is_argument_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Splits at unquoted whitespace; single and double quotes group characters and
// are removed. A quote left open runs to the end of the text.
void split_arguments(argument_walk &walk, const std::string &text, int depth)
{
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_argument_space(text[i])) {
            ++i;
            continue;
        }
        std::string argument;
        char quote = 0;
        for (; i < text.size() && (quote != 0 || !is_argument_space(text[i])); ++i) {
            char c = text[i];
            if (quote == 0 && (c == '"' || c == '\''))
                quote = c;
            else if (c == quote)
                quote = 0;
            else
                argument += c;
        }
        add_argument(walk, std::move(argument), depth);
    }
}

void add_argument(argument_walk &walk, std::string argument, int depth)
{
    if (argument.size() < 2 || argument[0] != '@' || depth >= response_depth_limit) {
        walk.arguments.push_back(std::move(argument));
        return;
    }
    std::string text;
    if (argument == "@-") {
        // Standard input is read once; a later "@-" finds it at its end.
        if (!walk.standard_input_read) {
            walk.standard_input_read = true;
            if (!read_whole(STDIN_FILENO, text))
                text.clear();
        }
    } else if (!read_response_file(argument.c_str() + 1, text)) {
        walk.arguments.push_back(std::move(argument));
        return;
    }
    split_arguments(walk, text, depth + 1);
}

} // namespace

find_t::~find_t()
{
    end_search(*this);
}

bool host_has_wildcards(const char *text)
{
    return std::strpbrk(text, "*?") != nullptr;
}

int host_findfirst(const char *path, find_t &record, unsigned mask)
{
    end_search(record);
    record.mask = mask;
    const char *slash = std::strrchr(path, '/');
    record.pattern = slash != nullptr ? slash + 1 : path;
    if (record.pattern.empty())
        return 1;
    if (!host_has_wildcards(record.pattern.c_str()))
        return find_literal(path, record);

    std::string directory = slash == nullptr ? std::string(".")
                          : slash == path   ? std::string("/")
                                            : std::string(path, slash);
    record.dir = opendir(directory.c_str());
    if (record.dir == nullptr)
        return 1;
    return host_findnext(record);
}

int host_findnext(find_t &record)
{
    DIR *dir = static_cast<DIR *>(record.dir);
    if (dir == nullptr)
        return 1;
    while (const dirent *entry = readdir(dir)) {
        if (!host_wildcard_match(record.pattern.c_str(), entry->d_name))
            continue;
        if (!classify_entry(dir, entry, record.mask, record.attributes))
            continue;
        record.name = entry->d_name;
        return 0;
    }
    end_search(record);
    return 1;
}

int host_open(const char *path)
{
    return open(path, O_RDONLY | O_CLOEXEC);
}

std::int64_t host_read(int fd, void *buffer, std::size_t count)
{
    auto *destination = static_cast<unsigned char *>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = read(fd, destination + done, count - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

void host_close(int fd)
{
    close(fd);
}

unsigned host_processor_count()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

host_time_t host_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec};
}

double host_seconds_since(host_time_t start)
{
    return static_cast<double>(host_now().nanoseconds - start.nanoseconds) / 1e9;
}

void host_start()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
            _exit(255);
    }
    std::set_new_handler(out_of_memory);
}

std::vector<std::string> host_arguments(int argc, char **argv)
{
    argument_walk walk;
    for (int i = 1; i < argc; ++i)
        add_argument(walk, argv[i], 0);
    return std::move(walk.arguments);
}

void host_vprintf(const char *format, std::va_list arguments)
{
    if (std::vprintf(format, arguments) < 0)
        note_output_failure();
}

void host_printf(const char *format, ...)
{
    std::va_list arguments;
    va_start(arguments, format);
    host_vprintf(format, arguments);
    va_end(arguments);
}

void host_putchar(int c)
{
    if (std::putchar(c) == EOF)
        note_output_failure();
}

void host_flush()
{
    if (std::fflush(stdout) != 0)
        note_output_failure();
}

void host_exit(int status)
{
    host_flush();
    if (output_errno == 0 && std::ferror(stdout))
        output_errno = EIO;
    if (output_errno != 0) {
        std::fprintf(stderr, "brevimar: write error: %s\n", std::strerror(output_errno));
        status = 1;
    }
    std::exit(status);
}
