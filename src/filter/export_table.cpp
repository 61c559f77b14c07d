// The module's export table: fixed ordinals, names and addresses of the entry points.
#include "jbig_filter.h"

extern "C" {

const FltExportEntry fltExportTable[] = {
    {1, "DllMain", reinterpret_cast<void*>(&DllMain)},
    {100, "fltInfo", reinterpret_cast<void*>(&fltInfo)},
    {101, "fltLoad", reinterpret_cast<void*>(&fltLoad)},
    {102, "fltSave", reinterpret_cast<void*>(&fltSave)},
    {103, "fltEnumDimensions", reinterpret_cast<void*>(&fltEnumDimensions)},
    {104, "fltSaveBuffer", reinterpret_cast<void*>(&fltSaveBuffer)},
    {105, "fltLoadBuffer", reinterpret_cast<void*>(&fltLoadBuffer)},
    {106, "fltGetDimension", reinterpret_cast<void*>(&fltGetDimension)},
    {0, nullptr, nullptr},
};

}  // extern "C"
