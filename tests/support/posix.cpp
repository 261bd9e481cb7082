// The system-bound helpers of test_support.h on POSIX: child processes (fork), peak memory.
#include "support/test_support.h"

#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardello::test {

namespace {

// The answer of `body` run in a child process; a child that has not answered within `limitMs`
// (-1: no limit) is killed and "hung" is the answer.
std::string RunInChild(const std::function<std::string()>& body, bool unprivileged, int limitMs) {
    int channel[2];
    if (::pipe(channel) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(channel[0]);
        bool dropped = !unprivileged || ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0);
        std::string answer = dropped ? body() : "could not drop rights";
        ssize_t written = ::write(channel[1], answer.data(), answer.size());
        ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string answer;
    pollfd ready{channel[0], POLLIN, 0};
    if (::poll(&ready, 1, limitMs) <= 0) {
        ::kill(pid, SIGKILL);
        answer = "hung";
    } else {
        char buffer[256];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, got);
    }
    ::close(channel[0]);
    ::waitpid(pid, nullptr, 0);
    return answer;
}

}  // namespace

std::string InChildProcess(const std::function<std::string()>& body, bool unprivileged) {
    return RunInChild(body, unprivileged, -1);
}

std::string WithinTime(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
    return RunInChild(body, false, static_cast<int>(limit.count()));
}

std::string AsUnprivileged(const std::function<std::string()>& body) {
    return ::geteuid() == 0 ? InChildProcess(body, true) : body();
}

long PeakMemoryKb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace vardello::test
