// Options structs of any known size, and the caller's allocator out of them.
#include "api/options_intake.h"

#include <cstring>

namespace jbig::api {

namespace {

bool takeAllocator(const jbig_allocator* a, CallerMemory* memory) {
    *memory = CallerMemory{};
    if (a == nullptr) return true;
    // realloc_fn may be null; only the other two are required.
    if (a->malloc_fn == nullptr || a->free_fn == nullptr) return false;
    memory->allocator = CoreAllocator{a->malloc_fn, a->realloc_fn, a->free_fn, a->user};
    memory->set = true;
    return true;
}

// Copies the caller's fields over the defaults in *chosen.
template <class T>
bool takeStruct(const T* given, size_t firstSize, T* chosen, CallerMemory* memory) {
    *memory = CallerMemory{};
    if (given == nullptr) return true;
    // The upper bound keeps the copy below inside *chosen; the lower one guarantees that every
    // field before allocator was supplied.
    if (given->size < firstSize || given->size > sizeof(T)) return false;
    std::memcpy(static_cast<void*>(chosen), given, given->size);
    // The copy brought in the caller's size, which may be smaller; *chosen is now a full struct.
    chosen->size = sizeof(T);
    const bool ok = takeAllocator(chosen->allocator, memory);
    // From here on the copy in *memory is the one to use, so the caller's allocator struct need
    // not outlive the call.
    chosen->allocator = nullptr;
    return ok;
}

}  // namespace

bool takeDecodeOptions(const jbig_decode_options* given, jbig_decode_options* chosen, CallerMemory* memory) {
    // Must come first: takeStruct overwrites only the leading given->size bytes, and none for
    // null.
    jbig_decode_defaults(chosen);
    return takeStruct(given, kDecodeOptionsFirstSize, chosen, memory);
}

bool takeEncodeParams(const jbig_encode_params* given, jbig_encode_params* chosen, CallerMemory* memory) {
    jbig_encode_defaults(chosen);
    return takeStruct(given, kEncodeParamsFirstSize, chosen, memory);
}

}  // namespace jbig::api
