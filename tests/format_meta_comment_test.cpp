// Our private COMMENT segment: written, found behind the header and other
// comments, and never confused with a palette comment.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/bih.h"
#include "format/markers.h"
#include "format/meta_comment.h"

namespace jbig {
namespace {

// Streams are assembled in memory: headerWithOptions gives an otherwise zeroed header with its
// options byte set, and append puts segments and stripe bytes behind it. The tests take a segment
// from writeMetaComment, or spell one out by hand. findMetaComment then searches a whole stream
// from the header on, while parseMetaComment is handed the segment alone, starting at its ESC
// byte.
std::vector<uint8_t> headerWithOptions(uint8_t options) {
    std::vector<uint8_t> s(kBihSize, 0);
    s[19] = options;
    return s;
}

void append(std::vector<uint8_t>& s, const uint8_t* p, uint32_t n) { s.insert(s.end(), p, p + n); }

TEST(MetaComment, RoundTripsEveryKeyBehindAnotherComment) {
    MetaComment meta;
    meta.planes = PlaneCoding::kGray;
    meta.maxval = 1000;
    std::memcpy(meta.pnmKind, "pam", 4);
    // The 6 extra bytes hold the segment head: ESC, COMMENT and a 4-byte big-endian length. A
    // result above 6 therefore means that a payload was written.
    uint8_t seg[kMetaMaxPayload + 6];
    const uint32_t n = writeMetaComment(meta, seg, sizeof(seg));
    ASSERT_GT(n, 6u);
    EXPECT_FALSE(isPaletteCommentHead(seg));

    std::vector<uint8_t> s = headerWithOptions(0);
    // The length field counts only the 3 payload bytes, so a search has to step over 2 + 4 + 3 = 9
    // bytes to reach the next segment.
    const uint8_t other[] = {kEsc, kComment, 0, 0, 0, 3, 'a', 'b', 'c'};
    append(s, other, sizeof(other));
    append(s, seg, n);
    const uint8_t stripe[] = {0x12, 0x34, kEsc, kSdnorm};
    append(s, stripe, sizeof(stripe));

    MetaComment back;
    ASSERT_TRUE(findMetaComment(s.data(), s.size(), &back));
    EXPECT_EQ(back.planes, PlaneCoding::kGray);
    EXPECT_EQ(back.maxval, 1000u);
    EXPECT_STREQ(back.pnmKind, "pam");
    // Both comments are skipped, so the offset is that of the stripe's first byte, 0x12.
    EXPECT_EQ(afterLeadingComments(s.data(), s.size()), kBihSize + sizeof(other) + n);
}

TEST(MetaComment, AbsentCutOffOrForeignIsNotFound) {
    MetaComment meta;
    EXPECT_EQ(writeMetaComment(meta, nullptr, 0), 0u);  // nothing to say
    meta.planes = PlaneCoding::kPlain;
    uint8_t seg[kMetaMaxPayload + 6];
    const uint32_t n = writeMetaComment(meta, seg, sizeof(seg));

    std::vector<uint8_t> s = headerWithOptions(0);
    append(s, seg, n);
    MetaComment back;
    // The length field still promises the full payload, so one missing byte at the end is enough
    // to make the segment unusable.
    EXPECT_FALSE(findMetaComment(s.data(), s.size() - 1, &back));      // cut off
    EXPECT_FALSE(findMetaComment(s.data(), kBihSize, &back));          // header only
    std::vector<uint8_t> dpPriv = headerWithOptions(kOptDpOn | kOptDpPriv);
    append(dpPriv, seg, n);  // sits where the private DP table belongs
    EXPECT_FALSE(findMetaComment(dpPriv.data(), dpPriv.size(), &back));
    // Offset 6 of the segment is the first letter of the tag. Only its case changes here, so the
    // tag has to match exactly.
    s[kBihSize + 6] = 'J';  // another program's comment
    EXPECT_FALSE(findMetaComment(s.data(), s.size(), &back));
}

TEST(MetaComment, BadValuesAreIgnored) {
    const char text[] = "jbigfilter-meta 1\nmaxval=70000\npnm=gif\nplanes=odd\nfuture=1\n";
    // sizeof counts the terminating NUL, which is not part of the payload. The text is 59 bytes
    // long and so fits the last length byte, with the upper three left at 0.
    std::vector<uint8_t> s = {kEsc, kComment, 0, 0, 0, uint8_t(sizeof(text) - 1)};
    s.insert(s.end(), text, text + sizeof(text) - 1);
    MetaComment back;
    // The tag alone makes the parse succeed; a refused value leaves its field at the default
    // instead of failing the whole comment.
    ASSERT_TRUE(parseMetaComment(s.data(), s.size(), &back));
    EXPECT_EQ(back.planes, PlaneCoding::kUnknown);
    EXPECT_EQ(back.maxval, 0u);
    EXPECT_STREQ(back.pnmKind, "");
}

// Resolution and alpha: written as text, read back exactly; a malformed
// or out-of-range resolution is ignored like an unknown key.
TEST(MetaComment, ResolutionAndAlphaLines) {
    struct Case {
        uint32_t x, y;
        const char* line;
    };
    // Resolutions are kept in thousandths of a dpi and written without trailing zeros: 300500
    // becomes 300.5, and 1 becomes 0.001.
    for (const Case& c : {Case{204000, 98000, "dpi=204,98\n"}, Case{72009, 72009, "dpi=72.009,72.009\n"},
                          Case{300500, 600000, "dpi=300.5,600\n"}, Case{1, kMetaMaxDpi, "dpi=0.001,1000000\n"}}) {
        MetaComment meta;
        meta.dpiX = c.x;
        meta.dpiY = c.y;
        meta.alpha = true;
        uint8_t seg[kMetaMaxPayload + 6];
        const uint32_t n = writeMetaComment(meta, seg, sizeof(seg));
        const std::string text(reinterpret_cast<const char*>(seg) + 6, n - 6);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_NE(text.find("alpha=1\n"), std::string::npos) << text;
        MetaComment back;
        ASSERT_TRUE(parseMetaComment(seg, n, &back));
        EXPECT_EQ(back.dpiX, c.x);
        EXPECT_EQ(back.dpiY, c.y);
        EXPECT_TRUE(back.alpha);
    }
    // The dpi pair is taken whole or not at all: in "dpi=0,98" the second number is fine, yet both
    // fields stay 0. A fourth decimal, a dot without digits after it and trailing text are refused
    // too.
    for (const char* bad : {"dpi=204\n", "dpi=,98\n", "dpi=0,98\n", "dpi=1.2345,3\n", "dpi=2000000,3\n",
                            "dpi=-5,3\n", "dpi=5.,3\n", "dpi=5,3x\n", "alpha=2\n"}) {
        std::string text = std::string(kMetaTag) + bad;
        std::vector<uint8_t> seg = {kEsc, kComment, 0, 0, 0, uint8_t(text.size())};
        seg.insert(seg.end(), text.begin(), text.end());
        MetaComment back;
        ASSERT_TRUE(parseMetaComment(seg.data(), seg.size(), &back)) << bad;
        EXPECT_EQ(back.dpiX, 0u) << bad;
        EXPECT_EQ(back.dpiY, 0u) << bad;
        EXPECT_FALSE(back.alpha) << bad;
    }
    EXPECT_EQ(dpiToMilli(204.0), 204000u);
    EXPECT_EQ(dpiToMilli(0.0), 0u);
    EXPECT_EQ(dpiToMilli(-1.0), 0u);
    // The largest resolution is 1000000 dpi, so 2e6 gives 0, the same result as for zero and
    // negative input.
    EXPECT_EQ(dpiToMilli(2e6), 0u);
}

}  // namespace
}  // namespace jbig
