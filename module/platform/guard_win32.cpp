// Load guard on 32-bit Windows: an exception-registration record of our own
// on the stack, linked at the head of the thread's handler chain (fs:[0])
// while the guarded function runs. Its handler unwinds the records above it
// with RtlUnwind and jumps back into the guard with __builtin_longjmp.
//
// mingw's __try1/__except1 macros push behind the optimiser's back and a
// vectored handler would see faults that inner code handles itself, so
// neither is used.
#include <windows.h>

#include "platform/guard.h"

namespace {

struct GuardFrame {
    // The registration record proper: fs:[0] points here.
    GuardFrame* next;
    void* handler;
    // __builtin_setjmp's five words: frame pointer, resume address, stack
    // pointer and two for the target's own use.
    void* resume[5];
};

// The head of the thread's handler chain, the TEB's first word. Read and
// written through the TEB's own address, volatile, so that each access
// stays where it stands around the guarded call.
inline NT_TIB volatile* ThreadInformationBlock() {
    return reinterpret_cast<NT_TIB volatile*>(NtCurrentTeb());
}

inline GuardFrame* HandlerChainHead() {
    return reinterpret_cast<GuardFrame*>(ThreadInformationBlock()->ExceptionList);
}

inline void SetHandlerChainHead(GuardFrame* head) {
    ThreadInformationBlock()->ExceptionList =
        reinterpret_cast<EXCEPTION_REGISTRATION_RECORD*>(head);
}

extern "C" EXCEPTION_DISPOSITION __cdecl GuardExceptionHandler(EXCEPTION_RECORD* record,
                                                               void* establisherFrame,
                                                               CONTEXT* /*context*/,
                                                               void* /*dispatcherContext*/) {
    // Called again while the chain unwinds through us: nothing to clean up.
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    // Kept in memory: RtlUnwind is not trusted to keep callee-saved registers.
    GuardFrame* volatile frame = static_cast<GuardFrame*>(establisherFrame);
    // Lets the records above ours (the dispatcher's own included) see the
    // unwind and leaves fs:[0] pointing at our record.
    RtlUnwind(establisherFrame, nullptr, record, nullptr);
    __builtin_longjmp(frame->resume, 1);
}

}  // namespace

__attribute__((noinline)) int PlatformRunGuarded(GuardedFn fn, void* argument, int32_t* result) {
    GuardFrame frame;
    frame.next = HandlerChainHead();
    frame.handler = reinterpret_cast<void*>(&GuardExceptionHandler);
    if (__builtin_setjmp(frame.resume) != 0) {
        // Back from the handler: everything below us on the stack is gone.
        SetHandlerChainHead(frame.next);
        return 0;
    }
    SetHandlerChainHead(&frame);
    int32_t value = fn(argument);
    SetHandlerChainHead(frame.next);
    *result = value;
    return 1;
}

void PlatformGuardShutdown() {}
