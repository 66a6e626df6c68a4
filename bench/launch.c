/* Runs one command and reports what it cost, without adding the measuring
 * process to the figures: fork, exec, wait4.
 *
 *   launch [-o FILE] [-r FIFO] [-i SECONDS] [-t SECONDS] -- COMMAND [ARG...]
 *
 * The command's standard output and error go to FILE (default /dev/null).
 * Prints one line of key=value pairs:
 *   wall_us    from just before fork to the end of the command
 *   maxrss_kb  the command's peak resident set (wait4's ru_maxrss)
 *   exit       exit status, or 128+signal
 * With -r, the command (or a descendant) reports through FIFO, whose path it
 * finds in BENCH_READY: "R <ns>" when it runs (ready_us: time to get there)
 * and "T <ns>" when it receives SIGTERM; the launcher then sends SIGTERM to
 * the command (0.6 s after it is ready, past the daemon's settling delay)
 * and reports relay_us, the time from that kill to the report.
 * Times are CLOCK_MONOTONIC nanoseconds, shared by all processes.
 * With -i, after the command is ready (or after 0.6 s without -r) the
 * launcher watches it idle for SECONDS: idle_rss_kb at the end, idle_ticks
 * (user+system clock ticks) and idle_switches (context switches) over the
 * window; then it sends SIGTERM.
 * -t bounds the whole run (default 120 s); past it the command is killed. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void die(const char* what) {
    perror(what);
    exit(2);
}

/* Reads one "X <ns>" record from the FIFO within the deadline; 0 when none,
 * also as soon as the command has ended without writing it (pidfd). */
static long long await_record(int fd, char kind, long long deadline, int pidfd) {
    static char buf[256];
    static size_t have;
    for (;;) {
        for (char* nl; (nl = memchr(buf, '\n', have)) != NULL;) {
            *nl = '\0';
            long long ns = 0;
            char k = 0;
            int ok = sscanf(buf, "%c %lld", &k, &ns) == 2 && k == kind;
            size_t used = (size_t)(nl - buf) + 1;
            memmove(buf, nl + 1, have - used);
            have -= used;
            if (ok) return ns;
        }
        long long left = deadline - now_ns();
        if (left <= 0) return 0;
        struct pollfd p[2] = {{fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
        int r = poll(p, 2, (int)(left / 1000000) + 1);
        if (r < 0 && errno != EINTR) die("poll");
        if (r <= 0) continue;
        /* What the command wrote before it ended is read first. */
        if (p[0].revents & POLLIN) {
            ssize_t n = read(fd, buf + have, sizeof buf - have - 1);
            if (n > 0) have += (size_t)n;
            continue;
        }
        if (p[1].revents & POLLIN) return 0;
    }
}

struct sample {
    long rss_kb;
    long long ticks;
    long long switches;
};

static struct sample sample_of(pid_t pid) {
    struct sample s = {0, 0, 0};
    char path[64], line[512];
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE* f = fopen(path, "r");
    if (f != NULL) {
        while (fgets(line, sizeof line, f) != NULL) {
            long v;
            if (sscanf(line, "VmRSS: %ld", &v) == 1) s.rss_kb = v;
            if (sscanf(line, "voluntary_ctxt_switches: %ld", &v) == 1) s.switches += v;
            if (sscanf(line, "nonvoluntary_ctxt_switches: %ld", &v) == 1) s.switches += v;
        }
        fclose(f);
    }
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    f = fopen(path, "r");
    if (f != NULL) {
        if (fgets(line, sizeof line, f) != NULL) {
            /* Fields after the command name, which ends with the last ')'. */
            char* p = strrchr(line, ')');
            unsigned long long utime = 0, stime = 0;
            if (p != NULL &&
                sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) == 2) {
                s.ticks = (long long)(utime + stime);
            }
        }
        fclose(f);
    }
    return s;
}

static void sleep_ns(long long ns) {
    struct timespec ts = {ns / 1000000000LL, ns % 1000000000LL};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int main(int argc, char** argv) {
    const char* fifo = NULL;
    const char* output = "/dev/null";
    double idle = 0, limit = 120;
    int opt;
    while ((opt = getopt(argc, argv, "+o:r:i:t:")) != -1) {
        switch (opt) {
            case 'o': output = optarg; break;
            case 'r': fifo = optarg; break;
            case 'i': idle = atof(optarg); break;
            case 't': limit = atof(optarg); break;
            default:
                fprintf(stderr, "usage: launch [-o FILE] [-r FIFO] [-i SECONDS] [-t SECONDS] -- COMMAND...\n");
                return 2;
        }
    }
    if (optind >= argc) die("no command");

    int fd = -1;
    if (fifo != NULL) {
        unlink(fifo);
        if (mkfifo(fifo, 0600) != 0) die("mkfifo");
        /* Opened before the command starts, so no report can be lost. */
        fd = open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) die("open fifo");
        /* A writer of our own keeps the FIFO from reading as closed between
         * the reports, so poll() sleeps until one arrives. */
        if (open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC) < 0) die("open fifo for writing");
        setenv("BENCH_READY", fifo, 1);
    }

    const long long start = now_ns();
    const long long deadline = start + (long long)(limit * 1e9);
    pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) {
            perror(output);
            _exit(127);
        }
        execvp(argv[optind], argv + optind);
        perror(argv[optind]);
        _exit(127);
    }
    /* The command's end is seen through a descriptor, so every wait below
     * has a deadline. */
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) die("pidfd_open");

    long long ready = 0, relay = 0;
    struct sample before = {0, 0, 0}, after = {0, 0, 0};
    int signalled = 0;
    if (fd >= 0) {
        long long at = await_record(fd, 'R', deadline, pidfd);
        if (at > 0) ready = at - start;
    }
    if (idle > 0) {
        /* Past the daemon's settling delay before the window opens. */
        sleep_ns(600000000LL);
        before = sample_of(pid);
        sleep_ns((long long)(idle * 1e9));
        after = sample_of(pid);
    }
    if (fd >= 0 && idle == 0) {
        /* The daemon relays a stop only after its settling delay. */
        sleep_ns(600000000LL);
    }
    if (fd >= 0 || idle > 0) {
        const long long kill_at = now_ns();
        kill(pid, SIGTERM);
        signalled = 1;
        if (fd >= 0) {
            long long at = await_record(fd, 'T', deadline, pidfd);
            if (at > 0) relay = at - kill_at;
        }
    }

    struct pollfd p = {pidfd, POLLIN, 0};
    for (;;) {
        long long left = deadline - now_ns();
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        int r = poll(&p, 1, (int)(left / 1000000) + 1);
        if (r > 0) break;
        if (r < 0 && errno != EINTR) die("poll");
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) != pid) die("wait4");
    const long long end = now_ns();

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("wall_us=%lld maxrss_kb=%ld exit=%d", (end - start) / 1000, ru.ru_maxrss, code);
    if (fd >= 0) printf(" ready_us=%lld relay_us=%lld", ready / 1000, relay / 1000);
    if (idle > 0) {
        printf(" idle_rss_kb=%ld idle_ticks=%lld idle_switches=%lld", after.rss_kb, after.ticks - before.ticks,
               after.switches - before.switches);
    }
    printf(" timed_out=%d\n", end >= deadline);
    (void)signalled;
    if (fifo != NULL) unlink(fifo);
    return 0;
}
