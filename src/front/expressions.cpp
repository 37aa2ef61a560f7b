/*
 * Parses expressions into nodes of p.nodes by recursive descent, one function per precedence
 * level, each building left-nested NODE_BINARY nodes from the next tighter level. Children are
 * pushed on p.kid_stack, and the field names of struct literals on p.kid2_stack. add_node takes
 * the top entries off when it makes the parent, so a caller never sees entries left by a nested
 * parse. nest_enter and nest_leave bracket each expression and each prefix operator, which bounds
 * the parser's recursion by MAX_NEST_DEPTH. The parse also records facts in program_tables: use of
 * tasks, the spawned functions, and consts folded to integers.
 */
#include "base/base.h"
#include "front/front.h"
#include "types/types.h"

void nest_enter(Parser& p) {
    // Counts one level and fails at the current token once the count passes MAX_NEST_DEPTH. Every
    // call needs a matching nest_leave on the way out.
    if (++p.nest_depth > MAX_NEST_DEPTH) fail_at_token(p, "nesting too deep");
}

void nest_leave(Parser& p) { p.nest_depth--; }

// This is only a flag. It is set whenever a task builtin or a spawn is parsed, and it is never
// cleared here.
void mark_uses_tasks() { program_tables.PROGRAM_USES_TASKS = 1; }

// arguments = [ [ "ref" ] expr { "," [ "ref" ] expr } ] ")"
// Pushes the argument nodes on kid_stack; returns the ref mask (bit i:
// argument i written with ref).
static int64_t parse_arguments(Parser& p, size_t& count) {
    int64_t mask = 0;
    count = 0;
    if (!at_symbol(p, ')')) {
        while (true) {
            if (at_word(p, NAME_REF)) {
                p.pos += 1;
                // Bit i of the mask is argument i, so f(a, ref b, ref c) gives 0b110 = 6 with
                // count 3. A ref at argument 63 or later is refused, which keeps 1 << count inside
                // int64_t.
                if (count >= 63) die("veskc: too many ref arguments");
                mask |= int64_t(1) << count;
            }
            int64_t a = parse_expr(p);
            // Each argument is pushed only after it is parsed, so nested calls push and pop their
            // own arguments first and this call's entries stay contiguous on top.
            p.kid_stack.push_back(uint32_t(a));
            count++;
            if (!at_symbol(p, ',')) break;
            p.pos += 1;
        }
    }
    expect_symbol(p, ')');
    return mask;
}

static bool is_task_builtin(NameId w) {
    return w == NAME_TASK_MARK || w == NAME_TASK_PENDING || w == NAME_TASK_JOIN_LAST || w == NAME_TASK_JOIN_ANY ||
           w == NAME_TASK_ANY_READY;
}

// call = word "(" arguments
static int64_t parse_call(Parser& p, NameId w) {
    p.pos += 1;  // the "("
    size_t n = 0;
    int64_t mask = parse_arguments(p, n);
    // These special forms match on name and argument count together. With another count the name
    // becomes an ordinary NODE_CALL, as in Buf(1) or u8(a, b).
    if (w == NAME_BUF && n == 0) return add_node(p, NODE_BUF_NEW);
    if ((w == NAME_U8 || w == NAME_U32 || w == NAME_I32 || w == NAME_U64) && n == 1) {
        if (mask != 0) die("veskc: cast does not accept ref");
        // The cast node keeps no name. Its value is the narrow kind of the cast's name, and its
        // one kid is the argument.
        return add_node(p, NODE_CAST, 1, NAME_NONE, narrow_int_kind(name_text(w)));
    }
    if (w == NAME_BUFFER && n == 1) {
        if (mask != 0) die("veskc: buffer does not accept ref");
        return add_node(p, NODE_BUFFER, 1);
    }
    // Task builtins still become ordinary calls; the only extra step is marking the program as
    // using tasks.
    if (is_task_builtin(w)) mark_uses_tasks();
    if (w == NAME_BYTES && n == 1) {
        if (mask != 0) die("veskc: bytes does not accept ref");
        return add_node(p, NODE_BYTES, 1);
    }
    return add_node(p, NODE_CALL, n, w, mask);
}

