// Statement dispatch and the scalar statements: let, assignment to a
// variable, print, expression statements, blocks and return.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

// Every unsupported construct ends compilation here, with one message form that names it.
void not_available(std::string_view construct) {
    die("veskc: code generation of " + std::string(construct) + " is not available yet");
}

void gen_stmt(GenContext& g, int64_t stmt) {
    // Each listed kind goes to its own generator; any other node falls through and is generated as
    // an expression.
    switch (node_kind(stmt)) {
    case NODE_LET: gen_let(g, stmt); return;
    case NODE_ASSIGN: gen_assign(g, stmt); return;
    case NODE_PRINT: gen_print(g, stmt); return;
    case NODE_IF: gen_if(g, stmt); return;
    case NODE_WHILE: gen_while(g, stmt); return;
    case NODE_RETURN: gen_return(g, stmt); return;
    case NODE_EXPR_STMT:
        gen_expr_stmt(g, kid(stmt, 0));
        // A fresh string nobody takes is given back with the statement.
        if (expr_type_of(g, kid(stmt, 0)) == TC_STRING) gen_string_temp(g, kid(stmt, 0));
        return;
    case NODE_BLOCK: gen_block(g, stmt); return;
    case NODE_UNSAFE: gen_block(g, kid(stmt, 0)); return;
    case NODE_BREAK:
    case NODE_CONTINUE: gen_break_continue(g, stmt); return;
    case NODE_FOR:
        // A for-in over an array has its own generator; every other for goes to gen_for.
        if (is_array_for_in(g, stmt)) return gen_array_for_in(g, stmt);
        gen_for(g, stmt);
        return;
    case NODE_MATCH: gen_match(g, stmt); return;
    case NODE_ELEM_ASSIGN: gen_elem_assign(g, stmt); return;
    case NODE_SPAWN: gen_spawn(g, stmt, ""); return;
    default: break;
    }
    gen_expr(g, stmt);
}

// A string that another place still holds: the new owner takes a reference
// of its own.
static bool is_shared_string_source(int64_t n) { return !string_expr_is_fresh(n); }

// The string in rax is passed in rdi to retain, so the new owner holds a reference of its own.
static void emit_retain_rax(GenContext& g) {
    emit_lir_mov(g.code, X86_RDI, X86_RAX);
    emit_lir_call(g.code, g.fixups, runtime_state.labels.retain);
}

// Reserves the given number of words starting at the current slot count and returns that first
// index times 1024 plus the type code; with slot_count 5 and code c the result is 5 * 1024 + c.
// frame_reserve dies with the message when the frame is full.
static int64_t new_slot(GenContext& g, int64_t words, int64_t type_code, const char* message) {
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, words, message);
    return base * 1024 + type_code;
}

static void check_let_annotation(GenContext& g, std::string_view t, int64_t init) {
    // Only these annotations are checked here. The width types all accept a plain int, and any
    // other annotation passes unchecked.
    int64_t ty = expr_type_of(g, init);
    if (t == "int" && ty != TC_INT) die("veskc: let int requires int");
    if (t == "string" && ty != TC_STRING) die("veskc: let string requires string");
    if (t == "bool" && ty != TC_BOOL) die("veskc: let bool requires bool");
    if (t == "rune" && ty != TC_RUNE) die("veskc: let rune requires rune");
    if ((t == "u8" || t == "u32" || t == "i32" || t == "u64") && ty != TC_INT)
        die("veskc: let '" + std::string(t) + "' requires an integer");
}

// Compile-time range test of an integer literal for a width kind. u8 takes 0..255, so 256 fails;
// i32 takes -2147483648..2147483647; an unknown kind accepts anything.
static bool width_literal_fits(int64_t k, int64_t v) {
    switch (k) {
    case NARROW_U8: return v >= 0 && v <= 0xff;
    case NARROW_U32: return v >= 0 && v <= 0xffffffffLL;
    case NARROW_I32: return v >= -0x80000000LL && v <= 0x7fffffffLL;
    case NARROW_U64: return v >= 0;
    }
    return true;
}

