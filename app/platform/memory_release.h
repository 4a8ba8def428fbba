#pragma once

namespace platform {

// Hands the memory that the program has freed back to the system. The C heap otherwise keeps
// freed blocks for later allocations, so a process that once held a large picture would go on
// holding its size. Takes a few milliseconds; call it after large buffers were released.
void release_free_memory();

// From now on every large block (a picture, a PNG) gets pages of its own, which go back to the
// system as soon as it is freed. Without it, the C heap on Linux learns from the first freed
// picture to serve the next ones from the heap, where they stay after use. Call once at start.
void keep_large_blocks_apart();

// Lets the calling thread give way to the others (on Linux, also the threads it starts from
// then on): for work that the user does not wait for.
void lower_current_thread_priority();

}  // namespace platform
