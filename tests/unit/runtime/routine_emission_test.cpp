// The pipeline's runtime points: every label an image needs is created and
// placed once, in the fixed order, and a program that needs a routine not
// written yet is refused with a clear message.
#include <gtest/gtest.h>

#include "driver/driver.h"
#include "io_test_support.h"
#include "../../support/compiler_state.h"

namespace {

TEST(RoutineEmission, EveryRoutineInTableOrder) {
    TestImage image = new_test_image();
    use_runtime(image);
    size_t fixups_before = image.code.fixups.size();
    emit_runtime(image);
    const RuntimeLabels& l = runtime_state.labels;
    const Label order[] = {
        l.print_int, l.alloc, l.map_find, l.int_to_string, l.retain, l.release, l.retain_backing,
        l.rune_to_string, l.utf8_decode, l.mem_account, l.object_size, l.account_object, l.free_by_kind,
        l.file_open, l.file_open_or_die, l.file_write_all, l.file_close, l.file_close_or_die, l.list_push_slot,
        l.list_grow, l.list_copy, l.write_file, l.read_file, l.read_file_result, l.c_string, l.die,
        l.arena_rewind_locked, l.arena_rewind, l.arena_pin, l.buf_append_bytes,
    };
    int64_t previous = -1;
    for (size_t i = 0; i < std::size(order); i++) {
        int64_t at = image.code.labels[size_t(order[i])];
        EXPECT_GT(at, previous) << "routine " << i << " of the table";
        previous = at;
    }
    // Labels of the routines not written yet stay 0 and nothing refers to them.
    for (Label unused : {l.read_file_in_dir, l.list_dir, l.net_listen, l.net_random_u16, l.clock_monotonic_ms})
        EXPECT_EQ(unused, 0);
    EXPECT_GT(image.code.fixups.size(), fixups_before);
    for (const Fixup& f : image.code.fixups) {
        if (f.kind == FIXUP_CODE_REL32) {
            EXPECT_GE(image.code.labels[size_t(f.target)], 0) << "unplaced label";
        }
    }
    EXPECT_EQ(objdump_bad_lines(image), std::vector<std::string>{});
}

TEST(RoutineEmission, ProgramsNeedingLaterRoutinesAreRefused) {
    struct Case {
        const char* builtin;
        const char* message;
    } cases[] = {
        {"read_dir", "veskc: internal: read_dir is not available yet"},
        {"net_read", "veskc: internal: the network builtins are not available yet"},
        {"try_read_file_beneath", "veskc: internal: try_read_file_beneath is not available yet"},
        {"clock_monotonic_ms", "veskc: internal: clock_monotonic_ms is not available yet"},
    };
    for (const Case& k : cases) {
        reset_compiler_state();
        lay_out_data_image_head(data_image);
        parse_program(std::string("fn main() -> int { ") + k.builtin + "(); return 0; }");
        std::vector<int64_t> labels;
        EXPECT_EXIT(create_on_demand_labels(labels, program_tables.functions, program_tables.nodes),
                    ::testing::ExitedWithCode(1), k.message);
    }
    // Without them nothing is refused and no label is made.
    reset_compiler_state();
    lay_out_data_image_head(data_image);
    parse_program("fn main() -> int { return 0; }");
    std::vector<int64_t> labels;
    create_on_demand_labels(labels, program_tables.functions, program_tables.nodes);
    EXPECT_TRUE(labels.empty());
}

}  // namespace
