// The acceptance rule every module entry point (fltInfo, fltEnumDimensions,
// fltLoad, fltLoadBuffer) applies to a header once its height is resolved,
// so that all of them accept and refuse the same streams.
#pragma once

#include <cstdint>

#include "format/bih.h"

namespace jbig {

// The larger of two row sizes, times the height: the host's row (planes x
// width bits rounded up to 4 bytes) and the row fltLoadBuffer writes
// (planes x ceil(width / 8) bytes, one whole byte run per plane), which is
// longer for some widths with two planes or more, so a buffer of this size
// holds either. 1, or fltErrBadFormat for a size that does not fit 32 bits.
int32_t computeImageSize(uint32_t planes, uint32_t width, uint32_t height, uint32_t* size);

// For a header that passed acceptHeader(kModule), with YD the height the
// rows end at (the NEWLEN's, where one decides it): 1, or fltErrBadFormat
// for a height left open for good (0xFFFFFFFF and no NEWLEN): the stream
// never states where its rows end, so no entry point can report, size or
// hold its image, and with layers not even their buffers.
int32_t acceptResolvedHeader(const Bih& bih);

// Whether an entry point may deliver (or report) the width x height layer of
// that header: 1, or fltErrBadFormat when the layer's image size does not
// fit 32 bits (fltInfo could not report it, no caller could size a buffer
// by it).
int32_t acceptDeliveredLayer(const Bih& bih, uint32_t width, uint32_t height);

// acceptDeliveredLayer for the layer a decoder set up for the wanted size
// delivers.
int32_t acceptWantedLayer(const Bih& bih, uint32_t wantedWidth, uint32_t wantedHeight);

// fltInfo reads the head of a palette comment after the header of a
// 16-plane stream for its flags, and fails with fltErrRead when the stream
// is too short to hold one; every entry point refuses such a stream alike
// (it cannot be whole either: one stripe of 16 planes ends 16 times, in 32
// bytes). 1 or fltErrRead, for the stream's size in bytes, header included.
int32_t acceptStreamLength(const Bih& bih, uint64_t streamBytes);

// The same for an open file (its position is kept).
int32_t acceptFileLength(int32_t handle, const Bih& bih);

}  // namespace jbig
