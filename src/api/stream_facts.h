// What the first bytes of a stream tell: the header's fields and the COMMENT
// segments right after it (palette comment, our private comment), and the
// plane coding that follows from them.
#pragma once

#include <cstdint>

#include "format/bih.h"
#include "jbig.h"

namespace jbig::api {

inline constexpr uint32_t kHeaderBytes = 20;

// Checks the header, as its entry point parsed it once, by the library's
// policy of the header test (reserved bits clear, non-zero sizes, planes and
// L0, DL <= D) and fills the header fields of *info (comment fields cleared,
// plane coding by the rule). JBIG_OK or JBIG_ERR_NOT_JBIG.
int headerFacts(const Bih& bih, jbig_info* info);

// The entry point's one parse of the 20 header bytes (into *parsed when
// given, for the steps after it), then headerFacts.
int readHeaderFacts(const uint8_t header[kHeaderBytes], jbig_info* info, Bih* parsed = nullptr);

// Reads the COMMENT segments that follow the header (and a private DP
// table, as info's options tell) within the first `size` bytes of the stream and fills the comment
// fields and the plane coding of *info; comments_complete tells whether a
// byte after them showed that no further comment follows.
void readLeadingComments(const uint8_t* stream, uint64_t size, jbig_info* info);

// The height a NEWLEN within the first `size` bytes states (the scan takes
// at most the first 4 GiB), for a stream whose header (bih) says VLENGTH;
// the header's height when there is none or no usable one.
// stripeEnds: null, or receives the stripe data entities that end before
// that NEWLEN.
uint32_t statedHeight(const Bih& bih, const uint8_t* stream, uint64_t size, uint64_t* stripeEnds = nullptr);

// Where a NEWLEN after `stripeEnds` stripe data entities meets a streaming
// decode of layer `layer` (the header's height in force until then; info
// as the header states it):
// - afterTheEnd: the decode is complete before it (every entity, or every
//   one of the layers up to the delivered one when layers or planes are
//   the outer loop), so the decode never reads it;
// - rowsBefore: the rows of the layer delivered by then. A stripe's rows are
//   complete with its last plane and leave once a later stripe of the layer
//   is complete (with VLENGTH the latest one is held back for a NEWLEN that
//   may still cut it). A NEWLEN that states fewer rows came too late: the
//   stream is corrupt there.
struct NewLenPlace {
    bool afterTheEnd = false;
    uint64_t rowsBefore = 0;
};
NewLenPlace newLenPlace(const jbig_info& info, uint32_t layer, uint64_t stripeEnds);

// The height a decode of layer `layer` (UINT32_MAX: not known) takes from a
// whole VLENGTH stream (own: its header's facts): the NEWLEN's where it
// lowers the height or states an open one; the header's where there is none,
// where it comes after the image's end (a streaming decode never reads it),
// or where it comes too late (it would cut rows a streaming decode has
// delivered: tooLate, the stream is corrupt there).
struct TakenHeight {
    uint32_t height;
    bool tooLate;
};
TakenHeight takenHeight(const Bih& bih, const jbig_info& own, uint32_t layer, const uint8_t* stream, uint64_t size);

// The plane coding a decode uses: the caller's choice for 2 or more planes,
// else info's.
int32_t planeCodingFor(const jbig_info& info, int32_t wanted);

}  // namespace jbig::api
