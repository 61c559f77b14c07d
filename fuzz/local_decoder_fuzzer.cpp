// Fuzzes the inline arithmetic decision the stripe routines run (LocalCoder,
// arith/local_decoder.h) against the plain decoder (decodeDecision): over
// coded bytes from the input, fed in blocks of a size from the input, under
// contexts drawn from the input, both must give the same decisions, the same
// registers, input position and state, and ask for more input at the same
// points. A component harness: no header, no stripe, only the coder.
// Decisions under the lowest layer's contexts also go through their
// context group (decideInGroup), which renormalises ahead as far as the
// loaded bits allow: its registers are compared with the plain decoder's
// shifted as far, and the group's entries with its state bytes.
//
// Input: block size - 1 (1 byte, 1 .. 16), a context seed (1 byte), then the
// coded bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "arith/arith_decoder.h"
#include "arith/context_states.h"
#include "arith/local_decoder.h"
#include "fuzz_common.h"

namespace {

using jbig::fuzz::fail;

inline constexpr size_t kPrefix = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace jbig;
    if (size < kPrefix) return 0;
    const size_t block = size_t(data[0] % 16) + 1;
    uint32_t seed = data[1];
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    const uint8_t* coded = data + kPrefix;
    const size_t codedSize = size - kPrefix;

    ContextStates refStates{}, inlStates{};
    ArithDecoder ref{};
    ref.contexts = &refStates;
    ref.inputPos = ref.inputEnd = coded;
    resetArithDecoder(&ref);
    ArithDecoder inl = ref;
    inl.contexts = &inlStates;
    ContextEntries entries;
    fillContextEntries(entries, inlStates.state);
    LocalCoder lc;
    size_t bound = 0, inlBound = 0;
    // Decisions enough to read every byte several times over, and past the
    // end (zero bits after a marker, or input that ran out).
    const size_t decisions = 64 + 16 * codedSize;
    for (size_t i = 0; i < decisions; ++i) {
        const uint32_t r = next();
        const uint32_t cx = r % 5 == 0 ? (r >> 3) % 4096 : (r >> 3) % 3;
        // decide<true>, decide, or through the context's group
        const uint32_t way = cx < kLowestContextCount ? (r >> 12) % 3 : (r >> 12) % 2;
        int32_t want = 0, got = 0;
        bool refOut = false, inlOut = false;
        for (;;) {
            want = decodeDecision(&ref, cx);
            if (ref.inputState != kInputExhausted) break;
            if (bound >= codedSize) {
                refOut = true;
                break;
            }
            bound = bound + block < codedSize ? bound + block : codedSize;
            ref.inputEnd = coded + bound;
        }
        for (;;) {
            lc.load(inl);
            if (way == 1 || (lc.startup && !lc.start())) got = lc.decide(cx);
            else if (way == 0) got = lc.decide<true>(cx);
            else got = lc.decideInGroup(entries.entry, cx & ~3u, cx & 3u);
            lc.store(inl);
            if (got >= 0) break;
            if (inl.inputState != kInputExhausted) fail("the inline decision refused without running out");
            if (inlBound >= codedSize) {
                inlOut = true;
                break;
            }
            inlBound = inlBound + block < codedSize ? inlBound + block : codedSize;
            inl.inputEnd = coded + inlBound;
        }
        if (refOut != inlOut) fail("one coder ran out of input where the other did not");
        if (refOut) break;
        if (got != want) fail("the inline decision differs from decodeDecision");
        LocalCoder plain;  // the plain decoder's registers, shifted as far as the group's decision shifts
        plain.load(ref);
        if (way == 2) plain.shiftLoaded();
        if (inl.A != plain.A || inl.C != plain.C || inl.CT != plain.CT || inl.inputPos != ref.inputPos ||
            inl.inputState != ref.inputState || inlStates.state[cx] != refStates.state[cx])
            fail("the inline decoder's registers differ from the plain decoder's");
        if (cx < kLowestContextCount) {
            if (way != 2) entries.entry[cx] = kEntryByState[inlStates.state[cx]];  // as the stripe routine does
            for (uint32_t k = cx & ~3u; k <= (cx | 3u); ++k)
                if (entries.entry[k] != kEntryByState[inlStates.state[k]])
                    fail("a context group's entries differ from its state bytes");
        }
    }
    if (std::memcmp(inlStates.state, refStates.state, sizeof refStates.state) != 0)
        fail("the context states differ");
    return 0;
}
