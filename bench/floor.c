/* The floor: for each input, read it whole and write one file of the output's size (by default
 * 4150 bytes, a 32x32 32-bit BMP) into OUTDIR, named after the input. No decoding: the least work
 * any converter must do.
 *
 *   floor [--replace | --tmpfile] [--threads N] [--bytes N] [--sync | --fsync] OUTDIR FILE...
 *
 * --replace: each output goes to a temporary file that is renamed over the target, the least work
 *   of a writer that never leaves a target cut short (two changes of the folder a file).
 * --tmpfile: each output is made unnamed in OUTDIR (O_TMPFILE) and linked in when whole (one
 *   change of the folder a file); the best way of that kind for a new file, where it is had.
 * --threads N: the inputs are shared out over N threads, as a batch of the converter is.
 * --bytes N: the size of each output. --sync: one syncfs at the end, as a batch syncs once.
 * --fsync: each output synced before it is put in place and its folder after, as a single
 *   conversion is. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int replace, tmpfile_, do_sync, do_fsync;
static size_t out_size = 4150;
static const char* outdir;
static char** inputs;
static int input_count;
static atomic_int next_input;
static atomic_int status;

static void* work(void* unused) {
    (void)unused;
    size_t capacity = 0;
    unsigned char* buffer = NULL;
    char target[4096], temporary[4096 + 8], name[64];
    unsigned char* out_bytes = calloc(1, out_size);
    if (!out_bytes) exit(1);
    for (int i; (i = atomic_fetch_add(&next_input, 1)) < input_count;) {
        int in = open(inputs[i], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0) {
            perror(inputs[i]);
            status = 1;
            if (in >= 0) close(in);
            continue;
        }
        size_t size = (size_t)st.st_size;
        if (size > capacity) {
            free(buffer);
            capacity = size;
            buffer = malloc(capacity);
            if (!buffer) exit(1);
        }
        for (size_t done = 0; done < size;) {
            ssize_t n = read(in, buffer + done, size - done);
            if (n <= 0) break;
            done += (size_t)n;
        }
        close(in);
        /* What is read must be used, or it is no floor; the first byte marks the output. */
        unsigned char first = size ? buffer[0] : 0;
        const char* base = strrchr(inputs[i], '/');
        base = base ? base + 1 : inputs[i];
        snprintf(target, sizeof target, "%s/%s.bmp", outdir, base);
        snprintf(temporary, sizeof temporary, "%s.tmp", target);
        int out;
        const char* written = target;
        if (tmpfile_)
            out = open(outdir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
        else if (replace)
            out = open(written = temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        else
            out = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        out_bytes[0] = first;
        if (out < 0 || write(out, out_bytes, out_size) != (ssize_t)out_size) {
            perror(written);
            status = 1;
        }
        if (do_fsync && out >= 0) fsync(out);
        if (tmpfile_ && out >= 0) {
            snprintf(name, sizeof name, "/proc/self/fd/%d", out);
            if (linkat(AT_FDCWD, name, AT_FDCWD, target, AT_SYMLINK_FOLLOW) != 0) {
                perror(target);
                status = 1;
            }
        }
        if (out >= 0) close(out);
        if (replace && out >= 0 && rename(temporary, target) != 0) {
            perror(target);
            status = 1;
        }
        if (do_fsync) {
            int folder = open(outdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                fsync(folder);
                close(folder);
            }
        }
    }
    free(out_bytes);
    free(buffer);
    return NULL;
}

int main(int argc, char** argv) {
    int threads = 1, i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
        if (strcmp(argv[i], "--replace") == 0) replace = 1;
        else if (strcmp(argv[i], "--tmpfile") == 0) tmpfile_ = 1;
        else if (strcmp(argv[i], "--sync") == 0) do_sync = 1;
        else if (strcmp(argv[i], "--fsync") == 0) do_fsync = 1;
        else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = atoi(argv[++i]);
        else if (strcmp(argv[i], "--bytes") == 0 && i + 1 < argc) out_size = (size_t)atol(argv[++i]);
        else break;
    }
    if (argc - i < 2 || threads < 1 || out_size < 1) {
        fputs("usage: floor [--replace | --tmpfile] [--threads N] [--bytes N] [--sync | --fsync] OUTDIR FILE...\n", stderr);
        return 2;
    }
    outdir = argv[i];
    inputs = argv + i + 1;
    input_count = argc - i - 1;
    pthread_t helpers[64];
    if (threads > 64) threads = 64;
    for (int t = 1; t < threads; ++t) pthread_create(&helpers[t], NULL, work, NULL);
    work(NULL);
    for (int t = 1; t < threads; ++t) pthread_join(helpers[t], NULL);
    if (do_sync) {
        int fd = open(outdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            syncfs(fd);
            close(fd);
        }
    }
    return status;
}