// spawn = "spawn" word "(" arguments
static int64_t parse_spawn(Parser& p) {
    p.pos += 1;  // "spawn"
    NameId name = expect_identifier(p);
    expect_symbol(p, '(');
    size_t n = 0;
    int64_t mask = parse_arguments(p, n);
    mark_uses_tasks();
    ProgramTables& pt = program_tables;
    const std::string& text = name_text(name);
    // SPAWNED_FNS keeps each spawned name once, in order of first spawn, while SPAWNED_SET answers
    // membership.
    if (!map_has(pt.SPAWNED_SET, text)) pt.SPAWNED_FNS.push_back(text);
    map_set(pt.SPAWNED_SET, text, int64_t(1));
    return add_node(p, NODE_SPAWN, n, name, mask);
}

// constructor = "Map" "[" map-rest | "List" "[" type-name "]" "(" [ expr ] ")"
static int64_t parse_constructor(Parser& p, NameId w) {
    p.pos += 1;  // the "["
    if (w == NAME_MAP) {
        // The rest of the Map type and its parentheses are consumed without making nodes, so the
        // result has no kids.
        expect_map_constructor_rest(p);
        return add_node(p, NODE_MAP_NEW);
    }
    NameId t = parse_type_name(p);
    expect_symbol(p, ']');
    expect_symbol(p, '(');
    size_t n = 0;
    if (!at_symbol(p, ')')) {
        // The optional single capacity expression becomes the one kid, and the node's name holds
        // the element type.
        p.kid_stack.push_back(uint32_t(parse_expr(p)));
        n = 1;
        if (at_symbol(p, ',')) die("veskc: List constructor accepts at most one capacity argument");
    }
    expect_symbol(p, ')');
    return add_node(p, NODE_LIST_NEW, n, t);
}

// struct-literal = word "{" { word ":" expr [ "," ] } "}"
static int64_t parse_struct_literal(Parser& p, NameId w) {
    p.pos += 1;  // the "{"
    size_t n = 0;
    // names marks where this literal's field names start on kid2_stack. A nested literal in a
    // field value pushes and trims its own names above this mark, so the slice stays this
    // literal's.
    size_t names = p.kid2_stack.size();
    while (!at_symbol(p, '}')) {
        p.kid2_stack.push_back(expect_identifier(p));
        expect_symbol(p, ':');
        p.kid_stack.push_back(uint32_t(parse_expr(p)));
        n++;
        // Commas between fields are optional, and a trailing comma is accepted.
        if (at_symbol(p, ',')) p.pos += 1;
    }
    expect_symbol(p, '}');
    int64_t s = add_node(p, NODE_STRUCT_LIT, n, w);
    // The field names are copied into the node's second child list before the stack is trimmed
    // back.
    set_kids2(*p.nodes, s, std::span<const NameId>(p.kid2_stack.data() + names, p.kid2_stack.size() - names));
    p.kid2_stack.resize(names);
    return s;
}

// float = digits "." digits: value all digits, op the digits after the point
static int64_t parse_float(Parser& p) {
    uint64_t digits = 0;
    int64_t decimals = 0;
    bool seen_point = false;
    // For example "3.25" gives digits 325 and decimals 2. A TOKEN_FLOAT holds only digits and one
    // point.
    for (char c : token_text(p)) {
        if (c == '.') {
            seen_point = true;
            continue;
        }
        digits = digits * 10 + uint64_t(c - '0');
        if (seen_point) decimals++;
    }
    p.pos += 1;
    return add_node(p, NODE_F64, 0, NAME_NONE, int64_t(digits), decimals);
}

