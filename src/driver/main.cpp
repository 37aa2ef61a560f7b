/*
 * Turns argv, minus the program name, into the argument list for veskc_main. Every allocation
 * failure, whether it comes through the new handler or a thrown bad_alloc or length_error, ends
 * with one fixed message.
 */
#include <new>
#include <stdexcept>

#include "driver/driver.h"

// Made before any allocation can fail, so reporting one allocates nothing.
static const std::string MSG_OUT_OF_MEMORY = "veskc: out of memory or invalid size\n";

[[noreturn]] static void out_of_memory() { die(MSG_OUT_OF_MEMORY); }

int main(int argc, char** argv) {
    std::set_new_handler(out_of_memory);
    try {
        std::vector<std::string> args;
        for (int i = 1; i < argc; i++) args.push_back(argv[i]);
        return veskc_main(args);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const std::length_error&) {
        out_of_memory();
    }
}
