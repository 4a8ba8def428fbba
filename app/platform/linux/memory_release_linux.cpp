#include "platform/memory_release.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

void release_free_memory() {
    malloc_trim(0);  // every arena, and free pages inside the heaps too
}

void lower_current_thread_priority() {
    // A nice value is per thread on Linux and passes to threads started afterwards.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
}

}  // namespace platform