// primary = int | float | rune | string | "(" expr ")" | "true" | "false" | spawn | const
//         | call | constructor | struct-literal | word | "[" { expr [ "," ] } "]"
int64_t parse_primary(Parser& p) {
    Token t = peek(p);
    ProgramTables& pt = program_tables;
    switch (t.kind) {
        case TOKEN_INT: {
            int64_t v = int_literal_value(p);
            p.pos += 1;
            return add_node(p, NODE_INT, 0, NAME_NONE, v);
        }
        case TOKEN_FLOAT: return parse_float(p);
        case TOKEN_RUNE: {
            int64_t cp = lex_rune_literal(p);
            p.pos += 1;
            return add_node(p, NODE_RUNE, 0, NAME_NONE, cp);
        }
        case TOKEN_STRING: {
            std::string_view raw = token_text(p);
            p.pos += 1;
            // The literal's decoded bytes go at the current end of the data image. offset and
            // count locate them, and the raw text is kept as the node's name.
            int64_t offset = int64_t(p.data->size());
            int64_t count = unescape_string_literal(*p.data, raw);
            return add_node(p, NODE_STRING, 0, intern(raw), offset, count);
        }
        case TOKEN_WORD: {
            NameId w = t.name;
            // true and false are recognised by name before consts and calls are considered.
            if (w == NAME_TRUE || w == NAME_FALSE) {
                p.pos += 1;
                return add_node(p, NODE_BOOL, 0, NAME_NONE, w == NAME_TRUE ? 1 : 0);
            }
            if (w == NAME_SPAWN) return parse_spawn(p);
            // Consts are substituted while parsing, so a const name never reaches later phases as
            // a NODE_NAME. The empty check skips the lookup for programs that have no consts.
            if (!pt.CONSTS.keys.empty()) {
                if (const int64_t* c = map_find(pt.CONSTS, name_text(w))) {
                    p.pos += 1;
                    return add_node(p, NODE_INT, 0, NAME_NONE, *c);
                }
            }
            p.pos += 1;
            if (at_symbol(p, '(')) return parse_call(p, w);
            // Only List and Map start a constructor with "[". Any other name followed by "[" is
            // left to parse_suffixes as an index.
            if (at_symbol(p, '[') && (w == NAME_LIST || w == NAME_MAP)) return parse_constructor(p, w);
            // A "{" makes a struct literal only after a declared record name. So in if x { ... }
            // the brace still opens a block when x is no record.
            if (at_symbol(p, '{') && map_has(record_tables.RECORD_NAMES, name_text(w)))
                return parse_struct_literal(p, w);
            return add_node(p, NODE_NAME, 0, w);
        }
        case TOKEN_SYMBOL:
            if (t.symbol == '(') {
                // Parentheses make no node of their own; the inner expression's node is returned
                // as it is.
                p.pos += 1;
                int64_t e = parse_expr(p);
                expect_symbol(p, ')');
                return e;
            }
            if (t.symbol == '[') {
                p.pos += 1;
                size_t n = 0;
                // These are array literal elements, with optional commas between them.
                while (!at_symbol(p, ']')) {
                    p.kid_stack.push_back(uint32_t(parse_expr(p)));
                    n++;
                    if (at_symbol(p, ',')) p.pos += 1;
                }
                expect_symbol(p, ']');
                return add_node(p, NODE_ARRAY_LIT, n);
            }
            break;
        case TOKEN_END: break;
    }
    // Other symbols and end of input land here, and fail_at_token does not return.
    fail_at_token(p, "expected expression");
}

// operand = primary, placed at its first token
int64_t parse_operand(Parser& p) {
    Token t = peek(p);
    int64_t index = parse_primary(p);
    // stamp keeps any position the node already has. So a parenthesised expression keeps the
    // position parse_expr gave it, at the first token inside the parentheses.
    stamp(p, index, t);
    return index;
}

