/* The floor of brevimar's benchmark: what reading the files costs, without
 * measuring anything in them.
 *
 *   floor read -x EXTS DIR... walks each tree depth first on one thread and
 *                             reads every file that brevimar would evaluate:
 *                             EXTS is the comma-separated list of brevimar's
 *                             extensions, which the build's list_extensions
 *                             prints from brevimar's own table
 *   floor read -p N DIR...    N threads (0: one per processor the process may
 *                             run on) share the whole work, listing included:
 *                             each takes a directory, lists it, hands out its
 *                             subdirectories and reads its own files, in no
 *                             order at all; no tool that keeps an order can
 *                             beat it
 *   floor read -p N -u DIR... the same, but each thread opens and closes in a
 *                             descriptor table of its own, as brevimar's
 *                             threads do where the system allows: the floor
 *                             of a tool that keeps an order and its threads
 *                             apart from one another's descriptors
 *   floor evict -x EXTS DIR...
 *                             drops the trees' files from the page cache
 *                             (posix_fadvise POSIX_FADV_DONTNEED, no root
 *                             needed), so that the next run reads them cold
 *   floor peak COMMAND...     runs COMMAND, its output thrown away, and
 *                             prints the most memory it held (KiB) and
 *                             the seconds it took
 *
 * The walk takes what a recursive brevimar run over DIR takes: real
 * directories whose names do not begin with a dot, symbolic links only to
 * regular files, files whose text after the last dot is one of EXTS. Each file is opened by its path, as brevimar opens it, read to
 * its end in blocks of 32768 bytes and closed. "read" prints the number of
 * files and bytes read.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { block_size = 32768 };

struct totals {
    uint64_t files, bytes;
};

/* The extensions of -x, as ",c,C,cc,...,": each between two commas. */
static char *extensions;

static int evaluated(const char *name)
{
    const char *dot = strrchr(name, '.');
    size_t length = dot == NULL ? 0 : strlen(dot + 1);
    if (length == 0 || strchr(dot, ',') != NULL)
        return 0;
    for (const char *at = extensions; (at = strstr(at, dot + 1)) != NULL; at++) {
        if (at[-1] == ',' && at[length] == ',')
            return 1;
    }
    return 0;
}

static int evicting;

static void take_file(const char *path, char *buffer, struct totals *totals)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    if (evicting) {
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    } else {
        ssize_t got;
        while ((got = read(fd, buffer, block_size)) > 0)
            totals->bytes += (uint64_t)got;
    }
    totals->files++;
    close(fd);
}

/* What an entry is, following a symbolic link only when it leads to a
 * regular file. */
static int kind_of(int dir, const struct dirent *entry)
{
    int type = entry->d_type;
    struct stat info;
    if (type == DT_UNKNOWN && fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    if (type == DT_LNK)
        type = fstatat(dir, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    return type;
}

/* The directories still to be listed: a stack shared by the threads. */
static struct {
    pthread_mutex_t lock;
    pthread_cond_t more;
    char **paths;
    size_t count, room, busy;
} work = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, NULL, 0, 0, 0};

static void push(char *path)
{
    pthread_mutex_lock(&work.lock);
    if (work.count == work.room) {
        work.room = work.room != 0 ? 2 * work.room : 1024;
        work.paths = realloc(work.paths, work.room * sizeof *work.paths);
        if (work.paths == NULL)
            abort();
    }
    work.paths[work.count++] = path;
    pthread_cond_signal(&work.more);
    pthread_mutex_unlock(&work.lock);
}

static char *joined(const char *directory, const char *name)
{
    size_t length = strlen(directory), name_length = strlen(name);
    char *path = malloc(length + name_length + 2);
    if (path == NULL)
        abort();
    memcpy(path, directory, length);
    path[length] = '/';
    memcpy(path + length + 1, name, name_length + 1);
    return path;
}

/* Lists PATH: its subdirectories go to the stack, its files are read here. */
static void list(const char *path, char *buffer, struct totals *totals)
{
    int dir_fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return;
    DIR *dir = fdopendir(dir_fd);
    if (dir == NULL) {
        close(dir_fd);
        return;
    }
    const struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.' && (entry->d_name[1] == '\0' || (entry->d_name[1] == '.' && entry->d_name[2] == '\0')))
            continue;
        int kind = kind_of(dir_fd, entry);
        if (kind == DT_DIR && entry->d_name[0] != '.')
            push(joined(path, entry->d_name));
        else if (kind == DT_REG && evaluated(entry->d_name)) {
            char *file = joined(path, entry->d_name);
            take_file(file, buffer, totals);
            free(file);
        }
    }
    closedir(dir);
}