void gen_let(GenContext& g, int64_t stmt) {
    int64_t init = kid(stmt, 0);
    std::string_view name = name_of(stmt);
    // clone(x) with one argument and a zero value field is reduced to x, so the let proceeds as if
    // it were initialized from x itself.
    if (node_kind(init) == NODE_CALL && name_of(init) == "clone" && kid_count(init) == 1 && value_of(init) == 0)
        init = kid(init, 0);
    std::string annotation = kid2_count(stmt) > 0 ? std::string(kid2(stmt, 0)) : std::string();
    // The handlers run in a fixed order, each returning when it claims the let: spawn, pointer and
    // container first, then the f64 and width annotations, arrays, files, byte data and records,
    // with plain scalars last.
    if (node_kind(init) == NODE_SPAWN) return gen_spawn_let(g, stmt);
    // gen_pointer_let also returns false after copying a pointer's element kind for let q = p, so
    // that let continues below as a plain word.
    if (gen_pointer_let(g, stmt, init, annotation)) return;
    if (gen_container_let(g, stmt, init)) return;
    // Annotation checks run before any code for the initializer is emitted.
    if (!annotation.empty()) check_let_annotation(g, annotation, init);
    // The f64 slot is reserved before check_f64_operand emits the value, and the value is then
    // stored from its result.
    if (annotation == "f64") {
        int64_t slot = new_slot(g, 1, TC_F64, "veskc: f64 does not fit in the frame");
        check_f64_operand(g.code, init, g.nodes, g.locals, g.labels, g.fixups, g.fn_labels, g.print_int_label,
                          g.slot_count);
        bind_local(g, name, slot);
        emit_store_var_result(g.code, g.fixups, slot);
        return;
    }
    if (int64_t k = narrow_int_kind(annotation); k > 0) {
        // Only literals are range-checked at compile time. Other values are truncated to the width
        // by emit_narrow_element, so let b: u8 = 300 is rejected while a computed 300 is stored
        // narrowed.
        if (node_kind(init) == NODE_INT && !width_literal_fits(k, value_of(init)))
            die("veskc: literal out of range for '" + annotation + "'");
        int64_t slot = new_slot(g, 1, TC_WIDTH_BASE + k, "veskc: width local does not fit in the frame");
        gen_expr(g, init);
        emit_narrow_element(g.code, k);
        bind_local(g, name, slot);
        emit_store_rax_var(g.code, slot);
        return;
    }
    // ty is taken once and used by the handlers below.
    int64_t ty = expr_type_of(g, init);
    if (gen_array_let(g, stmt, init, annotation)) return;
    if (gen_file_let(g, stmt, init)) return;
    if (node_kind(init) == NODE_CALL && name_of(init) == "args")
        not_available("the '" + std::string(name_of(init)) + "' builtin");
    if (gen_byte_data_let(g, stmt, init, ty)) return;
    if (ty == TC_LIST) not_available("Lists");
    if (ty == TC_MAP) not_available("Maps");
    // Type codes from TC_FIRST_RECORD up to TC_BUF are records, each equal to the record index
    // plus one.
    if (ty >= TC_FIRST_RECORD && ty < TC_BUF) return gen_let_record(g, stmt, init, ty - 1);
    if (ty == TC_FILE) not_available("files");
    gen_expr(g, init);
    // The storage code is string first, then bool, then rune or f64 as typed, and int for
    // everything else.
    int64_t code = TC_INT;
    if (expr_is_string(init, g.nodes, g.locals))
        code = TC_STRING;
    else if (expr_is_bool(init, g.nodes, g.locals))
        code = TC_BOOL;
    else if (ty == TC_RUNE || ty == TC_F64)
        code = ty;
    int64_t slot = new_slot(g, 1, code, "veskc: more than 512 local slots");
    bind_local(g, name, slot);
    // An f64 result is in xmm0, so it is stored with movsd at the slot's frame offset rather than
    // from rax.
    if (code == TC_F64) {
        emit_bytes(g.code, {0xF2, 0x0F, 0x11, 0x85});  // movsd [rbp+d32], xmm0
        emit_u32(g.code, frame_slot_offset(slot));
        return;
    }
    // A shared string is retained so the local owns one reference. Registering it as DROP_STRING
    // makes the scope exit release it.
    if (code == TC_STRING && is_shared_string_source(init)) emit_retain_rax(g);
    emit_store_rax_var(g.code, slot);
    if (code == TC_STRING) codegen_state.owned.push_back(OwnedLocal{slot, DROP_STRING});
}

