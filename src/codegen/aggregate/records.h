// Record values in generated code: structs, resources and enums (Option and
// Result included).
//
// A record value of record r is struct_size_words(r) consecutive words; word
// 0, the highest-addressed, is field 0 (an enum's tag), word w lies 8w bytes
// below it.  A local keeps its value in frame words; an expression leaves the
// address of word 0 in rax.  That address is either a place (a variable or a
// field of one, which keeps owning the value) or a heap block that the
// expression hands over: a call result, an enum variant, a field taken out of
// such a value.  Whoever receives a handed-over block moves its words out and
// marks the block freed, so block arenas can give the memory back.
//
// Owned parts of a value: strings (one reference each), List fields (their
// data blocks), file handles, and the same parts of nested records and of
// the payloads of the variant an enum's tag selects.  A copy into a new home
// retains the strings and copies the Lists; a move takes the words as they
// are; a drop releases each owned part once.
#pragma once
#include <cstdint>
#include <string>

struct GenContext;
struct FnRecord;

// DropKinds of record values: a value in frame words, and a frame word that
// holds the address of a handed-over heap value (a pending temporary).
inline constexpr int64_t DROP_RECORD_BASE = 100;
inline constexpr int64_t DROP_RECORD_BLOCK_BASE = 200000;

// Where word 0 of a record value lies: [base + disp].  Bases are rbp, r14 or
// r15, which the runtime routines keep.
struct RecordPlace {
    int64_t base = 0;
    int64_t disp = 0;
};

// ---- aggregate/record_layout.cpp ----

bool is_record_code(int64_t type_code);
// The record index a type text names, 0 for none.
int64_t record_of_type(const std::string& t);
// 1 when a value of record r owns something a drop must give back.
bool record_needs_drop(int64_t r);
// 1 when expression n (of a record type) hands over a heap block rather
// than naming a place.
bool record_expr_is_handed_over(GenContext& g, int64_t n);
// 1 when a string-valued expression yields a reference of its own: not a
// variable, nor a field or element of a value some variable holds.
bool string_expr_is_fresh(int64_t n);

// ---- aggregate/record_copies.cpp ----

void gen_drop_record(GenContext& g, int64_t r, RecordPlace at);
// deep: strings retained and Lists copied (a copy); else the words only (a move).
void gen_copy_record(GenContext& g, int64_t r, RecordPlace dst, RecordPlace src, bool deep);
// A moved-out file handle reads closed (-1), so the source's drop closes nothing.
void gen_clear_file_handles(GenContext& g, int64_t r, RecordPlace at);
// mov qword [reg - 8 * words], -1: the heap block whose word 0 reg
// addresses, of that many words, is marked freed.
void gen_mark_block_freed(GenContext& g, int64_t reg, int64_t words);
// rax := word 0 of a new heap block of record r (rax and rcx change).
void gen_alloc_record(GenContext& g, int64_t r);
// The handed-over value whose word 0 reg (r14 or r15) addresses is dropped
// and its block freed.
void gen_drop_handed_over(GenContext& g, int64_t r, int64_t reg);
// With rax at word 0 of the value of expression n (record r): the value is
// copied (a place) or moved (a handed-over block, then freed) into dst.
void gen_take_record(GenContext& g, int64_t n, int64_t r, RecordPlace dst);
// Pending temporary of a handed-over block in rax: dropped after its statement.
void gen_park_handed_over(GenContext& g, int64_t n, int64_t r);
// The drop of a DropKind of DROP_RECORD_BASE and above.
void gen_drop_record_local(GenContext& g, int64_t slot, int64_t kind);

// ---- aggregate/struct_literals.cpp ----

// Writes a struct literal or a copy of a struct variable into the frame words
// whose word 0 is at rbp + disp.
void gen_struct_literal(GenContext& g, int64_t n, int64_t disp, int64_t r);
// Builds the value of expression n (record r) into frame words from word
// index base: literals in place, everything else copied or moved.
void gen_record_into_frame(GenContext& g, int64_t n, int64_t r, int64_t disp);

// ---- aggregate/record_exprs.cpp ----

// rax := the address of word 0 of the record variable slot.
void gen_record_var_address(GenContext& g, int64_t slot);
void gen_field_read(GenContext& g, int64_t n);
void gen_enum_variant(GenContext& g, int64_t n);
void gen_try(GenContext& g, int64_t n);
// rax := the address of word 0 of a field chain rooted at a variable, for
// the stores of field assignments; returns the record of that place.
int64_t gen_place_address(GenContext& g, int64_t n);

// ---- aggregate/record_calls.cpp ----

// The TypeCode of a record parameter's type text, 0 when it names none.
int64_t record_param_code(const std::string& t);
// A by-value record argument's address into rax.
void gen_record_argument(GenContext& g, int64_t arg);
// The prologue's copies of by-value record parameters into frame words.
void gen_record_params(GenContext& g, const FnRecord& fn);

// ---- aggregate/list_assignment.cpp ----

// With rsi at the source List: a copy of it (list_type its type text) into
// the two words at dst, with a block of its own (not counted here).
void emit_list_copy(GenContext& g, const std::string& list_type, RecordPlace dst);
// The same from a List variable or a field of a variable's value.
void gen_list_copy_from(GenContext& g, int64_t v, const std::string& list_type, RecordPlace dst);
// A List value (list_type its type text) into the two words at the storage
// of slot plus disp: the old List freed, the new one owned and counted.
void gen_assign_via_temp(GenContext& g, int64_t value, int64_t slot, int64_t disp, const std::string& list_type);

// ---- stmt/record_statements.cpp ----

void gen_let_record(GenContext& g, int64_t stmt, int64_t init, int64_t r);
void gen_assign_record(GenContext& g, int64_t target, int64_t value);
void gen_assign_field(GenContext& g, int64_t target, int64_t value);
// rax := a heap block with the value; returns the slot of a local whose
// value moved into it (not to be dropped), else -1.
int64_t gen_return_record(GenContext& g, int64_t e);
void gen_expr_stmt(GenContext& g, int64_t e);

// ---- stmt/match_statements.cpp ----

void gen_match(GenContext& g, int64_t stmt);

// ---- call/memory_builtins.cpp ----

// 1 when the call is mem_live() or mem_peak(), generated.
int64_t gen_memory_builtin(GenContext& g, int64_t n);
