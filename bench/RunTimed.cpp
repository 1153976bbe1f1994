// Runs one command and prints its wall time, CPU time (user + sys) and peak
// resident memory, of the child alone: "WALL_S CPU_S MAXRSS_BYTES EXIT_CODE".
// Standard input, output and error of the child are /dev/null, so it never
// sees a terminal. This helper is a small C-style program on purpose: a
// spawned child starts from its parent's memory, and Linux counts the peak
// of that in the child's maximum resident size, so a large parent (Python)
// would hide the tool's own figure.
// --cpus confines the child to the listed CPUs, as taskset does, but from
// here: a taskset between this helper and the child would add its own start
// to the time charged to the child.
// Usage: tambrelo_bench_runtimed [--cpus N,N...] PROGRAM [ARG...]
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

double seconds(const timespec& at) { return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) * 1e-9; }

double seconds(const timeval& at) { return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_usec) * 1e-6; }

// Confines this process, and so every child it spawns, to the CPUs of a
// list such as "0,1". False for a list that names no CPU or is malformed.
bool confine(const char* list) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const char* at = list;
    while (*at != '\0') {
        char* end = nullptr;
        const long cpu = std::strtol(at, &end, 10);
        if (end == at || cpu < 0 || cpu >= CPU_SETSIZE || (*end != ',' && *end != '\0')) return false;
        CPU_SET(static_cast<std::size_t>(cpu), &cpus);
        at = *end == ',' ? end + 1 : end;
    }
    return CPU_COUNT(&cpus) > 0 && sched_setaffinity(0, sizeof cpus, &cpus) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--cpus") == 0) {
        if (!confine(argv[2])) {
            std::fprintf(stderr, "cannot confine to CPUs %s\n", argv[2]);
            return 2;
        }
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [--cpus N,N...] PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[1], &actions, nullptr, argv + 1, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "cannot run %s\n", argv[1]);
        return 127;
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        return 127;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);

    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.6f %.6f %ld %d\n", seconds(end) - seconds(start), seconds(usage.ru_utime) + seconds(usage.ru_stime),
                usage.ru_maxrss * 1024L, code);
    return 0;
}
