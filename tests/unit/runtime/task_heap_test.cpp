// Task heaps: chunks drawn from the parent within the cap, the first free
// chunk the parent was given back, and the restart of a chunk whose blocks
// are all freed (which advances the epoch, so older arena marks stay dead).
#include <gtest/gtest.h>

#include "memory_support.h"

namespace {

struct TaskImage {
    TestImage image;
    int64_t task = 0;
};

TaskImage start_task_image() {
    TaskImage t{start_memory_image(), 0};
    t.task = add_task_state(t.image);
    return t;
}

void print_task_word(TaskImage& t, int64_t offset) {
    emit_data_word(t.image, t.task + offset);
    emit_test_print_rax(t.image);
}

void print_main_word(TaskImage& t, int64_t offset) {
    emit_data_word(t.image, DESK_STATE_OFF + offset);
    emit_test_print_rax(t.image);
}

void call_alloc(TaskImage& t, int64_t size) {
    emit_imm(t.image, X86_RDI, size);
    emit_call(t.image, runtime_state.labels.alloc);
}

ProcessResult finish(TaskImage& t) { return finish_memory_image(t.image); }

TEST(TaskHeap, FirstAllocationCutsAChunkFromTheParent) {
    TaskImage t = start_task_image();
    ByteBuf& c = t.image.code.code;
    emit_data_word(t.image, DESK_STATE_OFF + HEAP_CUR_OFF);
    emit_bytes(c, {0x49, 0x89, 0xC4});  // mov r12, rax: the parent's cur before
    emit_enter_state(t.image, t.task + 0x68);
    call_alloc(t, 100);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    // payload - chunk, chunk - parent's old cur, limit - chunk, drawn, epoch,
    // the parent's epoch and cur advance, first_chunk = chunk.
    emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x29, 0xC3, 0x48, 0x89, 0xD8});  // sub rbx, rax; mov rax, rbx
    emit_test_print_rax(t.image);
    emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x4C, 0x29, 0xE0});  // sub rax, r12
    emit_test_print_rax(t.image);
    emit_data_word(t.image, t.task + HEAP_LIMIT_OFF);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x29, 0xC3, 0x48, 0x89, 0xD8});  // sub rbx, rax; mov rax, rbx
    emit_test_print_rax(t.image);
    print_task_word(t, HEAP_DRAWN_OFF);
    print_task_word(t, HEAP_EPOCH_OFF);
    print_main_word(t, HEAP_EPOCH_OFF);
    emit_data_word(t.image, DESK_STATE_OFF + HEAP_CUR_OFF);
    emit_bytes(c, {0x4C, 0x29, 0xE0});  // sub rax, r12
    emit_test_print_rax(t.image);
    emit_data_word(t.image, t.task + HEAP_FIRST_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x29, 0xD8});  // sub rax, rbx
    emit_test_print_rax(t.image);
    // A request of 65520 bytes takes a chunk of 0x11000.
    call_alloc(t, 65520);
    print_task_word(t, HEAP_DRAWN_OFF);
    ProcessResult r = finish(t);
    EXPECT_EQ(r.out, "32\n0\n65536\n65536\n1\n1\n65536\n0\n" + std::to_string(0x10000 + 0x11000) + "\n")
        << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
}

TEST(TaskHeap, AChunkOfFreedBlocksStartsOver) {
    TaskImage t = start_task_image();
    ByteBuf& c = t.image.code.code;
    emit_enter_state(t.image, t.task + 0x68);
    call_alloc(t, 100);
    emit_store_qword(t.image, X86_RAX, -8, -1);  // freed
    call_alloc(t, 200);
    emit_store_qword(t.image, X86_RAX, -8, -1);  // freed
    print_task_word(t, HEAP_EPOCH_OFF);
    // Too big for the rest of the chunk, small enough for the whole chunk.
    call_alloc(t, 0x10000 - 32);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x29, 0xC3, 0x48, 0x89, 0xD8});  // sub rbx, rax; mov rax, rbx
    emit_test_print_rax(t.image);
    print_task_word(t, HEAP_DRAWN_OFF);
    print_task_word(t, HEAP_EPOCH_OFF);
    ProcessResult r = finish(t);
    EXPECT_EQ(r.out, "1\n32\n65536\n2\n") << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
}

TEST(TaskHeap, AnOlderMarkNeverRewindsOverARestartedChunk) {
    // A mark taken inside the chunk; the chunk then starts over and one live
    // block covers it, with bytes that read like a freed header reaching cur.
    // The restart advanced the epoch, so the rewind leaves cur alone.
    TaskImage t = start_task_image();
    ByteBuf& c = t.image.code.code;
    emit_enter_state(t.image, t.task + 0x68);
    call_alloc(t, 100);
    emit_store_qword(t.image, X86_RAX, -8, -1);
    emit_data_word(t.image, t.task + HEAP_CUR_OFF);
    emit_bytes(c, {0x49, 0x89, 0xC4});  // mov r12, rax: the mark's cur
    emit_data_word(t.image, t.task + HEAP_EPOCH_OFF);
    emit_bytes(c, {0x49, 0x89, 0xC5});  // mov r13, rax: the mark's epoch
    call_alloc(t, 100);
    emit_store_qword(t.image, X86_RAX, -8, -1);
    call_alloc(t, 0x10000 - 32);
    emit_store_qword(t.image, X86_R12, 0, 0x10000 - 144);  // fake size: from the mark to cur
    emit_store_qword(t.image, X86_R12, 8, -1);             // fake mark: freed
    emit_bytes(c, {0x4C, 0x89, 0xE7, 0x4C, 0x89, 0xEE});   // mov rdi, r12; mov rsi, r13
    emit_call(t.image, runtime_state.labels.arena_rewind);
    emit_data_word(t.image, t.task + HEAP_CUR_OFF);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x29, 0xC3, 0x48, 0x89, 0xD8});  // sub rbx, rax; mov rax, rbx
    emit_test_print_rax(t.image);
    ProcessResult r = finish(t);
    EXPECT_EQ(r.out, "65536\n") << describe(r);
}

