/*
 * Allocates large blocks, builds the syntax tree's flat node arrays, and turns source positions
 * into lines and columns. Nodes are appended bottom-up: a parser pushes child indices on
 * kid_stack, and add_node pops them into one NodeRec whose children are a contiguous run of
 * kid_index. Values outside 32 bits spill into wide_values, and a second list of names can be
 * attached afterwards with set_kids2. Positions are global offsets that file_at maps back to a
 * SourceFile by its base.
 */
#include <cstdlib>

#include "base/base.h"
#include "front/front.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>

static constexpr size_t HUGE_PAGE = size_t(2) << 20;

void* big_block_allocate(size_t bytes) {
    // Requests below one huge page (2 MiB) go to malloc; a zero-byte request asks for 1 byte.
    if (bytes < HUGE_PAGE) {
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    // Rounds up to whole huge pages, e.g. 3 MiB becomes 4 MiB.
    size_t size = (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    // Mapped one huge page larger, then trimmed to a huge-page boundary.
    void* m = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    uintptr_t start = (reinterpret_cast<uintptr_t>(m) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    size_t head = start - reinterpret_cast<uintptr_t>(m);
    if (head) munmap(m, head);
    // Head plus tail trimmed always equals the extra huge page, so exactly size bytes stay mapped.
    // For example, a mapping 1 MiB past a boundary loses 1 MiB in front and 1 MiB behind.
    if (HUGE_PAGE - head) munmap(reinterpret_cast<void*>(start + size), HUGE_PAGE - head);
    madvise(reinterpret_cast<void*>(start), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

// Callers must pass the same byte count given to big_block_allocate, so that the same branch and
// rounded size are chosen.
void big_block_free(void* p, size_t bytes) {
    if (bytes < HUGE_PAGE) {
        std::free(p);
        return;
    }
    munmap(p, (bytes + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1));
}

int64_t push_node(NodeList& nodes, NodeKind kind, std::span<const uint32_t> kids, NameId name, int64_t value,
                  int64_t op) {
    if (nodes.recs.size() >= 0xfffffff0u || nodes.kid_index.size() + kids.size() >= 0xfffffff0u)
        die("veskc: out of memory or invalid size\n");
    NodeRec r;
    r.kind = kind;
    r.name = name;
    r.kid_start = uint32_t(nodes.kid_index.size());
    r.extra = uint32_t(op);
    // Values from 0 to 0xffffffff are stored inline. Any other value, such as -1, sets NODE_WIDE,
    // and value then holds its index in wide_values.
    if (value >= 0 && value <= int64_t(0xffffffffu)) {
        r.value = uint32_t(value);
    } else {
        r.flags |= NODE_WIDE;
        r.value = uint32_t(nodes.wide_values.size());
        nodes.wide_values.push_back(value);
    }
    uint32_t depth = 0;
    // Each kid must already be a node in recs, since depth is read from it; this is what forces
    // bottom-up construction.
    for (uint32_t k : kids) {
        const NodeRec& c = nodes.recs[k];
        if (c.depth > depth) depth = c.depth;
    }
    // A leaf gets depth 1, and depths are clamped at 0xffff so they fit 16 bits.
    r.depth = uint16_t(std::min<uint32_t>(depth + 1, 0xffff));
    if (r.depth > nodes.max_depth) nodes.max_depth = r.depth;
    // Without a position of its own, a node answers with its first child's.
    if (!kids.empty()) r.pos = nodes.recs[kids[0]].pos;
    nodes.kid_index.insert(nodes.kid_index.end(), kids.begin(), kids.end());
    nodes.recs.push_back(r);
    return int64_t(nodes.recs.size()) - 1;
}

void set_kids2(NodeList& nodes, int64_t n, std::span<const NameId> texts) {
    NodeRec& r = nodes.recs[size_t(n)];
    r.flags |= NODE_HAS_KIDS2;
    // Replaces the op value that push_node stored in extra with the index of this node's
    // Kid2Range.
    r.extra = uint32_t(nodes.kid2_ranges.size());
    nodes.kid2_ranges.push_back(Kid2Range{uint32_t(nodes.kid2_names.size()), uint32_t(texts.size())});
    nodes.kid2_names.insert(nodes.kid2_names.end(), texts.begin(), texts.end());
}

int64_t add_node(Parser& p, NodeKind kind, size_t count, NameId name, int64_t value, int64_t op) {
    std::vector<uint32_t>& stack = p.kid_stack;
    // The children are the top count entries of kid_stack, in the order they were pushed; count
    // must not exceed the stack's size.
    std::span<const uint32_t> kids(stack.data() + stack.size() - count, count);
    int64_t n = push_node(*p.nodes, kind, kids, name, value, op);
    // Popped only after push_node has copied the children into kid_index.
    stack.resize(stack.size() - count);
    // The node is already appended when the depth limit is reported.
    if (p.nodes->recs[size_t(n)].depth > MAX_TREE_DEPTH) fail_at_token(p, "nesting too deep");
    return n;
}

int64_t add_node1(Parser& p, NodeKind kind, int64_t child, NameId name, int64_t value, int64_t op) {
    p.kid_stack.push_back(uint32_t(child));
    return add_node(p, kind, 1, name, value, op);
}

int64_t add_node2(Parser& p, NodeKind kind, int64_t first, int64_t second, int64_t op) {
    p.kid_stack.push_back(uint32_t(first));
    p.kid_stack.push_back(uint32_t(second));
    return add_node(p, kind, 2, NAME_NONE, 0, op);
}

void stamp(Parser& p, int64_t n, const Token& t) {
    NodeRec& r = p.nodes->recs[size_t(n)];
    // Only the first stamp counts; a later token never moves a node.
    if (r.flags & NODE_OWN_POS) return;
    r.flags |= NODE_OWN_POS;
    r.pos = p.base + t.start;
    // A literal's token starts after its quote; its node is placed at the quote.
    if (t.kind == TOKEN_STRING || t.kind == TOKEN_RUNE) r.pos -= 1;
}

// Files are ordered by ascending base. The last file whose base is at or below pos holds it, and a
// pos below every base gives nullptr.
static const SourceFile* file_at(uint32_t pos) {
    const std::deque<SourceFile>& files = program_tables.files;
    auto it = std::upper_bound(files.begin(), files.end(), pos,
                               [](uint32_t v, const SourceFile& f) { return v < f.base; });
    if (it == files.begin()) return nullptr;
    return &*(it - 1);
}

int64_t line_at(uint32_t pos) {
    const SourceFile* f = pos ? file_at(pos) : nullptr;
    if (!f || f->line_starts.empty()) return 0;
    uint32_t offset = pos - f->base;
    auto it = std::upper_bound(f->line_starts.begin(), f->line_starts.end(), offset);
    return it == f->line_starts.begin() ? 1 : int64_t(it - f->line_starts.begin());
}

int64_t column_at(uint32_t pos) {
    const SourceFile* f = pos ? file_at(pos) : nullptr;
    if (!f || f->line_starts.empty()) return 0;
    uint32_t offset = pos - f->base;
    auto it = std::upper_bound(f->line_starts.begin(), f->line_starts.end(), offset);
    // With starts {0, 10, 25}, offset 12 starts its line at 10, giving column 3.
    uint32_t start = it == f->line_starts.begin() ? 0 : *(it - 1);
    return int64_t(offset - start) + 1;
}

int64_t line_of(int64_t n) {
    const NodeRec& r = node_rec(n);
    // Only a stamped position is reported; a position inherited from a first child still yields 0.
    return (r.flags & NODE_OWN_POS) ? line_at(r.pos) : 0;
}

int64_t column_of(int64_t n) {
    const NodeRec& r = node_rec(n);
    return (r.flags & NODE_OWN_POS) ? column_at(r.pos) : 0;
}

// Appends the decoded bytes to data and returns their count; for example, a backslash followed by
// n counts as one byte. A backslash that is the last character is copied as it stands.
int64_t unescape_string_literal(ByteBuf& data, std::string_view raw) {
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