// The record index an enum variant on `n` refers to, or -1 for a field
// access; resolves Result/Option through the declared types in scope.
static bool variant_target(Parser& p, NameId id, int64_t& record) {
    // Returns true when the suffix is a variant. record stays -1 for a record name with variants,
    // and parse_variant then looks the name up. It is set only when Result or Option matches a
    // registered instance in the function's return type or the let's type, checked in that order.
    record = -1;
    const std::string& n = name_text(id);
    // A record with no variants, such as a plain struct, gives field access.
    if (map_has(record_tables.RECORD_NAMES, n)) return variant_count(struct_index(n)) >= 1;
    if (id != NAME_RESULT && id != NAME_OPTION) return false;
    for (NameId place : {p.return_type, p.let_type}) {
        const std::string& t = name_text(place);
        // This matches a type text such as one beginning Option[ whose full text is a registered
        // record name.
        if (t.size() > n.size() && t.compare(0, n.size(), n) == 0 && t[n.size()] == '[' &&
            map_has(record_tables.RECORD_NAMES, t)) {
            record = struct_index(t);
            break;
        }
    }
    // Result and Option count as variants even when no instance matches, and parse_variant then
    // resolves them by their bare name.
    return true;
}

// variant = ( record | "Result" | "Option" ) "." word [ "(" [ expr { "," expr } ] ")" ]
static int64_t parse_variant(Parser& p, NameId enum_name, int64_t record, NameId variant) {
    const std::string& n = name_text(enum_name);
    if (record == -1) record = enum_index(n);
    // A negative index means the record has no variant of that name, which ends the run.
    int64_t v = variant_index(record, name_text(variant));
    if (v < 0) die("veskc: unknown variant '" + name_text(variant) + "' in enum '" + n + "'");
    size_t count = 0;
    if (at_symbol(p, '(')) {
        p.pos += 1;
        if (!at_symbol(p, ')')) {
            while (true) {
                p.kid_stack.push_back(uint32_t(parse_expr(p)));
                count++;
                if (!at_symbol(p, ',')) break;
                p.pos += 1;
            }
        }
        expect_symbol(p, ')');
    }
    // The node names the resolved record, such as the instance found for Option, not the text as
    // written. Its value is the variant's index, and its kids are the payload.
    return add_node(p, NODE_VARIANT, count, intern(struct_by_index(record).name), v);
}

// suffixes = { "[" expr [ ".." expr ] "]" | "." word | variant } { "?" }
static int64_t parse_suffixes(Parser& p, int64_t base) {
    bool consumed = true;
    // The outer loop alternates runs of index suffixes and dot suffixes until a pass consumes
    // neither, so a[i].f[j].g chains in source order.
    while (consumed) {
        consumed = false;
        while (at_symbol(p, '[')) {
            consumed = true;
            p.pos += 1;
            int64_t i = parse_expr(p);
            // A slice is written i..j with two one-byte '.' tokens, and the first one is already
            // known to be there.
            if (at_symbol(p, '.')) {
                expect_symbol(p, '.');
                expect_symbol(p, '.');
                int64_t j = parse_expr(p);
                expect_symbol(p, ']');
                // The three kids are pushed in the order base, start, end, and add_node takes them
                // as one slice node.
                p.kid_stack.insert(p.kid_stack.end(), {uint32_t(base), uint32_t(i), uint32_t(j)});
                base = add_node(p, NODE_VIEW, 3);
            } else {
                expect_symbol(p, ']');
                base = add_node2(p, NODE_INDEX, base, i);
            }
        }
        // A '.' not followed by a word is left for the caller.
        while (at_symbol(p, '.') && peek(p, 1).kind == TOKEN_WORD) {
            consumed = true;
            p.pos += 1;
            NameId f = expect_identifier(p);
            int64_t record = -1;
            bool variant = false;
            const NodeRec& b = p.nodes->recs[size_t(base)];
            NameId n = b.name;
            // Only a bare name can start a variant. After an index or a field, the dot is always a
            // field access.
            if (b.kind == NODE_NAME) variant = variant_target(p, n, record);
            if (!variant) {
                base = add_node1(p, NODE_FIELD, base, f);
                continue;
            }
            base = parse_variant(p, n, record, f);
        }
    }
    // '?' suffixes come last. Once one is read, no further index or dot is parsed here, so in x?.f
    // the .f is left for the caller.
    while (at_symbol(p, '?')) {
        p.pos += 1;
        base = add_node1(p, NODE_TRY, base);
    }
    return base;
}

