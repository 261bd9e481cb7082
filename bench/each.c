/* Runs each of several commands once per input file, as a thumbnail client does (a new process
 * per file, waited for), the commands taking turns file by file so that a change of the machine's
 * load falls on all alike. Prints one line per file: the wall time of each command in seconds.
 *
 *   each OUTDIR LISTFILE COMMAND [::: COMMAND]...
 *
 * LISTFILE names one input per line. In a COMMAND, {in} is the input, {dir} the command's own
 * output folder OUTDIR/K (K from 0, made here) and {out} the file {dir}/N.png, N the line number.
 * A command's standard output goes to /dev/null. A command that fails is reported with its file,
 * and the exit status is then 1. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

extern char** environ;

enum { kMaxCommands = 8, kMaxArgs = 32 };

static char* fill(const char* arg, const char* in, const char* dir, const char* out) {
    const char* keys[] = {"{in}", "{dir}", "{out}"};
    const char* values[] = {in, dir, out};
    for (int k = 0; k < 3; ++k) {
        const char* at = strstr(arg, keys[k]);
        if (!at) continue;
        char* filled;
        if (asprintf(&filled, "%.*s%s%s", (int)(at - arg), arg, values[k], at + strlen(keys[k])) < 0) exit(1);
        return filled;
    }
    return strdup(arg);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fputs("usage: each OUTDIR LISTFILE COMMAND [::: COMMAND]...\n", stderr);
        return 2;
    }
    char** commands[kMaxCommands];
    int lengths[kMaxCommands], count = 0;
    for (int i = 3; i < argc && count < kMaxCommands; ++count) {
        commands[count] = argv + i;
        lengths[count] = 0;
        while (i < argc && strcmp(argv[i], ":::") != 0) ++i, ++lengths[count];
        ++i;
    }
    char dirs[kMaxCommands][4096];
    for (int k = 0; k < count; ++k) {
        snprintf(dirs[k], sizeof dirs[k], "%s/%d", argv[1], k);
        mkdir(dirs[k], 0755);
    }
    FILE* list = fopen(argv[2], "r");
    if (!list) {
        perror(argv[2]);
        return 1;
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    char in[4096], out[4200];
    int status = 0;
    for (long n = 0; fgets(in, sizeof in, list); ++n) {
        in[strcspn(in, "\n")] = 0;
        for (int k = 0; k < count; ++k) {
            snprintf(out, sizeof out, "%s/%ld.png", dirs[k], n);
            char* args[kMaxArgs + 1];
            int a = 0;
            for (; a < lengths[k] && a < kMaxArgs; ++a) args[a] = fill(commands[k][a], in, dirs[k], out);
            args[a] = NULL;
            double start = now();
            pid_t pid;
            int result = -1;
            if (posix_spawnp(&pid, args[0], &quiet, NULL, args, environ) == 0) waitpid(pid, &result, 0);
            printf("%s%.6f", k ? "\t" : "", now() - start);
            if (result != 0) {
                fprintf(stderr, "each: %s failed on %s\n", args[0], in);
                status = 1;
            }
            for (int j = 0; j < a; ++j) free(args[j]);
        }
        putchar('\n');
    }
    fclose(list);
    return status;
}
