// Calls of extern library functions: once the arguments sit in the
// argument registers, the call goes through the function's import slot,
// which the dynamic loader fills, inside a 16-byte aligned frame that keeps
// the caller's rsp.
#include "codegen/codegen.h"

#include <string>

#include "base/base.h"
#include "front/front.h"

void gen_extern_call_sequence(GenContext& g, const std::string& name) {
    if (mode_flags.TARGET_WINDOWS || mode_flags.TARGET_MACOS_ARM64 || mode_flags.TARGET_MACOS_X64)
        not_available("extern calls for this target");
    const int64_t* slot = map_find(import_registry.slots, name);
    if (!slot) die("veskc: internal: extern '" + name + "' has no import slot");
    // The System V frame: the callee may rely on a 16-byte aligned stack, and
    // the word above the aligned rsp keeps the caller's.
    emit_bytes(g.code, {
        0x49, 0x89, 0xE3,              // mov r11, rsp
        0x48, 0x83, 0xE4, 0xF0,        // and rsp, -16
        0x48, 0x83, 0xEC, 0x10,        // sub rsp, 0x10
        0x4C, 0x89, 0x5C, 0x24, 0x08,  // mov [rsp+8], r11
        0xFF, 0x15,                    // call [rip + slot]
    });
    add_fixup(g.fixups, int64_t(g.code.size()), FIXUP_DATA_REL32, *slot);
    emit_u32(g.code, 0);
    emit_bytes(g.code, {0x48, 0x8B, 0x64, 0x24, 0x08});  // mov rsp, [rsp+8]
    // A C bool is only its low byte; the rest of rax is whatever the callee
    // left there.
    const ProgramShape& ps = program_shape;
    int64_t index = map_get(ps.FN_RETURN_INDEX, name, int64_t(-1));
    if (index >= 0 && index < int64_t(ps.FN_RETURN_TYPES.size()) && ps.FN_RETURN_TYPES[size_t(index)] == "bool")
        emit_bytes(g.code, {0x0F, 0xB6, 0xC0});  // movzx eax, al
}
