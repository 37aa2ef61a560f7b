/*
 * Parses type syntax by moving p.pos over tokens and returns each type as an interned canonical
 * text. Pointer prefixes become "ptr " runs, array sizes become "[n]" prefixes, List and Map
 * become bracketed texts, and Result and Option are built by instantiate_result and
 * instantiate_option. Every expect_ helper consumes exactly one token or reports at the current
 * token through fail_at_token.
 */
#include "front/front.h"
#include "types/types.h"

void expect_symbol(Parser& p, char c) {
    if (!at_symbol(p, c)) fail_at_token(p, std::string("expected '") + c + "'");
    p.pos += 1;
}

void expect_word(Parser& p, NameId w) {
    if (!at_word(p, w)) fail_at_token(p, "expected '" + name_text(w) + "'");
    p.pos += 1;
}

// map-rest = "string" "," "int" "]" "(" ")"
void expect_map_constructor_rest(Parser& p) {
    expect_word(p, NAME_STRING);
    expect_symbol(p, ',');
    expect_word(p, NAME_INT);
    expect_symbol(p, ']');
    expect_symbol(p, '(');
    expect_symbol(p, ')');
}

NameId expect_identifier(Parser& p) {
    Token t = peek(p);
    if (t.kind != TOKEN_WORD) fail_at_token(p, "expected identifier");
    p.pos += 1;
    return t.name;
}

// type-name = { "ptr" } word
NameId parse_type_name(Parser& p) {
    // Iterative over the "ptr" prefixes, so a long run of them cannot exhaust the stack.
    std::string prefix;
    // For example, "ptr ptr Foo" becomes the text "ptr ptr Foo".
    while (at_word(p, NAME_PTR)) {
        p.pos += 1;
        prefix += "ptr ";
    }
    Token t = peek(p);
    if (t.kind != TOKEN_WORD) fail_at_token(p, "expected type");
    p.pos += 1;
    if (prefix.empty()) return t.name;
    return intern(prefix + name_text(t.name));
}

// generic-type = type-name [ "[" type-args "]" ]
NameId parse_generic_type(Parser& p) {
    NameId name = parse_type_name(p);
    if (!at_symbol(p, '[')) return name;
    // List and Map take only type names as arguments, so a nested generic is not parsed there.
    if (name == NAME_LIST) {
        p.pos += 1;
        NameId t = parse_type_name(p);
        expect_symbol(p, ']');
        return intern("List[" + name_text(t) + "]");
    }
    if (name == NAME_MAP) {
        p.pos += 1;
        NameId k = parse_type_name(p);
        expect_symbol(p, ',');
        NameId v = parse_type_name(p);
        expect_symbol(p, ']');
        return intern("Map[" + name_text(k) + "," + name_text(v) + "]");
    }
    if (name == NAME_RESULT) {
        // Result and Option recurse into nested generics, and nest_enter/nest_leave bracket each
        // such level.
        nest_enter(p);
        p.pos += 1;
        NameId t = parse_generic_type(p);
        expect_symbol(p, ',');
        NameId e = parse_generic_type(p);
        expect_symbol(p, ']');
        nest_leave(p);
        return intern(instantiate_result(name_text(t), name_text(e)));
    }
    if (name == NAME_OPTION) {
        nest_enter(p);
        p.pos += 1;
        NameId t = parse_generic_type(p);
        expect_symbol(p, ']');
        nest_leave(p);
        return intern(instantiate_option(name_text(t)));
    }
    // Any other name leaves its '[' unconsumed for the caller.
    return name;
}

// declared-type = { "[" int "]" } ( generic-type | type-name )
NameId parse_declared_type(Parser& p) {
    std::string prefix;
    while (at_symbol(p, '[')) {
        p.pos += 1;
        if (peek(p).kind != TOKEN_INT) fail_at_token(p, "expected array size");
        // The range is checked before the literal's text is copied. For example, "[4][2]int"
        // yields the text "[4][2]int".
        check_int_literal_range(p);
        prefix += '[';
        prefix += token_text(p);
        prefix += ']';
        p.pos += 1;
        expect_symbol(p, ']');
    }
    // Only Result or Option directly followed by '[' goes through parse_generic_type; any other
    // name, List and Map included, is read by parse_type_name alone.
    if ((at_word(p, NAME_RESULT) || at_word(p, NAME_OPTION)) && at_symbol(p, '[', 1)) {
        NameId t = parse_generic_type(p);
        return prefix.empty() ? t : intern(prefix + name_text(t));
    }
    NameId t = parse_type_name(p);
    return prefix.empty() ? t : intern(prefix + name_text(t));
}

std::string_view list_elem_text(std::string_view list_type) {
    // "List[int]" yields "int"; any text not starting with "List[" yields an empty view. The size
    // guard keeps the cut length from going negative.
    if (list_type.size() < 6 || list_type.substr(0, 5) != "List[") return "";
    return list_type.substr(5, list_type.size() - 6);
}
