#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "../../support/fatal.h"
#include "../front/test_support.h"

namespace fs = std::filesystem;

// A FIFO without a writer as the main file (both command-line forms) or as an
// import ends the run with the I/O message at once; the alarm turns a hang
// into a failed case instead of a stuck suite.
TEST(CommandLine, FifoInputsFailAtOnce) {
    char tmpl[] = "/tmp/vesk-cli-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string fifo = dir + "/fifo.vk";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir + "/main.vk") << "import \"fifo.vk\";\nfn main() {}\n";
    const std::vector<std::vector<std::string>> command_lines = {
        {"--check", fifo},
        {fifo, dir + "/out"},
        {"--check", dir + "/main.vk"},
        {dir + "/main.vk", dir + "/out"},
    };
    for (const std::vector<std::string>& args : command_lines) {
        FatalResult r = capture_fatal([&] {
            alarm(10);
            reset_compiler_state();
            veskc_main(args);
        });
        EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, "veskc: I/O error or file too large\n") << args[0] << " " << args[1];
    }
    EXPECT_FALSE(fs::exists(dir + "/out"));
    fs::remove_all(dir);
}
