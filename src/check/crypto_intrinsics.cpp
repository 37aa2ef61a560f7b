// Shapes of the crypto intrinsics.
#include "check/check.h"

// One row per intrinsic: the argument count and ref mask, the type test, and the test that named
// arguments are local variables, each test with its own failure message.
struct IntrinsicShape {
    const char* name;
    int64_t count;
    // Compared with the call node's value, one bit per argument; 7 marks arguments 0, 1 and 2 as
    // ref, and 0x17 marks arguments 0, 1, 2 and 4.
    int64_t ref_mask;          // -1: not looked at
    const char* types;         // per argument: 'b' bytes, 'i' int, '-' not tested in the shape test
    const char* shape_message;
    // Each digit is an argument index, so "012" tests arguments 0, 1 and 2.
    const char* var_positions;  // positions of the variable test, as digits
    bool var_bytes;             // the variable test also asks for bytes
    const char* var_message;
};

static const IntrinsicShape INTRINSICS[] = {
    {"aesni_encrypt_blocks", 2, 3, "--", "aesni_encrypt_blocks expects two ref bytes arguments", "01", true,
     "aesni_encrypt_blocks expects local bytes variables"},
    {"clmul64", 3, 1, "bii", "clmul64 expects (ref bytes, int, int)", "0", true,
     "clmul64 expects (ref bytes, int, int)"},
    {"clmul64x3", 7, 1, "-------", "clmul64x3 expects (ref bytes, int, int, int, int, int, int)", "0", true,
     "clmul64x3 expects a local bytes output"},
    {"sar64", 2, -1, "ii", "sar64 expects (int, int)", "", false, ""},
    {"load64le", 2, -1, "bi", "load64le/load64be expect (bytes, int)", "0", false,
     "load64le/load64be require a local bytes value"},
    {"load64be", 2, -1, "bi", "load64le/load64be expect (bytes, int)", "0", false,
     "load64le/load64be require a local bytes value"},
    {"store64be", 3, 1, "bii", "store64be expects (ref bytes, int, int)", "0", false,
     "store64be requires a local bytes value"},
    {"xor_bytes3", 4, 7, "---i", "xor_bytes3 expects (ref bytes, ref bytes, ref bytes, int)", "012", true,
     "xor_bytes3 expects local bytes variables"},
    {"gcm_counter_blocks", 3, 3, "bbi", "gcm_counter_blocks expects (ref bytes, ref bytes, int)", "01", false,
     "gcm_counter_blocks expects local bytes variables"},
    {"umul128", 4, 3, "iiii", "umul128 expects (ref int, ref int, int, int)", "01", false,
     "umul128 requires two distinct local output integers"},
    {"xor_bytes16_at", 3, 3, "--i", "xor_bytes16_at expects (ref bytes, ref bytes, int)", "01", true,
     "xor_bytes16_at expects local bytes variables"},
    {"ghash_table_rows_xor_window", 7, 0x17, "---i-ii",
     "ghash_table_rows_xor_window expects four ref bytes arguments and three ints", "0124", true,
     "ghash_table_rows_xor_window expects local bytes variables"},
};

// A bare name bound in locals; globals count too, since check_function binds them into locals.
static bool is_variable_arg(int64_t a, const NodeList& nodes, const LocalsMap& locals) {
    const Node& an = nodes[size_t(a)];
    return an.kind == NODE_NAME && map_has(locals, an.name);
}

bool is_crypto_intrinsic(const std::string& name) {
    for (const IntrinsicShape& s : INTRINSICS)
        if (name == s.name) return true;
    return false;
}

// Calls whose name has no row are left alone; for a matching row the shape test runs first, then
// the variable test, then the per-name extra rules, and any failure stops the checker.
void check_crypto_intrinsic(int64_t n, const NodeList& nodes, const LocalsMap& locals) {
    const Node& node = nodes[size_t(n)];
    for (const IntrinsicShape& s : INTRINSICS) {
        if (node.name != s.name) continue;
        bool ok = int64_t(node.kids.size()) == s.count && (s.ref_mask < 0 || node.value == s.ref_mask);
        // The type loop runs only when the count matched, so every i indexes a real argument.
        for (int64_t i = 0; ok && i < s.count; i++) {
            int64_t t = expr_type(node.kids[size_t(i)], nodes, locals);
            if (s.types[i] == 'b' && t != TC_BYTES) ok = false;
            if (s.types[i] == 'i' && t != TC_INT) ok = false;
        }
        // clmul64's one message covers its variable test too.
        if (ok && node.name == "clmul64" && !is_variable_arg(node.kids[0], nodes, locals)) ok = false;
        if (!ok) check_fail(s.shape_message);
        for (const char* p = s.var_positions; *p; p++) {
            // The digit minus '0' gives the argument index; the count was already checked against
            // the row, so the listed positions lie inside the argument list.
            int64_t a = node.kids[size_t(*p - '0')];
            if (!is_variable_arg(a, nodes, locals) || (s.var_bytes && expr_type(a, nodes, locals) != TC_BYTES))
                check_fail(s.var_message);
        }
        // The two output integers of umul128 must be different variables, so passing the same name
        // twice fails.
        if (node.name == "umul128" && nodes[size_t(node.kids[0])].name == nodes[size_t(node.kids[1])].name)
            check_fail(s.var_message);
        // The row marks all seven arguments '-', so the six int operands are tested here with
        // their own message.
        if (node.name == "clmul64x3")
            for (size_t i = 1; i < 7; i++)
                if (expr_type(node.kids[i], nodes, locals) != TC_INT) check_fail("clmul64x3 operands must be int");
        return;
    }
}
