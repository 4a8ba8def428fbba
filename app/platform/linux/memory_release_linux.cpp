#include "platform/memory_release.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void release_free_memory() {
    malloc_trim(0);  // every arena, and free pages inside the heaps too
}

void keep_large_blocks_apart() {
    // A fixed threshold also turns off glibc's sliding one, which grows up to 32 MiB.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
}

void lower_current_thread_priority() {
    // A nice value is per thread on Linux and passes to threads started afterwards.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

}  // namespace platform