/* Takes directories from the stack until none is left and none is being
 * listed. With one thread this is a depth-first walk. */
static int own_tables;

static void *share(void *argument)
{
    struct totals *totals = argument;
#ifdef CLOSE_RANGE_UNSHARE
    if (own_tables && close_range(3, ~0U, CLOSE_RANGE_UNSHARE) != 0)
        abort();
#endif
    char *buffer = malloc(block_size);
    if (buffer == NULL)
        abort();
    pthread_mutex_lock(&work.lock);
    for (;;) {
        while (work.count == 0 && work.busy != 0)
            pthread_cond_wait(&work.more, &work.lock);
        if (work.count == 0)
            break;
        char *path = work.paths[--work.count];
        work.busy++;
        pthread_mutex_unlock(&work.lock);
        list(path, buffer, totals);
        free(path);
        pthread_mutex_lock(&work.lock);
        if (--work.busy == 0 && work.count == 0)
            pthread_cond_broadcast(&work.more);
    }
    pthread_mutex_unlock(&work.lock);
    free(buffer);
    return NULL;
}

static unsigned processors(void)
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return (unsigned)CPU_COUNT(&set);
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? (unsigned)online : 1;
}

static int usage(void)
{
    fputs("usage: floor read -x EXTENSIONS [-p THREADS [-u]] DIR...\n"
          "       floor evict -x EXTENSIONS DIR...\n"
          "       floor peak COMMAND...\n", stderr);
    return 2;
}

/* The peak resident memory of COMMAND, from the kernel's own accounting, and
 * its wall time. */
static int peak(char **command)
{
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
            _exit(127);
        execvp(command[0], command);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%ld %.6f\n", usage.ru_maxrss,
           (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    if (strcmp(argv[1], "peak") == 0)
        return peak(argv + 2);
    evicting = strcmp(argv[1], "evict") == 0;
    if (!evicting && strcmp(argv[1], "read") != 0)
        return usage();
    if (argc < 5 || strcmp(argv[2], "-x") != 0)
        return usage();
    extensions = malloc(strlen(argv[3]) + 3);
    if (extensions == NULL)
        abort();
    sprintf(extensions, ",%s,", argv[3]);
    int first = 4;
    unsigned threads = 1;
    if (!evicting && argc > first + 1 && strcmp(argv[first], "-p") == 0) {
        threads = (unsigned)strtoul(argv[first + 1], NULL, 10);
        if (threads == 0)
            threads = processors();
        first += 2;
        if (argc > first + 1 && strcmp(argv[first], "-u") == 0) {
#ifndef CLOSE_RANGE_UNSHARE
            fputs("floor: this system gives a thread no descriptor table of its own\n", stderr);
            return 2;
#endif
            own_tables = 1;
            first += 1;
        }
    }
    if (first >= argc)
        return usage();
    for (int i = argc - 1; i >= first; i--)
        push(strdup(argv[i]));

    struct totals *per_thread = calloc(threads, sizeof *per_thread);
    pthread_t *started = calloc(threads, sizeof *started);
    if (per_thread == NULL || started == NULL)
        abort();
    for (unsigned i = 1; i < threads; i++) {
        if (pthread_create(&started[i], NULL, share, &per_thread[i]) != 0)
            abort();
    }
    share(&per_thread[0]);
    struct totals all = {0, 0};
    for (unsigned i = 0; i < threads; i++) {
        if (i > 0)
            pthread_join(started[i], NULL);
        all.files += per_thread[i].files;
        all.bytes += per_thread[i].bytes;
    }
    if (!evicting)
        printf("files %llu bytes %llu\n", (unsigned long long)all.files, (unsigned long long)all.bytes);
    return 0;
}
