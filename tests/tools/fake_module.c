/* A module whose export table does not match its names: ordinal 101 is
   listed under the name of ordinal 100. The jbig program must refuse it. */
#include "jbig_filter.h"

int32_t DllMain(void* i, uint32_t r, void* x) { (void)i; (void)r; (void)x; return 1; }
int32_t fltInfo(InfoRequest* r) { (void)r; return fltErrUnsupported; }
int32_t fltLoad(LoadRequest* r) { (void)r; return fltErrUnsupported; }

const FltExportEntry fltExportTable[] = {
    {1, "DllMain", (void*)&DllMain},
    {101, "fltInfo", (void*)&fltInfo},
    {0, 0, 0},
};
