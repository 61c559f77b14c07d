// The extension module jbig._jbig: its functions, types and state.
#include "jbig.h"
#include "jbig_error.h"
#include "module_state.h"

namespace jbigpy {
namespace {

// Defines the Python extension module: its function table, its result-code constants, and the
// per-module state that owns the exception class and the two streaming types. Import goes through
// multi-phase initialisation: PyInit__jbig only returns moduleDef, and Python then creates the
// module and runs execModule, which fills the state. Code elsewhere reaches that state through
// stateOfModule or stateOfObject rather than through globals. The collector hooks traverseModule
// and clearModule must cover the same references that execModule stores.
PyObject* pyVersion(PyObject*, PyObject*) { return PyUnicode_FromString(jbig_version()); }

// The three functions that accept keywords take a third argument, which PyCFunction lacks. The
// cast through void (*)(void) avoids a compiler warning about mismatched function types, and the
// METH_VARARGS | METH_KEYWORDS flags make Python call them with all three, so flags and signature
// must change together. The null entry ends the table.
PyMethodDef kMethods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(pyDecode)), METH_VARARGS | METH_KEYWORDS,
     "decode(data, layer=None, *, partial=False, max_pixels=2**30, threads=1) -> (mode, (width, height), pixels)\n\n"
     "Decodes a whole JBIG stream (any bytes-like object) at its full size or\n"
     "at resolution layer `layer` (0 = lowest). pixels is bytes in the layout\n"
     "PIL.Image.frombytes(mode, size, pixels) reads. A stream that ends early\n"
     "raises JbigError, or with partial=True gives the rows that arrived (the\n"
     "rest pixel value 0); so does damaged coded data. What partial=True kept\n"
     "is said by a RuntimeWarning: the stripe and row the decode stopped at\n"
     "and how many rows are kept. A delivered layer of more than max_pixels plane\n"
     "pixels (width x height x planes: every plane is decoded) raises JbigError with code\n"
     "ERR_TOO_LARGE before anything is allocated; None or 0: no limit. The\n"
     "default guards a service that decodes uploads: a few bytes can state a\n"
     "header of 4294967295 x 4294967294 pixels. threads: threads the decode may\n"
     "use (0: one per core); images of 2 or more planes decode their planes\n"
     "side by side, and streams whose stripes end with SDRST (parallel=True)\n"
     "their runs of stripes, with the same pixels."},
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(pyEncode)), METH_VARARGS | METH_KEYWORDS,
     "encode(mode, size, pixels, layers=0, best=False, *, planes=None, palette=None,\n"
     "       template=None, mx=None, at=None, l0=None, gray=None, reset=False, threads=1, dpi=None,\n"
     "       parallel=False) -> bytes\n\n"
     "Encodes an image given as PIL.Image.tobytes() lays it out. layers: the\n"
     "number of resolution layers (0 or 1: one). best: the tuned encoder's\n"
     "search for a smaller stream. planes: bits per pixel for \"L\" (2-8),\n"
     "\"P\" (1-8), \"I;16\" (9-16) and \"I\" (1-31). palette: a sequence of\n"
     "(r, g, b) for \"P\". template 2 or 3, mx 0-127, at (a TX, \"search\" or\n"
     "\"stats\"), l0 (rows per stripe), gray (True/False/\"auto\"), reset (SDRST)\n"
     "override single choices. threads: threads the encode may use (0: one per\n"
     "core); the bytes are the same for every count. \"LA\" is stored as 8 grey\n"
     "planes and 8 alpha planes, marked so that decode gives \"LA\" back. dpi:\n"
     "a number or (x, y), the resolution kept in our comment (info()[\"dpi\"]).\n"
     "parallel: a stream that decodes in parallel (every stripe ends with SDRST,\n"
     "a page cut into 8 to 10 runs; with layers, every layer's stripes);\n"
     "decode(threads=N) then decodes its runs of\n"
     "stripes side by side. A standard stream, about 0.1 to 2 % larger."},
    {"info", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(pyInfo)), METH_VARARGS | METH_KEYWORDS,
     "info(data) -> dict\n\n"
     "What a stream holds: the keys `jbig info --json` prints (but \"file\"),\n"
     "and \"mode\" (what decode gives), \"plane_coding\" and, with a palette\n"
     "comment, \"palette\" (a list of [r, g, b]). \"stripe_runs\": the runs of\n"
     "stripes between SDRST markers that decode(data, threads=N) decodes side\n"
     "by side (for a progressive stream the most of one layer, and\n"
     "\"stripe_runs_per_layer\" lists each layer's: the layers are decoded one\n"
     "after the other); \"decodes_in_parallel\": whether threads gain (two\n"
     "runs or more, or 2 to 32 planes side by side)."},
    {"version", pyVersion, METH_NOARGS, "version() -> str: the C library's version."},
    {nullptr, nullptr, 0, nullptr},
};

