/*
 * Draws SVG text into a cairo image and hands back the PNG bytes, calling librsvg, cairo and GLib
 * through a table of function pointers. pngOfSvg fills that table by way of load, keeps it in a
 * function static, and then parses, measures, draws and encodes in that order. A step that fails
 * puts its text in failure and the later steps are skipped, but whatever handle or surface exists
 * by then is still released. isPngPath stands apart and looks at the name alone.
 */
#include "plotpng.h"

#include <cmath>
#include <cstring>
#include <librsvg/rsvg.h>
#include <strings.h>

#include "ondemand.h"

namespace {

constexpr const char* kLibrary = "librsvg-2.so.2";  // Debian's librsvg2-2

// The calls used, looked up in librsvg and the libraries it brings (cairo,
// GLib), their types taken from the headers.
struct rsvgCalls {
    decltype(&rsvg_handle_new_from_data) m_new_from_data;
    decltype(&rsvg_handle_get_intrinsic_size_in_pixels) m_size;
    decltype(&rsvg_handle_render_document) m_render;
    decltype(&g_object_unref) m_unref;
    decltype(&g_error_free) m_error_free;
    decltype(&cairo_image_surface_create) m_surface_create;
    decltype(&cairo_surface_status) m_surface_status;
    decltype(&cairo_surface_destroy) m_surface_destroy;
    decltype(&cairo_create) m_create;
    decltype(&cairo_destroy) m_destroy;
    decltype(&cairo_surface_write_to_png_stream) m_write_png;
    decltype(&cairo_status_to_string) m_status_text;
};

// Loaded once and kept for the rest of the run.
bool load(rsvgCalls& calls, std::string& failure)
{
    onDemandLibrary library;
    if (!library.open(kLibrary, "Debian's librsvg2-2 draws the PNG; an .svg name needs nothing",
                      failure)) {
        return false;
    }
    // The chain stops at the first take that returns false, so later entries stay null. The table
    // may be used only when the whole chain succeeded.
    return library.take("rsvg_handle_new_from_data", calls.m_new_from_data, failure) &&
           library.take("rsvg_handle_get_intrinsic_size_in_pixels", calls.m_size, failure) &&
           library.take("rsvg_handle_render_document", calls.m_render, failure) &&
           library.take("g_object_unref", calls.m_unref, failure) &&
           library.take("g_error_free", calls.m_error_free, failure) &&
           library.take("cairo_image_surface_create", calls.m_surface_create, failure) &&
           library.take("cairo_surface_status", calls.m_surface_status, failure) &&
           library.take("cairo_surface_destroy", calls.m_surface_destroy, failure) &&
           library.take("cairo_create", calls.m_create, failure) &&
           library.take("cairo_destroy", calls.m_destroy, failure) &&
           library.take("cairo_surface_write_to_png_stream", calls.m_write_png, failure) &&
           library.take("cairo_status_to_string", calls.m_status_text, failure);
}

// Cairo hands over the PNG in consecutive pieces, so each is appended. closure is the string
// pngOfSvg passes to the write call.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Takes over error: the message is copied into text before error is freed, so the caller must not
// touch it afterwards. A null error gives "CALL: failed".
std::string gFailure(const rsvgCalls& calls, const char* call, GError* error)
{
    std::string text = std::string(call) + ": " + (error != nullptr ? error->message : "failed");
    if (error != nullptr) {
        calls.m_error_free(error);
    }
    return text;
}

}  // namespace

bool isPngPath(const std::string& path)
{
    // A shorter path would put end before the start of the string. "a.PNG" has 5 characters, so
    // end points at index 1 and matches.
    if (path.size() < 4) {
        return false;
    }
    const char* end = path.c_str() + path.size() - 4;
    return strcasecmp(end, ".png") == 0;
}

bool pngOfSvg(const std::string& svg, std::string& png, std::string& failure)
{
    static rsvgCalls calls{};
    static bool loaded = false;
    // loaded turns true only after a full load, so a failed load is tried again on the next call.
    if (!loaded && !load(calls, failure)) {
        return false;
    }
    loaded = true;
    GError* error = nullptr;
    RsvgHandle* handle =
        calls.m_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
    if (handle == nullptr) {
        failure = gFailure(calls, "rsvg_handle_new_from_data", error);
        return false;
    }
    gdouble width = 0;
    gdouble height = 0;
    // The size is checked before it is rounded to whole pixels for the surface. No surface exists
    // yet, so the handle alone is released here.
    if (!calls.m_size(handle, &width, &height) || width < 1 || height < 1) {
        calls.m_unref(handle);
        failure = "rsvg_handle_get_intrinsic_size_in_pixels: the picture has no size";
        return false;
    }
    cairo_surface_t* surface =
        calls.m_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::lround(width)),
                               static_cast<int>(std::lround(height)));
    // Cairo returns a surface object even when creation fails, so the status tells the outcome,
    // not the pointer, and the object is destroyed below in either case.
    bool done = calls.m_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    if (!done) {
        failure = std::string("cairo_image_surface_create: ") +
                  calls.m_status_text(calls.m_surface_status(surface));
    } else {
        cairo_t* cairo = calls.m_create(surface);
        const RsvgRectangle viewport{0, 0, width, height};
        done = calls.m_render(handle, cairo, &viewport, &error) != FALSE;
        if (!done) {
            failure = gFailure(calls, "rsvg_handle_render_document", error);
        }
        calls.m_destroy(cairo);
    }
    if (done) {
        // png is emptied only once drawing has succeeded, so an earlier failure leaves the
        // caller's string as it was.
        png.clear();
        const cairo_status_t status = calls.m_write_png(surface, appendPng, &png);
        done = status == CAIRO_STATUS_SUCCESS;
        if (!done) {
            failure =
                std::string("cairo_surface_write_to_png_stream: ") + calls.m_status_text(status);
        }
    }
    calls.m_surface_destroy(surface);
    calls.m_unref(handle);
    return done;
}
