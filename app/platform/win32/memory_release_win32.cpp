#include "platform/memory_release.h"

#include <windows.h>

namespace platform {

void release_free_memory() {
    // Large blocks go back to the system when freed; this coalesces and decommits the rest.
    HeapCompact(GetProcessHeap(), 0);
}

void keep_large_blocks_apart() {
    // The process heap already gives blocks above about 512 KiB pages of their own.
}

void lower_current_thread_priority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

}  // namespace platform
