/*
 * Keeps four name-keyed tables scoped like a function's locals. Before each change made inside a
 * function, it logs whether the name had an entry and what its old value was, so leaving a scope
 * can replay that log backwards. name_tables_begin_function replays the whole log and then opens
 * the bottom mark. name_scope_enter pushes a mark holding the log length and the sizes of the
 * List-variable and array-local registries, and name_scope_leave rolls back to the innermost mark.
 * Every mutator first bumps TYPE_EPOCH, which makes remembered expression types stale.
 */
#include "base/base.h"
#include "types/types.h"

NameTables name_tables;

// Any id other than 0, 1 or 2 yields TASK_RESULT_CODE.
static ScopedNameTable& table_by_id(int64_t id) {
    NameTables& t = name_tables;
    switch (id) {
        case 0: return t.LIST_ELEM_CODE;
        case 1: return t.LIST_ELEM_WORDS;
        case 2: return t.PTR_ELEM_KIND;
        default: return t.TASK_RESULT_CODE;
    }
}

// Finds the id by comparing addresses; a table that is not one of the four gives -1, which
// name_set treats as a silent no-op.
static int64_t table_id(const ScopedNameTable& table) {
    for (int64_t id = 0; id < 4; id++)
        if (&table_by_id(id) == &table) return id;
    return -1;
}

// Records what a change inside a scope must restore when the scope ends.
static void remember(int64_t id, const std::string& name) {
    // Outside any function nothing is logged, so those entries survive every undo_to.
    if (name_tables.scopes.empty()) return;
    ScopedNameTable& t = table_by_id(id);
    auto it = t.entries.find(name);
    NameUndo u;
    u.table = id;
    u.name = name;
    u.had = it != t.entries.end();
    // old matters only when had is set; had false makes the undo erase the name.
    u.old = u.had ? it->second : 0;
    name_tables.undo.push_back(u);
}

// Pops newest first, so when one name changed twice the oldest saved value is the one left.
static void undo_to(size_t mark) {
    NameTables& nt = name_tables;
    while (nt.undo.size() > mark) {
        NameUndo u = nt.undo.back();
        nt.undo.pop_back();
        ScopedNameTable& t = table_by_id(u.table);
        if (u.had) t.entries[u.name] = u.old;
        else t.entries.erase(u.name);
    }
}

void name_set(ScopedNameTable& table, const std::string& name, int64_t value) {
    name_tables.TYPE_EPOCH++;
    int64_t id = table_id(table);
    if (id < 0) return;
    // Only a new name can hit NAME_MAP_LIMIT; overwriting an existing name is allowed at the
    // limit.
    if (!table.entries.count(name) && table.entries.size() >= NAME_MAP_LIMIT) die(MSG_MAP_OVERFLOW);
    // Logging must come before the write so the saved value is the previous one.
    remember(id, name);
    table.entries[name] = value;
}

bool name_has(const ScopedNameTable& table, const std::string& name) { return table.entries.count(name) != 0; }

int64_t name_get(const ScopedNameTable& table, const std::string& name, int64_t fallback) {
    auto it = table.entries.find(name);
    return it == table.entries.end() ? fallback : it->second;
}

// Each erased entry is logged, so the outer scope's value returns when this scope closes.
void name_bind(const std::string& name) {
    name_tables.TYPE_EPOCH++;
    for (int64_t id = 0; id < 4; id++) {
        ScopedNameTable& t = table_by_id(id);
        if (!t.entries.count(name)) continue;
        remember(id, name);
        t.entries.erase(name);
    }
}

void name_tables_begin_function(const std::string& fn_name) {
    NameTables& nt = name_tables;
    nt.TYPE_EPOCH++;
    // Undoes every change the previous function made before its marks are cleared.
    undo_to(0);
    nt.scopes.clear();
    nt.CURRENT_FN_NAME = fn_name;
    nt.LIST_VAR_BASE = int64_t(nt.LIST_VAR_NAMES.size());
    nt.ARRAY_LOCALS_BASE = int64_t(nt.ARRAY_LOCALS.size());
    // This bottom mark is never popped by name_scope_leave.
    name_scope_enter();
}

void name_scope_enter() {
    NameTables& nt = name_tables;
    nt.TYPE_EPOCH++;
    nt.scopes.push_back(NameScopeMark{nt.undo.size(), nt.LIST_VAR_NAMES.size(), nt.ARRAY_LOCALS.size()});
}

void name_scope_leave() {
    NameTables& nt = name_tables;
    nt.TYPE_EPOCH++;
    if (nt.scopes.size() <= 1) return;  // the function scope ends with the function
    NameScopeMark m = nt.scopes.back();
    nt.scopes.pop_back();
    undo_to(m.undo);
    // Bindings of the closed block are no longer visible.
    if (int64_t(m.list_vars) >= nt.LIST_VAR_BASE && m.list_vars <= nt.LIST_VAR_NAMES.size()) {
        nt.LIST_VAR_NAMES.resize(m.list_vars);
        nt.LIST_VAR_TYPES.resize(m.list_vars);
    }
    if (int64_t(m.array_locals) >= nt.ARRAY_LOCALS_BASE && m.array_locals <= nt.ARRAY_LOCALS.size()) {
        nt.ARRAY_LOCALS.resize(m.array_locals);
        nt.ARRAY_LOCALS_TYPES.resize(m.array_locals);
    }
}

void list_var_enter(const std::string& name, const std::string& list_type) {
    name_tables.TYPE_EPOCH++;
    name_tables.LIST_VAR_NAMES.push_back(name);
    name_tables.LIST_VAR_TYPES.push_back(list_type);
}

void array_local_enter(const std::string& name, const std::string& array_type) {
    name_tables.TYPE_EPOCH++;
    name_tables.ARRAY_LOCALS.push_back(name);
    name_tables.ARRAY_LOCALS_TYPES.push_back(array_type);
}