// x = x + k and x = x + y on a plain int local: one add into the variable.
static bool gen_in_place_add(GenContext& g, int64_t target, int64_t value) {
    // The add is taken only when idioms are on, the value is a two-operand add whose left operand
    // is the target's own name, and the target is a direct int frame local. x = y + x is not
    // matched.
    if (mode_flags.MODE_NO_IDIOMS) return false;
    if (node_kind(value) != NODE_BINARY || op_of(value) != BIN_ADD || kid_count(value) != 2) return false;
    int64_t l = kid(value, 0);
    int64_t r = kid(value, 1);
    if (node_kind(l) != NODE_NAME || name_of(l) != name_of(target)) return false;
    const int64_t* ts = map_find(g.locals, std::string(name_of(target)));
    if (!ts || is_indirect_slot(*ts) || is_global_slot(*ts) || type_base(*ts) != TC_INT) return false;
    const LoopRegCache& cache = codegen_state.reg_cache;
    // When the loop register cache is on and holds the target in r13, the add goes to r13 instead
    // of the frame word.
    bool target_r13 = cache.on == 1 && *ts == cache.r13_slot;
    // A literal from 0 to 1000000 becomes an imm32 add; a negative or larger literal falls back to
    // the general path.
    if (node_kind(r) == NODE_INT && value_of(r) >= 0 && value_of(r) <= 1000000) {
        if (target_r13) {
            emit_bytes(g.code, {0x49, 0x81, 0xC5});  // add r13, imm32
        } else {
            emit_bytes(g.code, {0x48, 0x81, 0x85});  // add qword [rbp+d32], imm32
            emit_u32(g.code, frame_slot_offset(*ts));
        }
        emit_u32(g.code, value_of(r));
        return true;
    }
    // A right operand that is a direct int local is loaded into rax, from r13 when cached, and
    // added; anything else falls back.
    if (node_kind(r) != NODE_NAME) return false;
    const int64_t* ys = map_find(g.locals, std::string(name_of(r)));
    if (!ys || is_indirect_slot(*ys) || is_global_slot(*ys) || type_base(*ys) != TC_INT) return false;
    if (cache.on == 1 && *ys == cache.r13_slot)
        emit_bytes(g.code, {0x4C, 0x89, 0xE8});  // mov rax, r13
    else
        emit_lir_memld32(g.code, X86_RAX, X86_RBP, frame_slot_offset(*ys));
    if (target_r13) {
        emit_bytes(g.code, {0x49, 0x01, 0xC5});  // add r13, rax
    } else {
        emit_bytes(g.code, {0x48, 0x01, 0x85});  // add qword [rbp+d32], rax
        emit_u32(g.code, frame_slot_offset(*ts));
    }
    return true;
}

