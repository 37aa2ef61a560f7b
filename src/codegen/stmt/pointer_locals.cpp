// Raw pointers as plain words: a `ptr T` local, a name copied from one, and
// a `ptr T` parameter.  Each records the element kind of its target, which
// a dereference reads.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"

bool gen_pointer_let(GenContext& g, int64_t stmt, int64_t init, const std::string& annotation) {
    std::string name(name_of(stmt));
    if (!is_ptr_type(annotation)) {
        // let q = p with p a tracked pointer: q gets the element kind and
        // continues as a plain word.
        if (!annotation.empty() || node_kind(init) != NODE_NAME) return false;
        std::string source(name_of(init));
        const int64_t* slot = map_find(g.locals, source);
        if (slot && type_base(*slot) == TC_PTR && name_has(name_tables.PTR_ELEM_KIND, source))
            name_set(name_tables.PTR_ELEM_KIND, name, name_get(name_tables.PTR_ELEM_KIND, source, 0));
        return false;
    }
    name_set(name_tables.PTR_ELEM_KIND, name, check_ptr_elem_type(annotation));
    int64_t base = g.slot_count;
    frame_reserve(g.slot_count, 1, "veskc: pointer local does not fit in the frame");
    int64_t slot = base * 1024 + TC_PTR;
    if (expr_type_of(g, init) != TC_PTR) die("veskc: pointer local requires a pointer value");
    gen_expr(g, init);
    bind_local(g, name, slot);
    emit_store_rax_var(g.code, slot);
    return true;
}

int64_t bind_pointer_param(const std::string& name, const std::string& type_text) {
    name_set(name_tables.PTR_ELEM_KIND, name, check_ptr_elem_type(type_text));
    return TC_PTR;
}
