// Helpers of the optimisation tests: a checked program, its nodes found by
// kind, and a generation context for the loop analyses with the bindings a
// test states.
#pragma once
#include <string>
#include <vector>

#include "../../check/check_support.h"
#include "codegen/opt/opt.h"

// The nodes of kind k under root, in pre-order.
inline void nodes_of_kind(int64_t root, NodeKind k, std::vector<int64_t>& out) {
    if (node_kind(root) == k) out.push_back(root);
    for (int64_t i = 0; i < kid_count(root); i++) nodes_of_kind(kid(root, i), k, out);
}

inline int64_t nth_of_kind(int64_t root, NodeKind k, size_t nth = 0) {
    std::vector<int64_t> all;
    nodes_of_kind(root, k, all);
    return nth < all.size() ? all[nth] : -1;
}

inline int64_t body_of(const std::string& fn) { return find_function(fn)->body; }

// A function being generated: its body is CURRENT_BODY and its locals bind
// each stated name to the next frame slot with the stated TypeCode.
struct LoopProbe {
    ByteBuf code;
    LocalsMap locals;
    std::vector<int64_t> labels;
    std::vector<Fixup> fixups;
    NameMap<int64_t> fn_labels;
    int64_t slot_count = 0;
    GenContext g{code, program_tables.nodes, locals, labels, fixups, fn_labels, 0, slot_count};

    LoopProbe(const std::string& fn, const std::vector<std::pair<std::string, int64_t>>& bindings) {
        codegen_state.CURRENT_BODY = fn.empty() ? -1 : body_of(fn);
        reset_loop_analysis();
        for (const auto& [name, type] : bindings) {
            map_set(locals, name, slot_count * 1024 + type);
            slot_count += type == TC_BYTES ? 2 : 1;
        }
    }
    int64_t slot(const std::string& name) { return map_get(locals, name, int64_t(-1)); }
    // The analysis of the nth while loop of the function.
    int64_t analyse(size_t nth = 0) {
        int64_t w = nth_of_kind(codegen_state.CURRENT_BODY, NODE_WHILE, nth);
        return analyse_loop_bounds(g, kid(w, 0), kid(w, 1));
    }
    // The check form of the nth index expression of the function.
    int64_t check_of(size_t nth) {
        int64_t ix = nth_of_kind(codegen_state.CURRENT_BODY, NODE_INDEX, nth);
        std::string b(name_of(kid(ix, 0)));
        return index_needs_no_bounds_check(g, b, slot(b), kid(ix, 1));
    }
    int64_t fill(size_t nth, FillLoopOperands& ops) {
        int64_t w = nth_of_kind(codegen_state.CURRENT_BODY, NODE_WHILE, nth);
        return match_fill_loop(g, kid(w, 0), kid(w, 1), ops);
    }
};