static void gen_assign_global(GenContext& g, int64_t target, int64_t value) {
    std::string name(name_of(target));
    // The global's declared type and byte offset come from the program tables, and an unknown name
    // reads 0 for both.
    int64_t gt = map_get(program_tables.GLOBAL_TYPE, name, int64_t(0));
    int64_t et = expr_type_of(g, value);
    int64_t offset = map_get(program_tables.GLOBALS, name, int64_t(0));
    // String and non-string globals reject each other's values. Bytes, f64 and container kinds are
    // dealt with before any value code is emitted.
    if (gt == TC_STRING && et != TC_STRING) die("veskc: assignment to global string requires string");
    if (gt != TC_STRING && et == TC_STRING) die("veskc: non-string global does not accept string");
    if (gt == TC_BYTES) not_available("bytes globals");
    if (gt == TC_F64) {
        check_f64_operand(g.code, value, g.nodes, g.locals, g.labels, g.fixups, g.fn_labels, g.print_int_label,
                          g.slot_count);
        emit_rip_data(g.code, g.fixups, {0xF2, 0x0F, 0x11, 0x05}, offset);  // movsd [rip+d], xmm0
        return;
    }
    if (gt == TC_BUF || gt == TC_LIST || (gt >= TC_FIRST_RECORD && gt < TC_BUF) || gt == TC_ARRAY)
        not_available("container and struct globals");
    gen_expr(g, value);
    // The new string is retained if it is shared, then kept on the stack while release is given
    // the global's address in rdi, and finally stored.
    if (gt == TC_STRING) {
        if (is_shared_string_source(value)) emit_retain_rax(g);
        emit_lir_push(g.code, X86_RAX);
        emit_rip_data(g.code, g.fixups, {0x48, 0x8D, 0x3D}, offset);  // lea rdi, [rip+d]
        emit_lir_call(g.code, g.fixups, runtime_state.labels.release);
        emit_lir_pop(g.code, X86_RAX);
    }
    emit_rip_data(g.code, g.fixups, {0x48, 0x89, 0x05}, offset);  // mov [rip+d], rax
}

void gen_assign(GenContext& g, int64_t stmt) {
    int64_t target = kid(stmt, 0);
    int64_t value = kid(stmt, 1);
    int64_t tk = node_kind(target);
    // Dereference, container, field and index targets are dispatched first; only a plain name
    // continues.
    if (tk == NODE_DEREF) return gen_deref_assign(g, target, value);
    if (gen_container_assign(g, stmt)) return;
    if (tk == NODE_FIELD) return gen_assign_field(g, target, value);
    if (tk == NODE_INDEX) return gen_index_target_assign(g, target, value);
    if (tk != NODE_NAME) die("veskc: unsupported assignment target");
    // gen_reduction_add gets the first chance at a name target.
    if (gen_reduction_add(g, target, value)) return;
    if (is_record_code(expr_type_of(g, target))) return gen_assign_record(g, target, value);
    std::string name(name_of(target));
    // Type checks apply only to names found among the locals. Bool and string must agree in both
    // directions, so an int cannot go into a bool, nor a bool into an int.
    if (const int64_t* s = map_find(g.locals, name)) {
        int64_t t = type_base(*s);
        int64_t et = expr_type_of(g, value);
        if (t == TC_ARRAY) die("veskc: assignment to whole array not supported");
        if ((t == TC_BOOL) != (et == TC_BOOL)) die("veskc: assignment incompatible with bool");
        if ((t == TC_STRING) != (et == TC_STRING)) die("veskc: assignment incompatible with string");
    }
    if (gen_byte_data_assign(g, target, value)) return;
    // The in-place add is tried only after the type checks above.
    if (gen_in_place_add(g, target, value)) return;
    // A global Map is excluded here and continues on the local-slot path below.
    if (is_global_var(name, g.locals) &&
        map_get(program_tables.GLOBAL_TYPE, name, int64_t(0)) != TC_MAP)
        return gen_assign_global(g, target, value);
    int64_t slot = lookup_var_slot(g.locals, name);
    int64_t t = type_base(slot);
    if (t == TC_F64) {
        check_f64_operand(g.code, value, g.nodes, g.locals, g.labels, g.fixups, g.fn_labels, g.print_int_label,
                          g.slot_count);
        emit_store_var_result(g.code, g.fixups, slot);
        return;
    }
    if (t == TC_BYTES || t == TC_BUF || t == TC_LIST || t == TC_MAP || (t >= TC_FIRST_RECORD && t < TC_BUF))
        not_available("assignment of containers and structs");
    gen_expr(g, value);
    // A width local's value is narrowed to its kind, which is the code minus TC_WIDTH_BASE.
    if (t >= TC_WIDTH_BASE + NARROW_U8 && t <= TC_WIDTH_BASE + NARROW_U64) emit_narrow_element(g.code, t - TC_WIDTH_BASE);
    // Retaining the new string before releasing the old means that when both are the same string,
    // its count never reaches zero in between. release gets the variable's address in rdi.
    if (t == TC_STRING) {
        if (is_shared_string_source(value)) emit_retain_rax(g);
        emit_lir_push(g.code, X86_RAX);
        emit_var_storage_rdi(g.code, g.fixups, slot);
        emit_lir_call(g.code, g.fixups, runtime_state.labels.release);
        emit_lir_pop(g.code, X86_RAX);
    }
    emit_store_var_result(g.code, g.fixups, slot);
}

