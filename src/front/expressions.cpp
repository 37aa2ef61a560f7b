#include "base/base.h"
#include "front/front.h"
#include "types/types.h"

void nest_enter(const TokenList& tokens, int64_t pos) {
    if (++program_tables.NEST_DEPTH > MAX_NEST_DEPTH) fail_at_token(tokens, pos, "nesting too deep");
}

void nest_leave() { program_tables.NEST_DEPTH--; }

void mark_uses_tasks() { program_tables.PROGRAM_USES_TASKS = 1; }

bool match_symbol_pair(const TokenList& tokens, int64_t i, const std::string& src, std::string_view first,
                       std::string_view second) {
    return token_is_symbol(tokens, i, src, first) && token_is_symbol(tokens, i + 1, src, second);
}

static void stamp(NodeList& nodes, int64_t index, const Token& t) {
    if (nodes[size_t(index)].line == 0) {
        nodes[size_t(index)].line = t.line;
        nodes[size_t(index)].column = t.column;
    }
}

// The argument list of a call or spawn, after its "(": fills args and the ref
// mask (bit i: argument i written with ref) and consumes the ")".
static void parse_arguments(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                            NodeList& nodes, std::vector<int64_t>& args, int64_t& mask) {
    mask = 0;
    if (!token_is_symbol(tokens, pos, src, ")")) {
        if (token_is_word(tokens, pos, src, "ref")) {
            pos += 1;
            mask = 1;
        }
        args.push_back(parse_expr(src, tokens, pos, data, nodes));
        while (token_is_symbol(tokens, pos, src, ",")) {
            pos += 1;
            if (token_is_word(tokens, pos, src, "ref")) {
                pos += 1;
                if (args.size() >= 63) die("veskc: too many ref arguments");
                mask |= int64_t(1) << args.size();
            }
            args.push_back(parse_expr(src, tokens, pos, data, nodes));
        }
    }
    expect_symbol(tokens, pos, src, ")");
}

static bool is_task_builtin(const std::string& w) {
    return w == "task_mark" || w == "task_pending" || w == "task_join_last" || w == "task_join_any" ||
           w == "task_any_ready";
}

static int64_t parse_call(const std::string& w, const std::string& src, const TokenList& tokens, int64_t& pos,
                          ByteBuf& data, NodeList& nodes) {
    pos += 1;  // the "("
    std::vector<int64_t> args;
    int64_t mask = 0;
    parse_arguments(src, tokens, pos, data, nodes, args, mask);
    size_t n = args.size();
    if (w == "Buf" && n == 0) return push_node(nodes, new_node(NODE_BUF_NEW));
    if ((w == "u8" || w == "u32" || w == "i32" || w == "u64") && n == 1) {
        if (mask != 0) die("veskc: cast does not accept ref");
        Node c = new_node1(NODE_CAST, args[0]);
        c.value = narrow_int_kind(w);
        return push_node(nodes, std::move(c));
    }
    if (w == "buffer" && n == 1) {
        if (mask != 0) die("veskc: buffer does not accept ref");
        return push_node(nodes, new_node1(NODE_BUFFER, args[0]));
    }
    if (is_task_builtin(w)) mark_uses_tasks();
    if (w == "bytes" && n == 1) {
        if (mask != 0) die("veskc: bytes does not accept ref");
        return push_node(nodes, new_node1(NODE_BYTES, args[0]));
    }
    Node c = make_call_node(w, args);
    c.value = mask;
    return push_node(nodes, std::move(c));
}

static int64_t parse_spawn(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                           NodeList& nodes) {
    pos += 1;  // "spawn"
    std::string name = expect_identifier(tokens, pos, src);
    expect_symbol(tokens, pos, src, "(");
    std::vector<int64_t> args;
    int64_t mask = 0;
    parse_arguments(src, tokens, pos, data, nodes, args, mask);
    mark_uses_tasks();
    ProgramTables& pt = program_tables;
    if (!map_has(pt.SPAWNED_SET, name)) pt.SPAWNED_FNS.push_back(name);
    map_set(pt.SPAWNED_SET, name, int64_t(1));
    Node s = make_call_node(name, args);
    s.kind = NODE_SPAWN;
    s.value = mask;
    return push_node(nodes, std::move(s));
}

