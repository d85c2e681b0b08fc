/*
 * Looks up icons in one GTK icon theme made on first use and renders them as square PNG images.
 * Each public function turns its input into a GIcon it holds a reference to, passes it to `render`
 * and then releases it. `render` loads the icon at the requested size, fits it into a transparent
 * square while keeping its aspect ratio, and encodes the square as PNG. A missing icon, a failed
 * load, a failed allocation or a failed encoding gives none.
 */
#include "platform/desktop/icons.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace desktop {
namespace {

// The largest side accepted; a larger side, or one below 1, gives none.
constexpr int kMaxPixels = 4096;

GtkIconTheme* theme() {
  // Made once and never freed; every lookup shares it.
  static GtkIconTheme* t = gtk_icon_theme_new();  // the default theme, no screen needed
  return t;
}

// Draws the icon centred in a transparent square of `pixels` a side and encodes it as PNG.
std::optional<std::vector<uint8_t>> render(GIcon* icon, int pixels) {
  if (!icon || pixels < 1 || pixels > kMaxPixels) return std::nullopt;
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(
      theme(), icon, pixels, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return std::nullopt;
  GdkPixbuf* loaded = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (!loaded) return std::nullopt;
  // An RGBA square with 8 bits per channel; filling it with 0 makes every pixel fully transparent.
  GdkPixbuf* square = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, pixels, pixels);
  std::optional<std::vector<uint8_t>> out;
  if (square) {
    gdk_pixbuf_fill(square, 0);
    int w = gdk_pixbuf_get_width(loaded), h = gdk_pixbuf_get_height(loaded);
    // The smaller ratio fits the longer side. For example, a 48×32 image into 64 gives a scale of
    // 1.333, so sw = 64, sh = 42, x = 0 and y = 11.
    double scale = std::min(static_cast<double>(pixels) / w, static_cast<double>(pixels) / h);
    int sw = std::max(1, static_cast<int>(w * scale)), sh = std::max(1, static_cast<int>(h * scale));
    int x = (pixels - sw) / 2, y = (pixels - sh) / 2;
    // Places the scaled image at (x, y); an overall alpha of 255 keeps the image's own
    // transparency.
    gdk_pixbuf_composite(loaded, square, x, y, sw, sh, x, y, scale, scale, GDK_INTERP_BILINEAR, 255);
    gchar* buffer = nullptr;
    gsize size = 0;
    // GDK's buffer is copied into the vector and then freed.
    if (gdk_pixbuf_save_to_buffer(square, &buffer, &size, "png", nullptr, nullptr)) {
      out = std::vector<uint8_t>(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + size);
      g_free(buffer);
    }
    g_object_unref(square);
  }
  g_object_unref(loaded);
  return out;
}

}  // namespace

std::optional<std::vector<uint8_t>> fileIconPNG(const std::string& path, int pixels) {
  GIcon* icon = nullptr;
  struct stat st{};
  // A path that does not exist skips the GIO query and goes straight to a guess from its name.
  if (::stat(path.c_str(), &st) == 0) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_ICON, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (info) {
      // The icon belongs to the info, which is released next, so it gets its own reference.
      if (GIcon* found = g_file_info_get_icon(info)) icon = G_ICON(g_object_ref(found));
      g_object_unref(info);
    }
    g_object_unref(file);
  }
  if (!icon) {
    // The type the name suggests, or plain data.
    std::string name = path.substr(path.find_last_of('/') + 1);
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, nullptr);
    // A known guessed type that is a kind of application/octet-stream gives its own icon; any
    // other guess gives the application/octet-stream icon.
    bool data = type && !g_content_type_is_unknown(type) && g_content_type_is_a(type, "application/octet-stream");
    icon = g_content_type_get_icon(data ? type : "application/octet-stream");
    g_free(type);
  }
  auto png = render(icon, pixels);
  g_object_unref(icon);
  return png;
}

std::optional<std::vector<uint8_t>> processIconPNG(long pid, int pixels) {
  // Only pids from 1 up to the 32-bit maximum are looked up.
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  // The process's name is the first line of /proc/<pid>/comm; an unreadable file or an empty name
  // gives none.
  if (!comm || !std::getline(comm, name) || name.empty()) return std::nullopt;
  // A slash or a zero byte would stop the name from serving as a desktop entry or icon name, so it
  // gives none.
  for (char c : name)
    if (c == '/' || c == '\0') return std::nullopt;
  GIcon* icon = nullptr;
  // The desktop entry named "<name>.desktop" is tried first.
  if (GDesktopAppInfo* app = g_desktop_app_info_new((name + ".desktop").c_str())) {
    if (GIcon* found = g_app_info_get_icon(G_APP_INFO(app))) icon = G_ICON(g_object_ref(found));
    g_object_unref(app);
  }
  if (!icon) {
    // Without an entry icon, the theme must itself have an icon of the program's name.
    if (!gtk_icon_theme_has_icon(theme(), name.c_str())) return std::nullopt;
    icon = g_themed_icon_new(name.c_str());
  }
  auto png = render(icon, pixels);
  g_object_unref(icon);
  return png;
}

std::optional<std::vector<uint8_t>> symbolicIconPNG(const std::string& name, int pixels) {
  // A slash in the name gives none, as does an empty name.
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  std::string symbolic = name + "-symbolic";
  if (!gtk_icon_theme_has_icon(theme(), symbolic.c_str())) return std::nullopt;
  GIcon* icon = g_themed_icon_new(symbolic.c_str());
  auto png = render(icon, pixels);
  g_object_unref(icon);
  return png;
}

}  // namespace desktop