// The result codes, so callers can compare JbigError.code by name.
struct ResultName {
    const char* name;
    int code;
};
// The names drop the JBIG_ prefix of the C constants. execModule walks this table, so a code added
// here becomes a module attribute without further changes.
constexpr ResultName kResultNames[] = {
    {"ERR_INVALID_ARGUMENT", JBIG_ERR_INVALID_ARGUMENT},
    {"ERR_NO_MEMORY", JBIG_ERR_NO_MEMORY},
    {"ERR_NOT_JBIG", JBIG_ERR_NOT_JBIG},
    {"ERR_UNSUPPORTED", JBIG_ERR_UNSUPPORTED},
    {"ERR_CORRUPT", JBIG_ERR_CORRUPT},
    {"ERR_TRUNCATED", JBIG_ERR_TRUNCATED},
    {"ERR_ABORTED", JBIG_ERR_ABORTED},
    {"ERR_BUFFER_TOO_SMALL", JBIG_ERR_BUFFER_TOO_SMALL},
    {"ERR_CALLBACK", JBIG_ERR_CALLBACK},
    {"ERR_STATE", JBIG_ERR_STATE},
    {"ERR_NEED_MORE", JBIG_ERR_NEED_MORE},
    {"ERR_TOO_LARGE", JBIG_ERR_TOO_LARGE},
};

// Runs once for each module object created. Returning -1 requires a Python exception to be set,
// and makes the import fail.
int execModule(PyObject* module) {
    for (const ResultName& r : kResultNames)
        if (PyModule_AddIntConstant(module, r.name, r.code) < 0) return -1;
    ModuleState* state = stateOfModule(module);
    // The state keeps this reference as its own. PyModule_AddObjectRef takes another for the
    // module attribute, so deleting or rebinding jbig._jbig.JbigError from Python leaves
    // state->error valid.
    state->error = createErrorClass();
    if (state->error == nullptr) return -1;
    if (PyModule_AddObjectRef(module, "JbigError", state->error) < 0) return -1;
    if (addDecoderType(module, state) < 0) return -1;
    if (addEncoderType(module, state) < 0) return -1;
    return 0;
}

// A type made with PyType_FromModuleAndSpec refers to its module, and the module's state refers
// back to the type. The collector can only break that cycle if each reference held in the state is
// visited here. Py_VISIT accepts null, as after a failed execModule, and relies on the parameter
// names `visit` and `arg`.
int traverseModule(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = stateOfModule(module);
    Py_VISIT(state->error);
    Py_VISIT(state->decoderType);
    Py_VISIT(state->encoderType);
    return 0;
}

// Py_CLEAR sets the field to null before dropping the reference, so running this twice, once from
// the collector and again from freeModule, releases nothing twice.
int clearModule(PyObject* module) {
    ModuleState* state = stateOfModule(module);
    Py_CLEAR(state->error);
    Py_CLEAR(state->decoderType);
    Py_CLEAR(state->encoderType);
    return 0;
}

// Covers a module freed without a collector pass, whose references would otherwise leak.
void freeModule(void* module) { clearModule(static_cast<PyObject*>(module)); }

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execModule)},
    {0, nullptr},
};

}  // namespace

// The size of ModuleState makes Python allocate a separate, zeroed state for each module object,
// so fields not yet filled read as null. The address of this definition also serves as the key by
// which stateOfObject finds the module.
PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT, "jbig._jbig", "JBIG codec: the C library jbig.h for Python (see the jbig package).",
    sizeof(ModuleState),   kMethods,     kSlots,
    traverseModule,        clearModule,  freeModule,
};

ModuleState* stateOfModule(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

// Searches the type's base classes too, so an instance of a Python subclass of Decoder still finds
// the module. When no class in the chain belongs to it, the result is null with a TypeError set.
ModuleState* stateOfObject(PyObject* object) {
    PyObject* module = PyType_GetModuleByDef(Py_TYPE(object), &moduleDef);
    return module ? stateOfModule(module) : nullptr;
}

}  // namespace jbigpy

// PyMODINIT_FUNC is extern "C" and exported in C++.
PyMODINIT_FUNC PyInit__jbig(void) { return PyModuleDef_Init(&jbigpy::moduleDef); }
