// Shared pieces of the memory-routine tests: every memory routine emitted
// into a test image at its label, register snapshots around a call, and
// small code fragments the tests repeat.
#pragma once
#include <cstdint>
#include <string>

#include "image_harness.h"
#include "runtime/runtime.h"

// Creates the labels of the memory routines (and a stand-in for
// file_close_or_die that exits with status 55) in runtime_state.labels.
void create_memory_labels(TestImage& image);
// Places each label and emits its routine; call after the test's own code.
void emit_memory_routines(TestImage& image);

// A fresh image with the memory labels and the main thread state installed.
TestImage start_memory_image();
// Ends the image's code with exit status 0, emits the routines and runs it.
ProcessResult finish_memory_image(TestImage& image);

// Sets every register whose bit is in mask to a distinct sentinel value.
void emit_sentinels(TestImage& image, uint32_t mask);
// Calls label with a snapshot of all sixteen registers before and after,
// then leaves in rax the mask of registers whose value changed (bit n for
// register n) and prints it.  The flags are not compared.
void emit_call_reporting_changes(TestImage& image, Label label);

// mov reg, imm64.
void emit_imm(TestImage& image, int64_t reg, int64_t value);
// rax := the running thread's HeapState word at offset.
void emit_heap_word(TestImage& image, int64_t offset);
// mov rax, [reg + disp] and mov [reg + disp], rax / an immediate.
void emit_load(TestImage& image, int64_t reg, int64_t disp);
void emit_store_qword(TestImage& image, int64_t reg, int64_t disp, int64_t imm32);

// Register bit masks.
inline constexpr uint32_t reg_bit(int64_t r) { return uint32_t(1) << r; }
// Every register a routine may have to keep: all but rsp.
inline constexpr uint32_t ALL_BUT_RSP = 0xFFFF & ~reg_bit(4);

// A task ThreadState in the data image whose parent is the main one: its
// HeapState zeroed but for parent, and its GsBlock at +0x68.  Returns the
// data offset of the state.
int64_t add_task_state(TestImage& image);
// Makes that state the running thread's (GS base := its GsBlock, with a
// stack limit 7 MB below the current stack).
void emit_enter_state(TestImage& image, int64_t gs_block_offset);
// rax := the word at data offset.
void emit_data_word(TestImage& image, int64_t data_offset);
