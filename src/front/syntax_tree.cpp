#include "base/base.h"
#include "front/front.h"

Node new_node(int64_t kind) {
    Node n;
    n.kind = kind;
    return n;
}

Node new_node1(int64_t kind, int64_t child) {
    Node n = new_node(kind);
    n.kids = {child};
    return n;
}

Node new_node2(int64_t kind, int64_t first, int64_t second) {
    Node n = new_node(kind);
    n.kids = {first, second};
    return n;
}

Node make_int_node(int64_t v) {
    Node n = new_node(NODE_INT);
    n.value = v;
    return n;
}

Node make_string_node(const std::string& raw, int64_t offset) {
    Node n = new_node(NODE_STRING);
    n.name = raw;
    n.value = offset;
    return n;
}

Node make_name_node(const std::string& name) {
    Node n = new_node(NODE_NAME);
    n.name = name;
    return n;
}

Node make_call_node(const std::string& callee, const std::vector<int64_t>& args) {
    Node n = new_node(NODE_CALL);
    n.name = callee;
    n.kids = args;
    return n;
}

Node make_binary_node(int64_t op, int64_t left, int64_t right) {
    Node n = new_node2(NODE_BINARY, left, right);
    n.op = op;
    return n;
}

int64_t push_node(NodeList& nodes, Node node) {
    nodes.push_back(std::move(node));
    return int64_t(nodes.size()) - 1;
}

int64_t unescape_string_literal(ByteBuf& data, const std::string& raw) {
    int64_t count = 0;
    size_t i = 0;
    while (i < raw.size()) {
        uint8_t c = uint8_t(raw[i]);
        if (c == '\\' && i + 1 < raw.size()) {
            uint8_t e = uint8_t(raw[i + 1]);
            uint8_t out;
            switch (e) {
                case 'n': out = 0x0a; break;
                case 't': out = 0x09; break;
                case 'r': out = 0x0d; break;
                case '0': out = 0x00; break;
                case '"': case '\'': case '\\': out = e; break;
                default: die("veskc: unknown escape in a string literal");
            }
            put_u8(data, out);
            i += 2;
        } else {
            put_u8(data, c);
            i += 1;
        }
        count++;
    }
    return count;
}
