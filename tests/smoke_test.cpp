/*
 * Walks the export table up to its zero ordinal and checks eight entries, their fixed ordinals and
 * non-null addresses.
 */
#include <gtest/gtest.h>

#include "jbig_filter.h"

TEST(ExportTable, ListsTheEntryPointsWithTheirOrdinals) {
    const uint32_t ordinals[] = {1, 100, 101, 102, 103, 104, 105, 106};
    int i = 0;
    for (const FltExportEntry* e = fltExportTable; e->ordinal != 0; ++e, ++i) {
        ASSERT_LT(i, 8);
        EXPECT_EQ(e->ordinal, ordinals[i]);
        EXPECT_NE(e->address, nullptr);
    }
    EXPECT_EQ(i, 8);
}
