// The 20-byte bi-level image header of a JBIG file and the palette comment
// behind it, read directly for display (jbig info) and for choosing the
// default format code of a decode.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "format/bih.h"
#include "imageio/image.h"

namespace jbig::tools {

// OPTIONS bit VLENGTH: a NEWLEN may lower the height the header states.
inline constexpr uint8_t kOptionVlength = 0x20;

// The header as the format parses it (its fields DL .. OPTIONS), and what
// the first bytes after it say.
struct HeaderView : Bih {
    bool paletteComment = false;  // a COMMENT tagged "JBG" right after the header
    uint8_t commentFlag = 0;
    uint32_t commentEntries = 0;  // palette entries the comment's length announces
    std::vector<PaletteEntry> palette;  // the entries present in the file
    // Our private COMMENT behind the header and palette comment.
    bool meta = false;
    uint8_t metaPlanes = 0;     // 0 not said, 1 plain, 2 Gray-coded
    uint32_t metaMaxval = 0;    // source maxval, 0 not said
    std::string metaPnmKind;    // "pbm", "pgm", "ppm", "pam" or empty
    uint32_t metaDpiX = 0, metaDpiY = 0;  // resolution in thousandths of a dpi, 0: not said
    bool metaAlpha = false;     // grey planes followed by as many alpha planes
    uint64_t fileSize = 0;

    // Differential layers with deterministic prediction by the standard
    // table (DPON without DPPRIV): this build knows that table only in part.
    bool dependsOnDefaultDpTable() const { return D > 0 && (OPTIONS & 0x04) && !(OPTIONS & 0x02); }
};

// Reads the header and parses it once (parseBih); false (with a one-line reason) when the file is shorter
// than 20 bytes or cannot be read. The values are not validated.
bool readHeaderView(const std::string& path, HeaderView& view, std::string& error);
// The header, a private DP table, a palette comment of up to 256 entries and
// our comment all lie within the file's first kHeaderViewBytes.
inline constexpr size_t kHeaderViewBytes = 20 + 1728 + 10 + 1024 + 512;
// The same from the file's first bytes (count of them; the whole file when
// it is shorter than kHeaderViewBytes), fileSize bytes in all.
bool headerViewOf(const uint8_t* head, size_t count, uint64_t fileSize, HeaderView& view, std::string& error);

// "ILEAVE SMID" / "none"; "TPDON TPBON DPON" / "none".
std::string orderNames(uint8_t order);
std::string optionNames(uint8_t options);

// Layer arithmetic of the format: a dimension after `shift` halvings, each
// rounding up. Which layer a wanted size selects is the module's to say
// (fltInfo), never computed here.
uint32_t ceilShift(uint32_t value, uint32_t shift);

}  // namespace jbig::tools
