/* Preloaded into a benchmark client: counts its heap allocations and its usbfs ioctls, and
 * the thread CPU time spent inside those ioctls, so that the client's own CPU can be told
 * apart from the time the (emulated) kernel takes. Writes "allocations ioctls ioctl_cpu_ns"
 * to the file named by TESSAL_PROBE_OUT when the process ends. Loaded before umockdev's
 * preload library, so the ioctls it times are the ones the client makes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static atomic_ulong allocations, ioctls, ioctlNs;

void* malloc(size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    return __libc_realloc(memory, size);
}
int posix_memalign(void** memory, size_t alignment, size_t size) {
    atomic_fetch_add_explicit(&allocations, 1, memory_order_relaxed);
    *memory = __libc_memalign(alignment, size);
    return *memory ? 0 : 12;
}

static unsigned long ThreadNs(void) {
    struct timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return (unsigned long)now.tv_sec * 1000000000ul + (unsigned long)now.tv_nsec;
}

int ioctl(int fd, unsigned long request, ...) {
    static int (*next)(int, unsigned long, ...);
    if (!next) next = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (((request >> 8) & 0xFF) != 'U') return next(fd, request, arg);
    unsigned long start = ThreadNs();
    int result = next(fd, request, arg);
    atomic_fetch_add_explicit(&ioctlNs, ThreadNs() - start, memory_order_relaxed);
    atomic_fetch_add_explicit(&ioctls, 1, memory_order_relaxed);
    return result;
}

__attribute__((destructor)) static void Report(void) {
    const char* path = getenv("TESSAL_PROBE_OUT");
    if (!path) return;
    FILE* out = fopen(path, "w");
    if (!out) return;
    fprintf(out, "%lu %lu %lu\n", atomic_load(&allocations), atomic_load(&ioctls),
            atomic_load(&ioctlNs));
    fclose(out);
}
