#pragma once

namespace platform {

// Hands the memory that the program has freed back to the system. The C heap otherwise keeps
// freed blocks for later allocations, so a process that once held a large picture would go on
// holding its size. Takes a few milliseconds; call it after large buffers were released.
void release_free_memory();

// Lets the calling thread give way to the others (on Linux, also the threads it starts from
// then on): for work that the user does not wait for.
void lower_current_thread_priority();

}  // namespace platform