// postfix = ( "-" | "&" | "*" | "!" ) postfix | operand suffixes
int64_t parse_postfix(Parser& p) {
    // A run of prefixes is read in a loop and its nodes made from the inside
    // out, so a long run does not nest calls.
    size_t mark = p.kid_stack.size();
    // Prefix kinds are parked on kid_stack above mark while scanning. They are then moved into
    // kinds, because parsing the operand uses the same stack.
    while (true) {
        NodeKind prefix = NodeKind(0);
        // '&' followed by '&', and '!' followed by '=', are not taken as prefixes.
        if (at_symbol(p, '-')) prefix = NODE_NEG;
        else if (at_symbol(p, '&') && !at_symbol(p, '&', 1)) prefix = NODE_ADDR;
        else if (at_symbol(p, '*')) prefix = NODE_DEREF;
        else if (at_symbol(p, '!') && !at_symbol(p, '=', 1)) prefix = NODE_NOT;
        // NodeKind(0) is no node kind, so it marks that no prefix is here.
        if (prefix == NodeKind(0)) break;
        // Each prefix holds one nesting level until its node is made below.
        nest_enter(p);
        p.kid_stack.push_back(prefix);
        p.pos += 1;
    }
    size_t prefixes = p.kid_stack.size() - mark;
    std::vector<uint32_t> kinds(p.kid_stack.begin() + long(mark), p.kid_stack.end());
    p.kid_stack.resize(mark);
    int64_t e = parse_suffixes(p, parse_operand(p));
    // Nodes are made from the innermost prefix outward: for -*x, kinds is [NEG, DEREF], giving
    // NEG(DEREF(x)). Prefixes apply after suffixes, so -a[i] is NEG(INDEX(a, i)).
    for (size_t i = prefixes; i-- > 0;) {
        e = add_node1(p, NodeKind(kinds[i]), e);
        nest_leave(p);
    }
    return e;
}

// ---- binary levels, tightest first ----

// mul = postfix { ( "*" | "/" | "%" ) postfix }
static int64_t parse_mul(Parser& p) {
    int64_t left = parse_postfix(p);
    while (true) {
        int64_t op = 0;
        if (at_symbol(p, '*')) op = BIN_MUL;
        else if (at_symbol(p, '/')) op = BIN_DIV;
        else if (at_symbol(p, '%')) op = BIN_MOD;
        if (op == 0) return left;
        p.pos += 1;
        int64_t right = parse_postfix(p);
        // The result is left-nested, so a / b * c becomes MUL(DIV(a, b), c).
        left = add_node2(p, NODE_BINARY, left, right, op);
    }
}

// add = mul { ( "+" | "-" ) mul }
static int64_t parse_add(Parser& p) {
    int64_t left = parse_mul(p);
    while (true) {
        int64_t op = 0;
        if (at_symbol(p, '+')) op = BIN_ADD;
        else if (at_symbol(p, '-')) op = BIN_SUB;
        if (op == 0) return left;
        p.pos += 1;
        int64_t right = parse_mul(p);
        // The result is left-nested, so a - b - c becomes SUB(SUB(a, b), c).
        left = add_node2(p, NODE_BINARY, left, right, op);
    }
}

