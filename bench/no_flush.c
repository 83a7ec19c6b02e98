/* Preloaded (LD_PRELOAD) into a velmarix run by bench/run to take the
 * flushes to stable storage out of it: fsync and its kin answer success at
 * once. The run with and without it, on the same disk-backed folder, shows
 * what durability costs a job. Only for measuring: never in a real run. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

int fsync(int fd) {
    (void)fd;
    return 0;
}

int fdatasync(int fd) {
    (void)fd;
    return 0;
}

int syncfs(int fd) {
    (void)fd;
    return 0;
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
    (void)fd;
    (void)offset;
    (void)count;
    (void)flags;
    return 0;
}