static int64_t parse_constructor(const std::string& w, const std::string& src, const TokenList& tokens,
                                 int64_t& pos, ByteBuf& data, NodeList& nodes) {
    pos += 1;  // the "["
    if (w == "Map") {
        expect_map_constructor_rest(tokens, pos, src);
        return push_node(nodes, new_node(NODE_MAP_NEW));
    }
    std::string t = parse_type_name(tokens, pos, src);
    expect_symbol(tokens, pos, src, "]");
    expect_symbol(tokens, pos, src, "(");
    Node l = new_node(NODE_LIST_NEW);
    l.name = t;
    if (!token_is_symbol(tokens, pos, src, ")")) {
        l.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
        if (token_is_symbol(tokens, pos, src, ","))
            die("veskc: List constructor accepts at most one capacity argument");
    }
    expect_symbol(tokens, pos, src, ")");
    return push_node(nodes, std::move(l));
}

static int64_t parse_struct_literal(const std::string& w, const std::string& src, const TokenList& tokens,
                                    int64_t& pos, ByteBuf& data, NodeList& nodes) {
    pos += 1;  // the "{"
    Node s = new_node(NODE_STRUCT_LIT);
    s.name = w;
    while (!token_is_symbol(tokens, pos, src, "}")) {
        s.kids2.push_back(expect_identifier(tokens, pos, src));
        expect_symbol(tokens, pos, src, ":");
        s.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
        if (token_is_symbol(tokens, pos, src, ",")) pos += 1;
    }
    expect_symbol(tokens, pos, src, "}");
    return push_node(nodes, std::move(s));
}

int64_t parse_primary(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                      NodeList& nodes) {
    Token t = token_at(tokens, pos);
    ProgramTables& pt = program_tables;
    if (t.kind == TOKEN_INT) {
        int64_t v = int_literal_value(tokens, pos, src);
        pos += 1;
        return push_node(nodes, make_int_node(v));
    }
    if (t.kind == TOKEN_FLOAT) {
        std::string text = token_text(tokens, pos, src);
        uint64_t digits = 0;
        int64_t decimals = 0;
        bool seen_point = false;
        for (char c : text) {
            if (c == '.') {
                seen_point = true;
                continue;
            }
            digits = digits * 10 + uint64_t(c - '0');
            if (seen_point) decimals++;
        }
        pos += 1;
        Node f = new_node(NODE_F64);
        f.value = int64_t(digits);
        f.op = decimals;
        return push_node(nodes, std::move(f));
    }
    if (t.kind == TOKEN_RUNE) {
        int64_t cp = lex_rune_literal(tokens, pos, src);
        pos += 1;
        Node r = new_node(NODE_RUNE);
        r.value = cp;
        return push_node(nodes, std::move(r));
    }
    if (t.kind == TOKEN_STRING) {
        std::string raw = token_text(tokens, pos, src);
        pos += 1;
        int64_t offset = int64_t(data.size());
        int64_t count = unescape_string_literal(data, raw);
        Node s = make_string_node(raw, offset);
        s.op = count;
        return push_node(nodes, std::move(s));
    }
    if (token_is_symbol(tokens, pos, src, "(")) {
        pos += 1;
        int64_t e = parse_expr(src, tokens, pos, data, nodes);
        expect_symbol(tokens, pos, src, ")");
        return e;
    }
    if (t.kind == TOKEN_WORD) {
        std::string w = token_text(tokens, pos, src);
        if (w == "true" || w == "false") {
            pos += 1;
            Node b = new_node(NODE_BOOL);
            b.value = w == "true" ? 1 : 0;
            return push_node(nodes, std::move(b));
        }
        if (w == "spawn") return parse_spawn(src, tokens, pos, data, nodes);
        if (const int64_t* c = map_find(pt.CONSTS, w)) {
            pos += 1;
            return push_node(nodes, make_int_node(*c));
        }
        pos += 1;
        if (token_is_symbol(tokens, pos, src, "(")) return parse_call(w, src, tokens, pos, data, nodes);
        if (token_is_symbol(tokens, pos, src, "[") && (w == "List" || w == "Map"))
            return parse_constructor(w, src, tokens, pos, data, nodes);
        if (token_is_symbol(tokens, pos, src, "{") && map_has(record_tables.RECORD_NAMES, w))
            return parse_struct_literal(w, src, tokens, pos, data, nodes);
        return push_node(nodes, make_name_node(w));
    }
    if (token_is_symbol(tokens, pos, src, "[")) {
        pos += 1;
        Node a = new_node(NODE_ARRAY_LIT);
        while (!token_is_symbol(tokens, pos, src, "]")) {
            a.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
            if (token_is_symbol(tokens, pos, src, ",")) pos += 1;
        }
        expect_symbol(tokens, pos, src, "]");
        return push_node(nodes, std::move(a));
    }
    fail_at_token(tokens, pos, "expected expression");
}

int64_t parse_operand(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                      NodeList& nodes) {
    Token t = token_at(tokens, pos);
    int64_t index = parse_primary(src, tokens, pos, data, nodes);
    stamp(nodes, index, t);
    return index;
}

