// Walks over the tree recurse once per level; the parser bounds the depth
// (MAX_TREE_DEPTH), and this gives such a walk the stack that depth needs.
#include <exception>
#include <pthread.h>

#include "base/base.h"
#include "front/front.h"

// Trees up to this depth fit the stack every thread starts with.
static constexpr uint32_t SHALLOW_DEPTH = 1000;

struct StackRun {
    void (*body)() = nullptr;
    std::exception_ptr failure;
};

static void* run_body(void* arg) {
    StackRun* run = static_cast<StackRun*>(arg);
    try {
        run->body();
    } catch (...) {
        run->failure = std::current_exception();
    }
    return nullptr;
}

void run_with_tree_stack(void (*body)()) {
    uint32_t depth = program_tables.nodes.max_depth;
    if (depth <= SHALLOW_DEPTH) {
        body();
        return;
    }
    StackRun run;
    run.body = body;
    pthread_attr_t attr;
    pthread_t thread;
    size_t size = (size_t(8) << 20) + size_t(depth) * STACK_PER_LEVEL;
    if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, size) != 0 ||
        pthread_create(&thread, &attr, run_body, &run) != 0)
        die("veskc: out of memory or invalid size\n");
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (run.failure) std::rethrow_exception(run.failure);
}
