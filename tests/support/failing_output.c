/* Loaded with LD_PRELOAD into a tool under test: standard output as a
 * device or file system that misbehaves. FAILING_OUTPUT=zero makes every
 * write to fd 1 take nothing (return 0); FAILING_OUTPUT=close lets the
 * writes through and fails the close of fd 1 with EIO, as NFS may. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* mode(void) {
    const char* m = getenv("FAILING_OUTPUT");
    return m ? m : "";
}

ssize_t write(int fd, const void* data, size_t size) {
    static ssize_t (*real)(int, const void*, size_t);
    if (!real) {
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    }
    if (fd == 1 && size > 0 && strcmp(mode(), "zero") == 0) {
        return 0;
    }
    return real(fd, data, size);
}

int close(int fd) {
    static int (*real)(int);
    if (!real) {
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    }
    if (fd == 1 && strcmp(mode(), "close") == 0) {
        real(fd);
        errno = EIO;
        return -1;
    }
    return real(fd);
}
