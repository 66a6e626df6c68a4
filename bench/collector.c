/* A stand-in for the collector: answers --version; otherwise reports through
 * the FIFO named by BENCH_READY ("R <ns>" as soon as it runs), then exits at
 * once when BENCH_COLLECTOR_EXIT is set, or waits for SIGTERM or SIGINT and
 * reports its arrival ("T <ns>") before exiting. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void report(char kind) {
    const char* fifo = getenv("BENCH_READY");
    if (fifo == NULL) return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char line[64];
    int n = snprintf(line, sizeof line, "%c %lld\n", kind, (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, line, (size_t)n) != n) perror("report");
    close(fd);
}

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--version") == 0) {
        puts("vector 0.54.0 (x86_64-unknown-linux-gnu bench 2024-01-01 00:00:00.000000000)");
        return 0;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, NULL);
    report('R');
    if (getenv("BENCH_COLLECTOR_EXIT") != NULL) return 0;
    int sig = 0;
    sigwait(&stop, &sig);
    report('T');
    return 0;
}
