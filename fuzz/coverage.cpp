// Edge coverage for afl-fuzz from GCC's -fsanitize-coverage=trace-pc: GCC
// calls this hook at the start of every basic block of the instrumented code;
// it counts the edge (previous block, this block) in the shared map that
// afl++'s runtime sets up, as afl's own instrumentation does.
#include <cstdint>

extern "C" {
extern uint8_t* __afl_area_ptr;        // the shared map, from afl++'s runtime
extern const char __executable_start;  // where the executable is loaded

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
    static thread_local uintptr_t previous;
    // The block's offset in the executable, so that the map does not change
    // with the load address.
    const auto offset =
        reinterpret_cast<uintptr_t>(__builtin_return_address(0)) - reinterpret_cast<uintptr_t>(&__executable_start);
    const uintptr_t current = (offset * 0x9E3779B97F4A7C15ULL) >> 48;  // 16 bits, well mixed
    __afl_area_ptr[current ^ previous]++;
    previous = current >> 1;
}
}