void gen_print(GenContext& g, int64_t stmt) { gen_print_value(g, kid(stmt, 0)); }

void gen_return(GenContext& g, int64_t stmt) {
    // Inside an inlined body the return goes to gen_inline_return instead.
    if (opt_state.INLINE_DEPTH > 0) return gen_inline_return(g, stmt);
    int64_t ret = codegen_state.CURRENT_RETURN_CODE;
    int64_t keep = -1;
    if (kid_count(stmt) > 0) {
        int64_t e = kid(stmt, 0);
        int64_t et = expr_type_of(g, e);
        // Bool, string and bytes returns must match the declared code in both directions.
        if ((ret == TC_BOOL) != (et == TC_BOOL)) die("veskc: return incompatible with bool");
        if ((ret == TC_STRING) != (et == TC_STRING)) die("veskc: return incompatible with string");
        if ((ret == TC_BYTES) != (et == TC_BYTES)) die("veskc: return incompatible with bytes");
        if (ret == TC_FILE) not_available("files");
        // Any record value, a literal included, goes through gen_return_record, which may give
        // back a local to keep from the drop.
        if (expr_struct_id(e, g.nodes, g.locals) > 0 || node_kind(e) == NODE_STRUCT_LIT) {
            keep = gen_return_record(g, e);
        } else {
        if (ret == TC_LIST) gen_list_return(g, e, keep);
        else if (ret == TC_BYTES) gen_bytes_return_value(g, e);
        else gen_expr(g, e);
        // The result is narrowed to the function's declared return width.
        emit_narrow_element(g.code, codegen_state.CURRENT_RETURN_NARROW);
        // Only a string returned by name is handled here; any other string expression passes its
        // reference as computed.
        if (ret == TC_STRING && node_kind(e) == NODE_NAME) {
            int64_t slot = lookup_var_slot(g.locals, std::string(name_of(e)));
            if (!is_indirect_slot(slot) && !is_global_slot(slot) && type_base(slot) == TC_STRING) {
                // The reference moves to the caller; the local's drop releases nothing.
                emit_frame_addr_rcx(g.code, frame_slot_offset(slot));
                emit_bytes(g.code, {0x48, 0xC7, 0x01, 0, 0, 0, 0});  // mov qword [rcx], 0
            } else {
                // A global or a ref parameter keeps its own reference.
                emit_retain_rax(g);
            }
        }
        }
    } else {
        // A bare return yields 0 in rax.
        emit_bytes(g.code, {0x48, 0x31, 0xC0});  // xor rax, rax
    }
    // Temporaries, owned locals other than keep, and the arena are given back only after the
    // result is in rax. rax is pushed around the drops because they emit code of their own.
    gen_release_temps(g, 0, false);
    if (!codegen_state.owned.empty()) {
        emit_lir_push(g.code, X86_RAX);
        gen_drop_locals_except(g, 0, keep);
        emit_lir_pop(g.code, X86_RAX);
    }
    gen_arena_unwind_to(g, 0);
    // Every return path ends by jumping to the function's shared return label.
    emit_jmp_label(g.code, g.fixups, codegen_state.RETURN_LABEL);
}
