// jbig.info's dictionary.
#include "info_dict.h"

#include <algorithm>
#include <cstdio>

#include "pixel_layout.h"

namespace jbigpy {
namespace {

// How the planes are merged, in the words `jbig info --json` uses: "unknown"
// when 2 to 8 planes carry neither comment (the program then measures which
// merge is smoother; the library's rule reads them as Gray).
// A progressive stream with deterministic prediction and no private table
// needs the standard prediction table, which this build knows only in part.
bool dependsOnDefaultDpTable(const jbig_info& info) {
    return info.highest_layer > 0 && (info.options & JBIG_OPT_DPON) != 0 && (info.options & JBIG_OPT_DPPRIV) == 0;
}

const char* planeCodingKey(const jbig_info& info) {
    if (info.planes == 1) return "plain";
    if (info.plane_source == JBIG_PLANE_SOURCE_RULE && info.planes <= 8) return "unknown";
    return info.plane_coding == JBIG_PLANES_GRAY ? "gray" : "plain";
}

struct FlagName {
    uint32_t bit;
    const char* name;
};
constexpr FlagName kOrderNames[] = {{0x08, "HITOLO"}, {0x04, "SEQ"}, {0x02, "ILEAVE"}, {0x01, "SMID"}};
constexpr FlagName kOptionNames[] = {{JBIG_OPT_LRLTWO, "LRLTWO"}, {JBIG_OPT_VLENGTH, "VLENGTH"},
                                     {JBIG_OPT_TPDON, "TPDON"},   {JBIG_OPT_TPBON, "TPBON"},
                                     {JBIG_OPT_DPON, "DPON"},     {JBIG_OPT_DPPRIV, "DPPRIV"},
                                     {JBIG_OPT_DPLAST, "DPLAST"}};

// "ILEAVE SMID", "none", unknown bits as "unknown:0xNN" (as the program
// names them), as a new str.
template <size_t N>
PyObject* flagNames(uint32_t value, const FlagName (&names)[N]) {
    char text[96] = "";
    size_t used = 0;
    auto add = [&](const char* word) {
        int n = std::snprintf(text + used, sizeof text - used, "%s%s", used ? " " : "", word);
        if (n > 0) used = std::min(sizeof text - 1, used + size_t(n));
    };
    uint32_t known = 0;
    for (const FlagName& f : names) {
        known |= f.bit;
        if (value & f.bit) add(f.name);
    }
    if (value & ~known) {
        char unknown[24];
        std::snprintf(unknown, sizeof unknown, "unknown:0x%02X", unsigned(value & ~known & 0xFF));
        add(unknown);
    }
    return PyUnicode_FromString(used ? text : "none");
}

// Sets dict[key] = value and drops the reference; false when value is null
// or the store fails.
bool put(PyObject* dict, const char* key, PyObject* value) {
    if (value == nullptr) return false;
    int r = PyDict_SetItemString(dict, key, value);
    Py_DECREF(value);
    return r == 0;
}

bool putUint(PyObject* dict, const char* key, unsigned long long v) {
    return put(dict, key, PyLong_FromUnsignedLongLong(v));
}

PyObject* layerList(const jbig_info& info) {
    PyObject* list = PyList_New(0);
    if (list == nullptr) return nullptr;
    for (uint32_t k = 0; k <= info.highest_layer; ++k) {
        uint32_t w = 0, h = 0;
        jbig_layer_size(&info, k, &w, &h);
        PyObject* pair = Py_BuildValue("[kk]", (unsigned long)w, (unsigned long)h);
        if (pair == nullptr || PyList_Append(list, pair) < 0) {
            Py_XDECREF(pair);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(pair);
    }
    return list;
}

PyObject* paletteList(const jbig_info& info) {
    PyObject* list = PyList_New(info.palette_count);
    if (list == nullptr) return nullptr;
    for (uint32_t i = 0; i < info.palette_count; ++i) {
        const uint8_t* e = info.palette[i];
        PyObject* rgb = Py_BuildValue("[iii]", e[0], e[1], e[2]);
        if (rgb == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, rgb);
    }
    return list;
}

}  // namespace

const char* decodeModeName(const jbig_info& info, uint32_t planes, bool alpha) {
    return modeName(decodeLayout(info, planes, alpha).mode);
}

PyObject* infoDict(const jbig_info& info, long long streamBytes, const jbig_comment_facts* facts) {
    const bool alpha = facts != nullptr && facts->alpha != 0;
    const bool dpi = facts != nullptr && facts->x_dpi > 0 && facts->y_dpi > 0;
    PyObject* d = PyDict_New();
    if (d == nullptr) return nullptr;
    const bool palette = info.palette_count > 0;
    // What the module's fltInfo reports beside the header: 4-byte aligned
    // rows times the height, and its flag word (2 for 12 planes; for 16 the
    // palette comment's flag byte).
    const unsigned long long imageSize = (uint64_t(info.planes) * info.width + 31) / 32 * 4 * uint64_t(info.height);
    const uint32_t infoFlags = info.planes == 12 ? 2 : info.planes == 16 && palette ? info.palette_flags : 0;
    bool ok = (streamBytes < 0 || putUint(d, "bytes", (unsigned long long)streamBytes)) &&
              putUint(d, "width", info.width) && putUint(d, "height", info.height) &&
              putUint(d, "planes", info.planes) && put(d, "layers", layerList(info)) &&
              put(d, "layers_from", PyUnicode_FromString("header")) && putUint(d, "dl", info.lowest_layer) &&
              putUint(d, "d", info.highest_layer) && putUint(d, "l0", info.stripe_rows) &&
              putUint(d, "stripes", info.stripes) && putUint(d, "mx", info.max_tx) && putUint(d, "my", info.max_ty) &&
              putUint(d, "order", info.order) &&
              put(d, "order_flags", flagNames(info.order, kOrderNames)) &&
              putUint(d, "options", info.options) &&
              put(d, "option_flags", flagNames(info.options, kOptionNames)) &&
              putUint(d, "height_in_header", info.header_height) &&
              put(d, "palette_comment", PyBool_FromLong(palette)) &&
              put(d, "default_dp_table", PyBool_FromLong(dependsOnDefaultDpTable(info))) &&
              (!palette || putUint(d, "palette_entries", info.palette_count)) && putUint(d, "info_flags", infoFlags) &&
              putUint(d, "image_size", imageSize) &&
              put(d, "mode", PyUnicode_FromString(decodeModeName(info, info.planes, alpha))) &&
              (!dpi || put(d, "dpi", Py_BuildValue("(dd)", facts->x_dpi, facts->y_dpi))) &&
              (!alpha || put(d, "alpha", PyBool_FromLong(1))) &&
              put(d, "plane_coding",
                  PyUnicode_FromString(planeCodingKey(info))) &&
              (!palette || put(d, "palette", paletteList(info)));
    if (!ok) {
        Py_DECREF(d);
        return nullptr;
    }
    return d;
}

}  // namespace jbigpy
