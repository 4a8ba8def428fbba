#include "platform/thread_name.h"

#include <pthread.h>

namespace platform {

void set_current_thread_name(const std::string& name) {
    // The kernel keeps at most 15 bytes plus the terminator.
    std::string shortened = name.substr(0, 15);
    pthread_setname_np(pthread_self(), shortened.c_str());
}

std::string current_thread_name() {
    char buf[32] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

}  // namespace platform