// shift = add { ( "<<" | ">>" ) add }
static int64_t parse_shift(Parser& p) {
    int64_t left = parse_add(p);
    while (true) {
        int64_t op = 0;
        // Symbols are single bytes, so << and >> are two tokens, and the position advances by two.
        if (at_symbol_pair(p, '<', '<')) op = BIN_SHL;
        else if (at_symbol_pair(p, '>', '>')) op = BIN_SHR;
        if (op == 0) return left;
        p.pos += 2;
        int64_t right = parse_add(p);
        left = add_node2(p, NODE_BINARY, left, right, op);
    }
}

// bit-and = shift { "&" shift }
static int64_t parse_bit_and(Parser& p) {
    int64_t left = parse_shift(p);
    // An '&' followed by a second '&' is left for the logic-and level.
    while (at_symbol(p, '&') && !at_symbol(p, '&', 1)) {
        p.pos += 1;
        int64_t right = parse_shift(p);
        left = add_node2(p, NODE_BINARY, left, right, BIN_BIT_AND);
    }
    return left;
}

// bit-xor = bit-and { "^" bit-and }
static int64_t parse_bit_xor(Parser& p) {
    int64_t left = parse_bit_and(p);
    while (at_symbol(p, '^')) {
        p.pos += 1;
        int64_t right = parse_bit_and(p);
        left = add_node2(p, NODE_BINARY, left, right, BIN_XOR);
    }
    return left;
}

// bit-or = bit-xor { "|" bit-xor }
static int64_t parse_bit_or(Parser& p) {
    int64_t left = parse_bit_xor(p);
    // A '|' followed by a second '|' is left for the logic-or level.
    while (at_symbol(p, '|') && !at_symbol(p, '|', 1)) {
        p.pos += 1;
        int64_t right = parse_bit_xor(p);
        left = add_node2(p, NODE_BINARY, left, right, BIN_BIT_OR);
    }
    return left;
}

// compare = bit-or { ( "==" | "!=" | "<=" | ">=" | "<" | ">" ) add }
static int64_t parse_compare(Parser& p) {
    int64_t left = parse_bit_or(p);
    while (true) {
        int64_t op = 0, width = 2;
        // Two-byte operators are tried first, so <= is not read as < followed by =.
        if (at_symbol_pair(p, '=', '=')) op = BIN_EQ;
        else if (at_symbol_pair(p, '!', '=')) op = BIN_NE;
        else if (at_symbol_pair(p, '<', '=')) op = BIN_LE;
        else if (at_symbol_pair(p, '>', '=')) op = BIN_GE;
        else if (at_symbol(p, '<')) op = BIN_LT, width = 1;
        else if (at_symbol(p, '>')) op = BIN_GT, width = 1;
        if (op == 0) return left;
        p.pos += width;
        int64_t right = parse_add(p);
        left = add_node2(p, NODE_BINARY, left, right, op);
    }
}

// logic-or = compare { "||" compare }
static int64_t parse_logic_or(Parser& p) {
    int64_t left = parse_compare(p);
    // || is read at this level, which sits inside the && level, so a && b || c groups as a && (b
    // || c).
    while (at_symbol_pair(p, '|', '|')) {
        p.pos += 2;
        int64_t right = parse_compare(p);
        left = add_node2(p, NODE_BINARY, left, right, BIN_OR);
    }
    return left;
}

// logic-and = logic-or { "&&" logic-or }
static int64_t parse_logic_and(Parser& p) {
    int64_t left = parse_logic_or(p);
    while (at_symbol_pair(p, '&', '&')) {
        p.pos += 2;
        int64_t right = parse_logic_or(p);
        left = add_node2(p, NODE_BINARY, left, right, BIN_AND);
    }
    return left;
}

// expr = logic-and, placed at its first token
int64_t parse_expr(Parser& p) {
    Token t = peek(p);
    // Each expression costs one nesting level, so every parenthesis and every argument adds to the
    // count too.
    nest_enter(p);
    int64_t index = parse_logic_and(p);
    nest_leave(p);
    stamp(p, index, t);
    return index;
}
