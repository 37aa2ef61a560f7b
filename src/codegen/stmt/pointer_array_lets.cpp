// The let forms of raw pointers and fixed arrays: locals that own nothing
// the scope exit releases.  Each records the facts later code reads: the
// element kind of a pointer's target, the type text of an array.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

static bool is_int_like_code(int64_t t) { return t == TC_INT || (t > TC_WIDTH_BASE && t <= TC_WIDTH_BASE + 4); }

void emit_array_literal(GenContext& g, int64_t lit, int64_t base, const std::string& type) {
    std::string elem = array_elem_type(type);
    int64_t size = type_size_words(elem);
    if (kid_count(lit) != array_len(type)) die("veskc: array literal size does not match the type");
    for (int64_t i = 0; i < kid_count(lit); i++) {
        int64_t e = kid(lit, i);
        if (is_array_type(elem)) {
            if (node_kind(e) != NODE_ARRAY_LIT) die("veskc: nested array requires an array literal");
            emit_array_literal(g, e, base + i * size, elem);
            continue;
        }
        int64_t k = node_kind(e);
        if (k != NODE_INT && k != NODE_NEG && k != NODE_CAST && k != NODE_NAME)
            die("veskc: array element requires a constant or simple variable");
        if (k == NODE_NAME && !is_int_like_code(type_base(lookup_var_slot(g.locals, std::string(name_of(e))))))
            die("veskc: array element type mismatch");
        gen_expr(g, e);
        emit_narrow_element(g.code, narrow_int_kind(elem));
        emit_frame_store_rax(g.code, frame_slot_offset((base + i * size) * 1024));
    }
}

// "[N]int" for an unannotated literal of int-like elements.
std::string array_literal_type(GenContext& g, int64_t lit) {
    if (kid_count(lit) == 0) die("veskc: empty array literal needs an annotation");
    for (int64_t i = 0; i < kid_count(lit); i++)
        if (!is_int_like_code(expr_type_of(g, kid(lit, i)))) die("veskc: unannotated array literal needs int elements");
    // Appended piece by piece: GCC 12 warns falsely on "[" + temporary.
    std::string t = "[";
    t += std::to_string(kid_count(lit));
    t += "]int";
    return t;
}

bool gen_array_let(GenContext& g, int64_t stmt, int64_t init, const std::string& annotation) {
    std::string a;
    if (annotation.size() >= 3 && annotation[0] == '[')
        a = annotation;
    else if (node_kind(init) == NODE_ARRAY_LIT)
        a = array_literal_type(g, init);
    else
        return false;
    if (node_kind(init) != NODE_ARRAY_LIT) die("veskc: array local requires an array literal");
    if (kid_count(init) != array_len(a)) die("veskc: array literal size does not match the type");
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, array_len(a) * type_size_words(array_elem_type(a)),
                  "veskc: array does not fit in the frame");
    // The elements are read before the name means the new array.
    emit_array_literal(g, init, base, a);
    std::string name(name_of(stmt));
    name_bind(name);
    array_local_enter(name, a);
    bind_local(g, name, base * 1024 + TC_ARRAY);
    return true;
}

// let p: ptr T = e, and let q = p of a tracked pointer (which only passes
// the element kind on; the let itself goes on as a plain one).
bool gen_pointer_let(GenContext& g, int64_t stmt, int64_t init, const std::string& annotation) {
    std::string name(name_of(stmt));
    if (annotation.empty()) {
        if (node_kind(init) != NODE_NAME) return false;
        std::string src(name_of(init));
        const int64_t* s = map_find(g.locals, src);
        if (!s || type_base(*s) != TC_PTR || !name_has(name_tables.PTR_ELEM_KIND, src)) return false;
        int64_t k = name_get(name_tables.PTR_ELEM_KIND, src, 0);
        name_bind(name);
        name_set(name_tables.PTR_ELEM_KIND, name, k);
        return false;
    }
    if (annotation.size() <= 4 || annotation.compare(0, 4, "ptr ") != 0) return false;
    int64_t k = check_ptr_elem_type(annotation);
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, 1, "veskc: pointer local does not fit in the frame");
    int64_t slot = base * 1024 + TC_PTR;
    if (expr_type_of(g, init) != TC_PTR) die("veskc: pointer local requires a pointer value");
    gen_expr(g, init);
    emit_store_rax_var(g.code, slot);
    name_bind(name);
    name_set(name_tables.PTR_ELEM_KIND, name, k);
    bind_local(g, name, slot);
    return true;
}
