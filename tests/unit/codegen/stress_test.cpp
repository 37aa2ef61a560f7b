// Long chains through the whole compile: each generated program is compiled
// by the real pipeline in a child process (so a fatal error or a sanitizer
// report cannot take the test binary down), then the image runs and its
// output is compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../../support/compiler_state.h"
#include "../../support/fatal.h"

namespace {

// One stress program. gtest builds each case's test name from name at 179, so a name must be a
// valid test-name suffix (letters, digits and underscores) and unique among the cases.
struct StressCase {
    const char* name;
    std::string source;
    std::string expected_stdout;
};

// Joins n copies of item with sep between them. For example, n = 3 with item "x" and sep " + "
// gives "x + x + x". When n is 0 or less the result is the empty string.
std::string repeat_join(const std::string& item, const std::string& sep, int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
        if (i) s += sep;
        s += item;
    }
    return s;
}

std::string main_printing(const std::string& body) { return "fn main() -> int {\n" + body + "\n    return 0;\n}\n"; }

std::vector<StressCase> stress_cases() {
    std::vector<StressCase> cases;
    // Adds x = 1 to itself 2000 times, so the printed sum is 2000.
    cases.push_back({"addition_chain", main_printing("    let x = 1;\n    print(" + repeat_join("x", " + ", 2000) + ");"),
                     "2000\n"});
    // Subtracts 2000 ones from 10000. Evaluated left to right, this gives 10000 - 2000 = 8000.
    cases.push_back({"subtraction_chain",
                     main_printing("    print(10000 - " + repeat_join("1", " - ", 2000) + ");"), "8000\n"});
    // All 2000 terms are true because x = 3, so the chain prints true.
    cases.push_back({"and_chain",
                     main_printing("    let x = 3;\n    print(" + repeat_join("x > 1", " && ", 2000) + ");"),
                     "true\n"});
    // Every x < 1 term is false, so the chain of 2000 terms is false and only the else branch
    // prints 2.
    cases.push_back({"or_chain_as_condition",
                     main_printing("    let x = 3;\n    if " + repeat_join("x < 1", " || ", 2000) +
                                   " { print(1); } else { print(2); }"),
                     "2\n"});
    // Joins 1000 two-byte literals, so the length printed is 2000.
    cases.push_back({"concat_chain",
                     main_printing("    let s = " + repeat_join("\"ab\"", " + ", 1000) + ";\n    print(len(s));"),
                     "2000\n"});
    {
        std::string body = "    let x = 0;\n";
        // Adds i % 7 for i from 0 to 2999. That is 428 full cycles of 0..6 at 21 each (8988), plus
        // the last four values 0+1+2+3 = 6, which gives 8994.
        for (int i = 0; i < 3000; i++) body += "    x = x + " + std::to_string(i % 7) + ";\n";
        body += "    print(x);";
        cases.push_back({"many_statements", main_printing(body), "8994\n"});
    }
    {
        std::string body = "    let x = 0;\n";
        // Each new local is x + i with x = 0, so the last one, v1999, holds 1999.
        for (int i = 0; i < 2000; i++) body += "    let v" + std::to_string(i) + " = x + " + std::to_string(i) + ";\n";
        body += "    print(v1999);";
        cases.push_back({"many_locals", main_printing(body), "1999\n"});
    }
    {
        std::string body = "    let x = 150;\n    ";
        // Builds 150 nested else-if tests for x == 0 to x == 149. Since x is 150, none of them
        // matches and the final else prints x.
        for (int i = 0; i < 150; i++) body += "if x == " + std::to_string(i) + " { print(" + std::to_string(i) + "); } else ";
        body += "{ print(x); }";
        cases.push_back({"else_if_chain", main_printing(body), "150\n"});
    }
    {
        // Wraps the literal 7 in 150 levels of parentheses.
        std::string open(150, '(');
        std::string close(150, ')');
        cases.push_back({"nested_parentheses", main_printing("    print(" + open + "7" + close + ");"), "7\n"});
    }
    {
        std::string src;
        // f0 returns its argument, and each fi returns f(i-1) applied to a + 1. Calling f299(0)
        // therefore makes 299 increments through a 300-deep call chain and prints 299.
        for (int i = 0; i < 300; i++)
            src += "fn f" + std::to_string(i) + "(a: int) -> int { return " +
                   (i == 0 ? std::string("a") : "f" + std::to_string(i - 1) + "(a + 1)") + "; }\n";
        src += main_printing("    print(f299(0));");
        cases.push_back({"call_chain", src, "299\n"});
    }
    return cases;
}

// Reads the whole file as bytes. A file that is missing or unreadable yields an empty string.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class StressTest : public ::testing::TestWithParam<StressCase> {};

TEST_P(StressTest, CompilesAndRuns) {
    const StressCase& c = GetParam();
    // mkdtemp replaces the XXXXXX in place, so dir_template holds the new directory's path
    // afterwards.
    char dir_template[] = "/tmp/vesk-stress-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    std::string src = dir + "/p.vk";
    std::string img = dir + "/p";
    // The temporary stream is flushed and closed at the end of this statement, before the compiler
    // reads the file.
    std::ofstream(src) << c.source;
    FatalResult r = capture_fatal([&] {
        // Starts from freshly reset compiler state, so that tables left by an earlier case do not
        // leak into this compile.
        reset_compiler_state();
        veskc_main({src, img});
    });
    // status 0 means the compile returned normally, and r.err shows the diagnostic if it did not.
    ASSERT_EQ(r.status, 0) << c.name << ": veskc wrote " << r.err;
    std::string out = dir + "/out.txt";
    // The shell redirects the image's standard output into out. std::system returns the wait
    // status, which is 0 only for a normal exit with code 0.
    int status = std::system((img + " > " + out).c_str());
    EXPECT_EQ(status, 0) << c.name;
    EXPECT_EQ(read_all(out), c.expected_stdout) << c.name;
    std::remove(out.c_str());
    std::remove(img.c_str());
    std::remove(src.c_str());
    // rmdir removes only an empty directory, which is why the three files are removed first.
    rmdir(dir.c_str());
}

// The case's name becomes the suffix of the gtest name, such as
// LongChains/StressTest.CompilesAndRuns/addition_chain.
INSTANTIATE_TEST_SUITE_P(LongChains, StressTest, ::testing::ValuesIn(stress_cases()),
                         [](const ::testing::TestParamInfo<StressCase>& info) { return std::string(info.param.name); });

}  // namespace
