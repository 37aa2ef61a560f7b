/*
 * Checks the checker's move tracking and the block scopes of local bindings. Moves are recorded in
 * MOVE_JOURNAL, an ordered list that scopes cut back to a saved length and that merges filter.
 * Keys include the current function name, so each test sets CUR_FN_NAME before marking moves.
 */
#include <gtest/gtest.h>

#include "check_support.h"

// Clears all checker state and names the function that the following marks belong to.
static void fresh_function(const std::string& fn) {
    checker_state = CheckerState{};
    checker_state.CUR_FN_NAME = fn;
}

TEST(Moves, ArmScopesAndMerging) {
    fresh_function("f");
    mark_moved("before");
    // mark is the journal length before either arm; it is used afterwards to turn the arms' moves
    // into possible moves.
    size_t mark = checker_state.MOVE_JOURNAL.size();
    // then arm moves a, else arm may use it again
    int64_t saved = enter_scope();
    mark_moved("a");
    EXPECT_TRUE(is_moved("a"));
    EXPECT_TRUE(is_moved("before"));
    // Leaving the scope drops the moves made inside it, so a, moved only in the then arm, is no
    // longer moved here.
    leave_scope(saved);
    EXPECT_FALSE(is_moved("a"));
    saved = enter_scope();
    EXPECT_FALSE(is_moved("a"));
    size_t arm = checker_state.MOVE_JOURNAL.size();
    mark_moved("b");
    // Rolling back to arm drops b, so an arm that never falls through adds nothing to the merge.
    rollback_moves(arm);  // an arm that always leaves
    leave_scope(saved);
    // After both arms, a, moved in one of them, counts as moved, while b, which was rolled back,
    // does not.
    mark_maybe_moved_since(mark);
    EXPECT_TRUE(is_moved("a"));
    EXPECT_FALSE(is_moved("b"));
    // Suppressed moves leave no trace.
    checker_state.MOVES_SUPPRESSED = 1;
    mark_moved("c");
    checker_state.MOVES_SUPPRESSED = 0;
    EXPECT_FALSE(is_moved("c"));
    // The journal holds one entry per move, in order, and c never entered it.
    EXPECT_EQ(checker_state.MOVE_JOURNAL, (std::vector<std::string>{"before", "a"}));
}

TEST(Moves, MergeDropsNamedEntriesOnly) {
    fresh_function("f");
    mark_moved("x");
    size_t mark = checker_state.MOVE_JOURNAL.size();
    mark_moved("bind");
    mark_moved("y");
    mark_moved("bind");
    mark_moved("y");
    // merge_moves_since removes only the listed names recorded after mark, and keeps duplicates of
    // the other names in place.
    merge_moves_since(mark, {"bind"});
    EXPECT_EQ(checker_state.MOVE_JOURNAL, (std::vector<std::string>{"x", "y", "y"}));
    // A target past the current length changes nothing, while rolling back to 1 keeps only the
    // first entry.
    rollback_moves(10);
    EXPECT_EQ(checker_state.MOVE_JOURNAL.size(), 3u);
    rollback_moves(1);
    EXPECT_EQ(checker_state.MOVE_JOURNAL, (std::vector<std::string>{"x"}));
}

TEST(Moves, KeysCarryTheFunction) {
    fresh_function("f");
    mark_moved("x");
    checker_state.CUR_FN_NAME = "g";
    EXPECT_FALSE(is_moved("x"));
    // REF_PARAMS entries are keyed as "function#parameter", so p counts as a ref parameter only
    // while CUR_FN_NAME is f.
    checker_state.REF_PARAMS.insert("f#p");
    EXPECT_FALSE(is_ref_param("p"));
    checker_state.CUR_FN_NAME = "f";
    EXPECT_TRUE(is_ref_param("p"));
}

// A block's own binding hides the outer one while the block lasts; its
// moves do not make the outer variable moved, while the block's moves of
// outer variables stay.
TEST(Bindings, BlockScopesLocalsDepthsAndMoves) {
    parse_for_check("fn main() -> int { return 0; }\n");
    fresh_function("main");
    name_tables_begin_function("main");
    LocalsMap locals;
    bind_local(locals, "outer", TC_FILE);
    bind_local(locals, "kept", TC_INT);
    // open_bindings starts a block scope. The inner binding of outer hides the outer one until
    // close_bindings restores TC_FILE.
    open_bindings(locals);
    bind_local(locals, "outer", TC_STRING);
    bind_local(locals, "inner", TC_BOOL);
    // deep is bound at parallel depth 2, and its depth entry goes with the block, while the entry
    // for the outer binding of outer (0) remains.
    checker_state.PARALLEL_DEPTH = 2;
    bind_local(locals, "deep", TC_INT);
    checker_state.PARALLEL_DEPTH = 0;
    mark_moved("outer");
    mark_moved("kept");
    EXPECT_EQ(map_get(locals, "outer", int64_t(-1)), TC_STRING);
    close_bindings(locals);
    EXPECT_EQ(map_get(locals, "outer", int64_t(-1)), TC_FILE);
    EXPECT_FALSE(map_has(locals, "inner"));
    EXPECT_FALSE(map_has(locals, "deep"));
    EXPECT_EQ(locals.keys, (std::vector<std::string>{"outer", "kept"}));
    EXPECT_EQ(checker_state.DECL_PARALLEL_DEPTH.count("deep"), 0u);
    EXPECT_EQ(checker_state.DECL_PARALLEL_DEPTH["outer"], 0);
    EXPECT_FALSE(is_moved("outer"));
    EXPECT_TRUE(is_moved("kept"));
    EXPECT_EQ(checker_state.MOVE_JOURNAL, (std::vector<std::string>{"kept"}));
}

// The per-name tables follow the same scopes.
TEST(Bindings, NameTablesFollowBlocks) {
    check_source(
        "fn main() -> int {\n"
        "    let xs = List[int]();\n"
        "    { let xs = List[string](); push(ref xs, \"s\"); }\n"
        "    push(ref xs, 1);\n"
        "    return 0;\n"
        "}\n");
    // Once the block ends, xs is again a List[int], so pushing a string fails with this message.
    FatalResult r = check_failure(
        "fn main() -> int {\n"
        "    let xs = List[int]();\n"
        "    { let xs = List[string](); }\n"
        "    push(ref xs, \"s\");\n"
        "    return 0;\n"
        "}\n");
    EXPECT_EQ(r.err, "veskc: check: push of value incompatible with the List element");
}
