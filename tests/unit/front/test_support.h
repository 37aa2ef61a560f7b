// Shared helpers of the front-end and type-layer unit tests: a fresh run
// state, parsing a source text, and a compact text form of a Node tree.
#pragma once
#include <string>

#include "../../support/compiler_state.h"

// Resets everything, lays out the data image head and parses src as the main file.
inline void parse_source(const std::string& src) {
    // The reset comes first so nothing from an earlier test's tables or image carries over; the
    // data image head is then laid out before parse_program runs.
    reset_compiler_state();
    lay_out_data_image_head(data_image);
    parse_program(src);
}

// The body block of function `name`.
inline int64_t body_of(const std::string& name) {
    // Linear search in table order: the first function with a matching name wins. -1 means no such
    // function, and first_statement passes the result straight to node_at without checking it.
    for (const FnRecord& f : program_tables.functions)
        if (f.name == name) return f.body;
    return -1;
}

// Maps operator codes 1 to 18 to their source spelling, for example 7 to "!=" and 17 to "<<". Slot
// 0 and every code outside 1..18 read "?".
inline std::string binary_op_text(int64_t op) {
    static const char* const ops[] = {"?", "+", "-", "*", "/", "%", "==", "!=", "<", "<=", ">", ">=",
                                      "||", "&&", "|", "^", "&", "<<", ">>"};
    // The range test keeps the lookup inside the 19-entry table.
    return op >= 1 && op <= 18 ? ops[op] : "?";
}

// One line per tree: (kind-word fields kids...).
inline std::string tree_text(int64_t i) {
    // Children are rendered first, each with a leading space, then each kids2 string in single
    // quotes. For example, a binary node with op 1 over the ints 1 and 2 becomes "(+ 1 2)".
    const Node& n = node_at(i);
    std::string kids;
    // The recursion goes as deep as the tree does.
    for (int64_t k : n.kids) kids += " " + tree_text(k);
    for (const std::string& s : n.kids2) kids += " '" + s + "'";
    switch (n.kind) {
        // Leaf kinds return their text alone, so any kids they carry are not shown.
        case NODE_INT: return std::to_string(n.value);
        case NODE_NAME: return n.name;
        case NODE_STRING: return "\"" + n.name + "\"";
        case NODE_BOOL: return n.value ? "true" : "false";
        case NODE_BINARY: return "(" + binary_op_text(n.op) + kids + ")";
        case NODE_NEG: return "(neg" + kids + ")";
        case NODE_NOT: return "(not" + kids + ")";
        case NODE_ADDR: return "(addr" + kids + ")";
        case NODE_DEREF: return "(deref" + kids + ")";
        case NODE_CALL: return "(call " + n.name + "/" + std::to_string(n.value) + kids + ")";
        case NODE_SPAWN: return "(spawn " + n.name + "/" + std::to_string(n.value) + kids + ")";
        case NODE_FIELD: return "(field " + n.name + kids + ")";
        case NODE_INDEX: return "(index" + kids + ")";
        case NODE_VIEW: return "(view" + kids + ")";
        case NODE_TRY: return "(try" + kids + ")";
        case NODE_VARIANT: return "(variant " + n.name + "." + std::to_string(n.value) + kids + ")";
        case NODE_STRUCT_LIT: return "(struct " + n.name + kids + ")";
        case NODE_ARRAY_LIT: return "(array" + kids + ")";
        case NODE_LIST_NEW: return "(list " + n.name + kids + ")";
        case NODE_MAP_NEW: return "(map)";
        case NODE_BUF_NEW: return "(buf)";
        case NODE_BUFFER: return "(buffer" + kids + ")";
        case NODE_BYTES: return "(bytes" + kids + ")";
        // No space separates the word and the number, so a cast with value 3 prints as "(cast3
        // ...)".
        case NODE_CAST: return "(cast" + std::to_string(n.value) + kids + ")";
        // Shows value and op joined by a slash, and ignores the kids.
        case NODE_F64: return "(f64 " + std::to_string(n.value) + "/" + std::to_string(n.op) + ")";
        case NODE_RUNE: return "(rune " + std::to_string(n.value) + ")";
        case NODE_LET: return "(let " + n.name + kids + ")";
        case NODE_ASSIGN: return "(assign" + kids + ")";
        case NODE_PRINT: return "(print" + kids + ")";
        case NODE_IF: return "(if" + kids + ")";
        case NODE_WHILE: return "(while" + kids + ")";
        case NODE_RETURN: return "(return" + kids + ")";
        case NODE_EXPR_STMT: return "(expr" + kids + ")";
        case NODE_BLOCK: return "{" + kids + "}";
        // As with cast, the value follows "for" with no space, then the name and the kids.
        case NODE_FOR: return "(for" + std::to_string(n.value) + " " + n.name + kids + ")";
        case NODE_ELEM_ASSIGN: return "(elem " + n.name + "/" + std::to_string(n.value) + kids + ")";
        case NODE_BREAK: return "(break)";
        case NODE_CONTINUE: return "(continue)";
        case NODE_MATCH: return "(match/" + std::to_string(n.value) + kids + ")";
        case NODE_UNSAFE: return "(unsafe" + kids + ")";
        // Unknown kinds still print, as "(kind<number> ...)", so a new kind shows up in a failing
        // expectation instead of being dropped.
        default: return "(kind" + std::to_string(n.kind) + kids + ")";
    }
}

// The tree of the first statement of main's body, for `fn main() { <stmt> }`.
inline std::string first_statement(const std::string& body, const std::string& prelude = "") {
    // The prelude goes ahead of main, so declarations the statement needs can be supplied there.
    // kids.at(0) throws std::out_of_range when the body parses to no statements.
    parse_source(prelude + "fn main() { " + body + " }");
    return tree_text(node_at(body_of("main")).kids.at(0));
}