TEST(TaskHeap, ALiveBlockKeepsTheChunk) {
    TaskImage t = start_task_image();
    emit_enter_state(t.image, t.task + 0x68);
    call_alloc(t, 100);
    emit_store_qword(t.image, X86_RAX, -8, -1);
    call_alloc(t, 200);  // stays live
    call_alloc(t, 0x10000 - 32);
    print_task_word(t, HEAP_DRAWN_OFF);
    ProcessResult r = finish(t);
    EXPECT_EQ(r.out, std::to_string(0x10000 + 0x10000) + "\n") << describe(r);
}

TEST(TaskHeap, TheParentsFirstFreeChunkIsTakenWhenBigEnough) {
    for (int64_t free_size : {int64_t(0x20000), int64_t(0x8000)}) {
        TaskImage t = start_task_image();
        ByteBuf& c = t.image.code.code;
        // A chunk the parent was given back, at the head of its free list.
        call_alloc(t, free_size);
        emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
        emit_store_qword(t.image, X86_RBX, 0, 0);
        emit_store_qword(t.image, X86_RBX, 8, int32_t(free_size));
        emit_load_thread_state_reg(c, t.image.code.fixups, X86_RAX);
        emit_store64(c, X86_RBX, X86_RAX, HEAP_FREE_CHUNKS_OFF);
        print_main_word(t, HEAP_EPOCH_OFF);
        emit_enter_state(t.image, t.task + 0x68);
        call_alloc(t, 100);
        emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
        emit_bytes(c, {0x48, 0x29, 0xD8});  // sub rax, rbx: 0 when the free chunk was taken
        emit_bytes(c, {0x0F, 0x95, 0xC0, 0x48, 0x0F, 0xB6, 0xC0});  // setne al; movzx rax, al
        emit_test_print_rax(t.image);
        print_task_word(t, HEAP_DRAWN_OFF);
        print_main_word(t, HEAP_EPOCH_OFF);
        emit_data_word(t.image, DESK_STATE_OFF + HEAP_FREE_CHUNKS_OFF);
        emit_bytes(c, {0x48, 0x85, 0xC0, 0x0F, 0x95, 0xC0, 0x48, 0x0F, 0xB6, 0xC0});  // test; setne al; movzx
        emit_test_print_rax(t.image);
        ProcessResult r = finish(t);
        if (free_size == 0x20000)
            EXPECT_EQ(r.out, "0\n0\n131072\n0\n0\n") << describe(r);
        else  // too small: passed over, a fresh chunk is cut from the region
            EXPECT_EQ(r.out, "0\n1\n65536\n1\n1\n") << describe(r);
    }
}

TEST(TaskHeap, TheCapEndsTheProgram) {
    struct Case {
        std::vector<int64_t> sizes;
        bool fails;
    } cases[] = {
        {{TASK_HEAP_CAP - 32}, false},
        {{TASK_HEAP_CAP - 31}, true},
        {{TASK_HEAP_CAP - 32, 1}, true},
        {{0x400000, 0x400000}, true},  // chunks that add up past the cap
    };
    for (const Case& k : cases) {
        TaskImage t = start_task_image();
        emit_enter_state(t.image, t.task + 0x68);
        for (int64_t s : k.sizes) call_alloc(t, s);
        print_task_word(t, HEAP_DRAWN_OFF);
        ProcessResult r = finish(t);
        std::string what = "first size " + std::to_string(k.sizes[0]) + ", " + std::to_string(k.sizes.size()) + " requests";
        if (k.fails) {
            EXPECT_EQ(r.err, "veskc: out of memory or invalid size\n") << what << describe(r);
            EXPECT_EQ(r.status, 1) << what;
        } else {
            EXPECT_EQ(r.out, std::to_string(TASK_HEAP_CAP) + "\n") << what << describe(r);
            EXPECT_EQ(r.status, 0) << what;
        }
    }
}

// A task of a task: the parent's region is its one chunk, too small for a
// chunk of the child's, so the chunk is cut from the main heap instead, right
// after the parent's.
TEST(TaskHeap, AChildOfATaskDrawsFromTheNearestAncestorWithRoom) {
    TaskImage t = start_task_image();
    int64_t child = add_test_data_zeros(0x80, 16);
    t.image.address_words.push_back({child + HEAP_PARENT_OFF, t.task});
    t.image.address_words.push_back({child + 0x68, child});
    emit_enter_state(t.image, t.task + 0x68);
    call_alloc(t, 100);
    emit_enter_state(t.image, child + 0x68);
    call_alloc(t, 100);
    ByteBuf& c = t.image.code.code;
    emit_data_word(t.image, t.task + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x89, 0xC3});  // mov rbx, rax
    emit_data_word(t.image, child + HEAP_CHUNK_OFF);
    emit_bytes(c, {0x48, 0x29, 0xD8});  // sub rax, rbx
    emit_test_print_rax(t.image);
    print_task_word(t, HEAP_LOCK_OFF);
    print_main_word(t, HEAP_LOCK_OFF);
    emit_data_word(t.image, child + HEAP_DRAWN_OFF);
    emit_test_print_rax(t.image);
    ProcessResult r = finish(t);
    EXPECT_EQ(r.out, "65536\n0\n0\n65536\n") << describe(r);
    EXPECT_EQ(r.status, 0) << describe(r);
}

}  // namespace
