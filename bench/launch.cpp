// Runs one shell command and writes what it cost to a file, as time(1) does: "seconds
// cpu-seconds peak-KB bytes-read exit-code". Started from this small process, the command's peak memory is
// its own: a process started straight from the benchmark inherits the benchmark's peak.
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwick-bench-launch COMMAND REPORT\n");
        return 2;
    }
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", argv[1], static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    const double seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::FILE *report = std::fopen(argv[2], "w");
    if (!report)
        return 1;
    // ru_inblock counts the 512-byte blocks behind read_bytes of /proc/PID/io.
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::fprintf(report, "%.9f %.6f %ld %ld %d\n", seconds, cpu, usage.ru_maxrss, usage.ru_inblock * 512L,
                 code);
    return std::fclose(report) == 0 ? 0 : 1;
}
