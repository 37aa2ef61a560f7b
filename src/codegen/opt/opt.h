// Code generation optimisations: integer constant folding and the inliner
// of the `opt` mode, the read-only tree queries of the loop analyses, the
// bounds analysis that lets the indexes of a counting `while` loop over a
// `bytes` value skip their range checks, and the fill-loop idiom.
//
// Code generation asks these at fixed points: the inline analysis once per
// function before the first function is generated; folding and the inline
// decision at each binary operator and call; the fill-loop match and the
// bounds analysis at each `while`; the bounds question at each `bytes`
// index.  A question they cannot answer for certain gets the ordinary code:
// a check that is not proven unnecessary stays.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "front/front.h"
#include "types/types.h"

struct GenContext;

// ---- int_folding.cpp ----

// 1 for a NODE_INT, or a NODE_NEG over a NODE_INT; nothing else.
bool is_int_const(int64_t n);
// The value of a node that is_int_const accepts (negation wraps).
int64_t int_const_value(int64_t n);
// op (a foldable BinaryOp: 1-11, 14-16) on two constants with the run-time
// results of the generated code; 0 for a zero divisor, out untouched.
int64_t fold_int_binary(int64_t op, int64_t left, int64_t right, int64_t* out);
// True for the BinaryOps fold_int_binary takes.
bool is_foldable_op(int64_t op);

// ---- inline_candidates.cpp / inline_expansion.cpp ----

inline constexpr int64_t INLINE_NODE_BUDGET = 200;
inline constexpr int64_t INLINE_MAX_EXPANSIONS = 1;

// The inliner's facts about one function, by its name.
struct InlineCandidate {
    int64_t inlinable = 0;
    int64_t body = -1;         // the body block's node
    int64_t arity = 0;
    int64_t first_param = 0;   // index of the first parameter name in INLINE_PARAM_NAMES
    int64_t cost = 0;          // nodes of the body, 1..199
    int64_t expansions = 0;    // inline expansions generated so far
};

void analyse_inline_candidate(const FnRecord& fn);
// The budget left (above 0) when the subtree is accepted, 0 when refused;
// types maps the body's variable names to TypeCodes and is updated in place.
int64_t inline_body_budget(int64_t node, int64_t budget, LocalsMap& types);
// The call's argument count when it is to be expanded in place, else 0.
int64_t inline_decision(GenContext& g, int64_t call);
// Generates the callee's body at the call site; its value ends in rax.
void emit_inlined_call(GenContext& g, int64_t call, int64_t argc);
// A `return` of a body under expansion (INLINE_DEPTH above 0).
void gen_inline_return(GenContext& g, int64_t stmt);

// ---- loop_predicates.cpp ----
// Walks over a subtree's kids (never kids2), in pre-order.  Accumulating
// walkers append one entry per match to the Lists they are given.

void collect_assigned_int_literals(int64_t node, std::string_view name, std::vector<int64_t>& values);
void collect_var_steps(int64_t node, std::string_view name, std::vector<int64_t>& bad, std::vector<int64_t>& steps,
                       std::vector<std::string>& step_names);
void expr_takes_address_of(int64_t node, std::string_view name, std::vector<int64_t>& hits);
void subtree_passes_var_by_ref(int64_t node, std::string_view name, std::vector<int64_t>& hits);
// The lets that bind a `bytes` value of length n: their let nodes.
void collect_bytes_of_length(int64_t node, std::string_view n, std::vector<int64_t>& lets);
std::string len_source_of(int64_t node, std::string_view n);
void subtree_has_spawn_or_unsafe(int64_t node, std::vector<int64_t>& hits);
int64_t block_ends_with_assign_to(int64_t node, std::string_view name);
void subtree_has_call(int64_t node, std::vector<int64_t>& hits);
// The let nodes that bind the name.
void subtree_lets_var(int64_t node, std::string_view name, std::vector<int64_t>& lets);
// The low byte of a NODE_INT's value, else -1.
int64_t is_int_literal_node(int64_t node);

// Which binding a name denotes at a node inside root: the let node whose
// binding is in scope there, BINDING_OUTER when no let of root binds it there
// (a parameter or a global), BINDING_OTHER when another binder (a for or
// match variable) may, or when the node is not inside root.
inline constexpr int64_t BINDING_OUTER = -1;
inline constexpr int64_t BINDING_OTHER = -2;
int64_t binding_at(int64_t root, int64_t node, std::string_view name);
// The node whose kids hold node, searched from root; -1 for root itself and
// for a node outside it.
int64_t parent_in(int64_t root, int64_t node);

// ---- loop_bounds.cpp ----

inline constexpr int64_t LOOP_BOUNDS_NAMES = 4;
// Check forms of an index into a `bytes` value.
inline constexpr int64_t CHECK_FULL = 0;
inline constexpr int64_t CHECK_NONE = 1;
inline constexpr int64_t CHECK_SIGN = 2;

// The loop under analysis while its body is generated.  The `bytes`
// variables are recorded by SlotCode (-1 for an empty entry): a name may be
// rebound inside the body, a live binding's slot is its own.
struct LoopBounds {
    int64_t active = 0;
    int64_t index_slot = 0;
    int64_t start_value = 0;
    int64_t may_be_negative = 0;
    int64_t bytes_slots[LOOP_BOUNDS_NAMES] = {-1, -1, -1, -1};
};

// What both loop analyses require of the names they rely on, over the
// function body root: the variable is never assigned, has at most one let
// (returned in lets when given) and has neither its address nor a ref taken.
bool is_never_changed(int64_t root, std::string_view name, std::vector<int64_t>* lets);
// The binding of bound n at the loop condition: its single let (lets holds
// n's lets), BINDING_OUTER for the parameter, BINDING_OTHER when neither.
int64_t loop_bound_binding(int64_t root, int64_t cond, std::string_view n, const std::vector<int64_t>& lets);
// The let of a `bytes` variable of length n is the variable's binding at the
// condition, and its length came from the loop's n.
bool bytes_let_matches(int64_t root, int64_t cond, int64_t let, int64_t n_binding, std::string_view n);

bool is_plain_counted_loop(GenContext& g, int64_t root, int64_t cond, int64_t body, std::string_view& i,
                           std::string_view& n, int64_t& islot);
void reset_loop_analysis();
int64_t analyse_loop_bounds(GenContext& g, int64_t cond, int64_t body);
// The check form for index expression `index` into the `bytes` variable
// whose SlotCode is slot.
int64_t index_needs_no_bounds_check(GenContext& g, std::string_view name, int64_t slot, int64_t index);

// ---- bounds_checks.cpp ----

// With the index in rax: its range check in the form the analysis leaves,
// then the data pointer of the variable at slot in rdx.
void emit_byte_index_check(GenContext& g, std::string_view name, int64_t slot, int64_t index);

// ---- fill_loop.cpp ----

// Four words once a loop matched: the rbp displacement of b's length word,
// that of i, the fill byte, the start literal.
using FillLoopOperands = std::vector<int64_t>;

int64_t match_fill_loop(GenContext& g, int64_t cond, int64_t body, FillLoopOperands& operands);
void emit_fill_loop(GenContext& g, const FillLoopOperands& operands);

// ---- the state kept between the calls ----

struct OptState {
    NameMap<InlineCandidate> inline_candidates;
    std::vector<std::string> INLINE_PARAM_NAMES;
    int64_t INLINE_DEPTH = 0;
    LoopBounds loop_bounds;
};

extern OptState opt_state;
