/* Times a window program from its start: `first_frame exit PROGRAM` runs it with
 * VARDELLO_EXIT_AFTER_FIRST_FRAME=1 until it quits by itself after its first frame;
 * `first_frame map PROGRAM` runs it until its first top-level window is mapped on the X server
 * of $DISPLAY, then kills it. Prints "MILLISECONDS PEAK_RSS_KB" of the program. */
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static pid_t start(char* const* argv, int quit_after_frame) {
    pid_t pid = fork();
    if (pid == 0) {
        if (quit_after_frame) setenv("VARDELLO_EXIT_AFTER_FIRST_FRAME", "1", 1);
        execv(argv[0], argv);
        _exit(127);
    }
    return pid;
}

int main(int argc, char** argv) {
    if (argc < 3 || (strcmp(argv[1], "exit") != 0 && strcmp(argv[1], "map") != 0)) {
        fputs("usage: first_frame exit|map PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    const int map = strcmp(argv[1], "map") == 0;
    Display* display = NULL;
    if (map) {
        display = XOpenDisplay(NULL);
        if (!display) {
            fputs("first_frame: cannot open the display\n", stderr);
            return 1;
        }
        /* Without a window manager the program's top-level windows are the root's children. */
        XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
        XSync(display, False);
    }
    const double begin = now_ms();
    pid_t pid = start(argv + 2, !map);
    if (pid < 0) return 1;
    double end = 0;
    int status = 0;
    struct rusage usage;
    if (map) {
        const double deadline = begin + 20000;
        while (!end) {
            while (!end && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect) end = now_ms();
            }
            if (end) break;
            if (now_ms() > deadline || waitpid(pid, &status, WNOHANG) == pid) {
                fputs("first_frame: the program mapped no window\n", stderr);
                kill(pid, SIGKILL);
                return 1;
            }
            struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
        }
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    } else {
        wait4(pid, &status, 0, &usage);
        end = now_ms();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fputs("first_frame: the program did not quit cleanly\n", stderr);
            return 1;
        }
    }
    printf("%.3f %ld\n", end - begin, usage.ru_maxrss);
    return 0;
}