// The record index an enum variant on `n` refers to, or -1 for a field
// access; resolves Result/Option through the declared types in scope.
static bool variant_target(const std::string& n, int64_t& record) {
    record = -1;
    if (map_has(record_tables.RECORD_NAMES, n)) return variant_count(struct_index(n)) >= 1;
    if (n != "Result" && n != "Option") return false;
    const std::string* places[2] = {&program_tables.CURRENT_RETURN_TYPE, &program_tables.CURRENT_LET_TYPE};
    for (const std::string* p : places) {
        const std::string& t = *p;
        if (t.size() > n.size() && t.compare(0, n.size(), n) == 0 && t[n.size()] == '[' &&
            map_has(record_tables.RECORD_NAMES, t)) {
            record = struct_index(t);
            break;
        }
    }
    return true;
}

static int64_t parse_suffixes(int64_t base, const std::string& src, const TokenList& tokens, int64_t& pos,
                              ByteBuf& data, NodeList& nodes) {
    bool consumed = true;
    while (consumed) {
        consumed = false;
        while (token_is_symbol(tokens, pos, src, "[")) {
            consumed = true;
            pos += 1;
            int64_t i = parse_expr(src, tokens, pos, data, nodes);
            if (token_is_symbol(tokens, pos, src, ".")) {
                expect_symbol(tokens, pos, src, ".");
                expect_symbol(tokens, pos, src, ".");
                int64_t j = parse_expr(src, tokens, pos, data, nodes);
                expect_symbol(tokens, pos, src, "]");
                Node v = new_node(NODE_VIEW);
                v.kids = {base, i, j};
                base = push_node(nodes, v);
            } else {
                expect_symbol(tokens, pos, src, "]");
                base = push_node(nodes, new_node2(NODE_INDEX, base, i));
            }
        }
        while (token_is_symbol(tokens, pos, src, ".") && token_at(tokens, pos + 1).kind == TOKEN_WORD) {
            consumed = true;
            pos += 1;
            std::string f = expect_identifier(tokens, pos, src);
            int64_t record = -1;
            bool variant = false;
            std::string n;
            if (nodes[size_t(base)].kind == NODE_NAME) {
                n = nodes[size_t(base)].name;
                variant = variant_target(n, record);
            }
            if (!variant) {
                Node fld = new_node1(NODE_FIELD, base);
                fld.name = f;
                base = push_node(nodes, fld);
                continue;
            }
            if (record == -1) record = enum_index(n);
            int64_t v = variant_index(record, f);
            if (v < 0) die("veskc: unknown variant '" + f + "' in enum '" + n + "'");
            Node var = new_node(NODE_VARIANT);
            if (token_is_symbol(tokens, pos, src, "(")) {
                pos += 1;
                if (!token_is_symbol(tokens, pos, src, ")")) {
                    var.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
                    while (token_is_symbol(tokens, pos, src, ",")) {
                        pos += 1;
                        var.kids.push_back(parse_expr(src, tokens, pos, data, nodes));
                    }
                }
                expect_symbol(tokens, pos, src, ")");
            }
            var.name = struct_by_index(record).name;
            var.value = v;
            base = push_node(nodes, var);
        }
    }
    while (token_is_symbol(tokens, pos, src, "?")) {
        pos += 1;
        base = push_node(nodes, new_node1(NODE_TRY, base));
    }
    return base;
}

int64_t parse_postfix(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                      NodeList& nodes) {
    int64_t prefix_kind = 0;
    if (token_is_symbol(tokens, pos, src, "-")) prefix_kind = NODE_NEG;
    else if (token_is_symbol(tokens, pos, src, "&") && !token_is_symbol(tokens, pos + 1, src, "&"))
        prefix_kind = NODE_ADDR;
    else if (token_is_symbol(tokens, pos, src, "*")) prefix_kind = NODE_DEREF;
    else if (token_is_symbol(tokens, pos, src, "!") && !token_is_symbol(tokens, pos + 1, src, "="))
        prefix_kind = NODE_NOT;
    if (prefix_kind != 0) {
        nest_enter(tokens, pos);
        pos += 1;
        int64_t operand = parse_postfix(src, tokens, pos, data, nodes);
        nest_leave();
        return push_node(nodes, new_node1(prefix_kind, operand));
    }
    int64_t base = parse_operand(src, tokens, pos, data, nodes);
    return parse_suffixes(base, src, tokens, pos, data, nodes);
}

// ---- binary levels, tightest first ----

