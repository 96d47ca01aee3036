// Runs a command and writes its wall seconds, CPU seconds (user + system) and peak resident
// set in KiB to a file: "timeit RESULT-FILE COMMAND [ARG...]". GNU time counts in 10 ms steps,
// too coarse for the small captures; this counts in microseconds. Exits with the command's
// status (128 + signal when a signal ended it).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: timeit RESULT-FILE COMMAND [ARG...]\n");
        return 2;
    }
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("timeit: fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        std::perror("timeit: exec");
        _exit(127);
    }
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) < 0) {
        std::perror("timeit: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    double cpu = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                 double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) {
        std::perror("timeit: result file");
        return 2;
    }
    std::fprintf(f, "%.6f %.6f %ld\n", wall, cpu, use.ru_maxrss);
    std::fclose(f);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
