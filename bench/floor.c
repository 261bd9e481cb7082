/* The floor: for each input, read it whole and write one 4150-byte file (the size of a 32x32
 * 32-bit BMP) into OUTDIR, named after the input. No decoding, no temporary file, no rename:
 * the least work any converter must do. Usage: floor [--replace] OUTDIR FILE...
 * With --replace each output goes to a temporary file that is renamed over the target, the least
 * work of a writer that never leaves a target cut short: what that rule costs, set apart. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kOutputBytes = 4150 };

static unsigned char out_bytes[kOutputBytes];

int main(int argc, char** argv) {
    const int replace = argc > 1 && strcmp(argv[1], "--replace") == 0;
    argv += replace;
    argc -= replace;
    if (argc < 3) {
        fputs("usage: floor [--replace] OUTDIR FILE...\n", stderr);
        return 2;
    }
    size_t capacity = 0;
    unsigned char* buffer = NULL;
    char target[4096], temporary[4096 + 8];
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        int in = open(argv[i], O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0) {
            perror(argv[i]);
            status = 1;
            if (in >= 0) close(in);
            continue;
        }
        size_t size = (size_t)st.st_size;
        if (size > capacity) {
            free(buffer);
            capacity = size;
            buffer = malloc(capacity);
            if (!buffer) return 1;
        }
        for (size_t done = 0; done < size;) {
            ssize_t n = read(in, buffer + done, size - done);
            if (n <= 0) break;
            done += (size_t)n;
        }
        close(in);
        /* What is read must be used, or it is no floor; the first byte marks the output. */
        out_bytes[0] = size ? buffer[0] : 0;
        const char* base = strrchr(argv[i], '/');
        base = base ? base + 1 : argv[i];
        snprintf(target, sizeof target, "%s/%s.bmp", argv[1], base);
        snprintf(temporary, sizeof temporary, "%s.tmp", target);
        const char* written = replace ? temporary : target;
        int out = open(written, O_WRONLY | O_CREAT | (replace ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0644);
        if (out < 0 || write(out, out_bytes, kOutputBytes) != kOutputBytes) {
            perror(written);
            status = 1;
        }
        if (out >= 0) close(out);
        if (replace && out >= 0 && rename(temporary, target) != 0) {
            perror(target);
            status = 1;
        }
    }
    free(buffer);
    return status;
}