static int64_t parse_mul(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                         NodeList& nodes) {
    int64_t left = parse_postfix(src, tokens, pos, data, nodes);
    while (true) {
        int64_t op = 0;
        if (token_is_symbol(tokens, pos, src, "*")) op = BIN_MUL;
        else if (token_is_symbol(tokens, pos, src, "/")) op = BIN_DIV;
        else if (token_is_symbol(tokens, pos, src, "%")) op = BIN_MOD;
        if (op == 0) return left;
        pos += 1;
        int64_t right = parse_postfix(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(op, left, right));
    }
}

static int64_t parse_add(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                         NodeList& nodes) {
    int64_t left = parse_mul(src, tokens, pos, data, nodes);
    while (true) {
        int64_t op = 0;
        if (token_is_symbol(tokens, pos, src, "+")) op = BIN_ADD;
        else if (token_is_symbol(tokens, pos, src, "-")) op = BIN_SUB;
        if (op == 0) return left;
        pos += 1;
        int64_t right = parse_mul(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(op, left, right));
    }
}

static int64_t parse_shift(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                           NodeList& nodes) {
    int64_t left = parse_add(src, tokens, pos, data, nodes);
    while (true) {
        int64_t op = 0;
        if (match_symbol_pair(tokens, pos, src, "<", "<")) op = BIN_SHL;
        else if (match_symbol_pair(tokens, pos, src, ">", ">")) op = BIN_SHR;
        if (op == 0) return left;
        pos += 2;
        int64_t right = parse_add(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(op, left, right));
    }
}

static int64_t parse_bit_and(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                             NodeList& nodes) {
    int64_t left = parse_shift(src, tokens, pos, data, nodes);
    while (token_is_symbol(tokens, pos, src, "&") && !token_is_symbol(tokens, pos + 1, src, "&")) {
        pos += 1;
        int64_t right = parse_shift(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(BIN_BIT_AND, left, right));
    }
    return left;
}

static int64_t parse_bit_xor(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                             NodeList& nodes) {
    int64_t left = parse_bit_and(src, tokens, pos, data, nodes);
    while (token_is_symbol(tokens, pos, src, "^")) {
        pos += 1;
        int64_t right = parse_bit_and(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(BIN_XOR, left, right));
    }
    return left;
}

static int64_t parse_bit_or(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                            NodeList& nodes) {
    int64_t left = parse_bit_xor(src, tokens, pos, data, nodes);
    while (token_is_symbol(tokens, pos, src, "|") && !token_is_symbol(tokens, pos + 1, src, "|")) {
        pos += 1;
        int64_t right = parse_bit_xor(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(BIN_BIT_OR, left, right));
    }
    return left;
}

static int64_t parse_compare(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                             NodeList& nodes) {
    int64_t left = parse_bit_or(src, tokens, pos, data, nodes);
    while (true) {
        int64_t op = 0, width = 2;
        if (match_symbol_pair(tokens, pos, src, "=", "=")) op = BIN_EQ;
        else if (match_symbol_pair(tokens, pos, src, "!", "=")) op = BIN_NE;
        else if (match_symbol_pair(tokens, pos, src, "<", "=")) op = BIN_LE;
        else if (match_symbol_pair(tokens, pos, src, ">", "=")) op = BIN_GE;
        else if (token_is_symbol(tokens, pos, src, "<")) op = BIN_LT, width = 1;
        else if (token_is_symbol(tokens, pos, src, ">")) op = BIN_GT, width = 1;
        if (op == 0) return left;
        pos += width;
        int64_t right = parse_add(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(op, left, right));
    }
}

static int64_t parse_logic_or(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                              NodeList& nodes) {
    int64_t left = parse_compare(src, tokens, pos, data, nodes);
    while (match_symbol_pair(tokens, pos, src, "|", "|")) {
        pos += 2;
        int64_t right = parse_compare(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(BIN_OR, left, right));
    }
    return left;
}

static int64_t parse_logic_and(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data,
                               NodeList& nodes) {
    int64_t left = parse_logic_or(src, tokens, pos, data, nodes);
    while (match_symbol_pair(tokens, pos, src, "&", "&")) {
        pos += 2;
        int64_t right = parse_logic_or(src, tokens, pos, data, nodes);
        left = push_node(nodes, make_binary_node(BIN_AND, left, right));
    }
    return left;
}

int64_t parse_expr(const std::string& src, const TokenList& tokens, int64_t& pos, ByteBuf& data, NodeList& nodes) {
    Token t = token_at(tokens, pos);
    nest_enter(tokens, pos);
    int64_t index = parse_logic_and(src, tokens, pos, data, nodes);
    nest_leave();
    stamp(nodes, index, t);
    return index;
}
