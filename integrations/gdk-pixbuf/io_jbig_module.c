/* What gdk-pixbuf learns of the JBIG loader: its format facts and entry
 * points (the two symbols every loader module exports).
 *
 * JBIG streams start with no magic number (the 20 header bytes are sizes and
 * flags), so the module claims no byte signature: gdk-pixbuf chooses it by
 * the MIME type image/x-jbig, which the desktop's MIME database gives files
 * named *.jbg, *.jbig and *.bie (jbig-mime.xml beside this file).
 */
#include "io_jbig.h"

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module) {
    module->load = io_jbig_load;
    module->begin_load = io_jbig_begin_load;
    module->stop_load = io_jbig_stop_load;
    module->load_increment = io_jbig_load_increment;
    module->save = io_jbig_save;
    module->save_to_callback = io_jbig_save_to_callback;
    module->is_save_option_supported = io_jbig_is_save_option_supported;
}

void fill_info(GdkPixbufFormat* info) {
    static GdkPixbufModulePattern no_signature[] = {{NULL, NULL, 0}};
    static gchar* mime_types[] = {"image/x-jbig", NULL};
    static gchar* extensions[] = {"jbg", "jbig", "bie", NULL};
    info->name = "jbig";
    info->signature = no_signature;
    info->domain = NULL;
    info->description = "JBIG bi-level and multi-plane image";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "LGPL";
}
