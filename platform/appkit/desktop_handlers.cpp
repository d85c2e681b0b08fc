// The desktop's URL handlers for the workspace: which application the desktop names for a URL
// scheme or a file's type (GIO reads the mimeapps.list files and desktop entries of the XDG
// folders), its name, and starting it, or the default application, with a URL.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/appkit/testing.h"
#include "platform/appkit/workspace.h"

namespace appkit {

namespace {

bool isDesktopEntry(const std::string& path) {
  return path.size() > 8 && path.compare(path.size() - 8, 8, ".desktop") == 0;
}

testing::DesktopHandlers& testAnswers() {
  static auto* answers = new testing::DesktopHandlers();
  return *answers;
}

}  // namespace

std::optional<std::string> NSWorkspace::desktopHandler(const std::string& scheme) {
  if (scheme.empty()) return std::nullopt;
  if (const testing::DesktopHandlers& answers = testAnswers()) return answers(scheme);
  GAppInfo* info = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (!info) return std::nullopt;
  std::optional<std::string> path;
  if (G_IS_DESKTOP_APP_INFO(info)) {
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info));
    if (file && *file) path = file;
  }
  g_object_unref(info);
  return path;
}

std::string NSWorkspace::applicationName(const std::string& path) {
  if (isDesktopEntry(path)) {
    if (GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str())) {
      const char* shown = g_app_info_get_display_name(G_APP_INFO(info));
      std::string name = shown ? shown : "";
      g_object_unref(info);
      if (!name.empty()) return name;
    }
  }
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  name = name.substr(name.find_last_of('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0) name.resize(name.size() - 4);
  if (isDesktopEntry(name)) name.resize(name.size() - 8);
  return name;
}

bool NSWorkspace::launchDesktopEntry(const std::string& path, const std::string& url) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (!info) return false;
  GList* uris = g_list_append(nullptr, const_cast<char*>(url.c_str()));
  GError* error = nullptr;
  bool launched = g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error);
  if (error) g_error_free(error);
  g_list_free(uris);
  g_object_unref(info);
  return launched;
}

bool NSWorkspace::launchDefault(const std::string& url) {
  GError* error = nullptr;
  gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  return launched != FALSE;
}

std::optional<std::string> NSWorkspace::fileHandler(const std::string& path) {
  if (path.empty()) return std::nullopt;
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  g_object_unref(file);
  if (!info) return std::nullopt;
  const char* type = g_file_info_get_content_type(info);
  GAppInfo* app = type ? g_app_info_get_default_for_type(type, FALSE) : nullptr;
  g_object_unref(info);
  if (!app) return std::nullopt;
  std::optional<std::string> entry;
  if (G_IS_DESKTOP_APP_INFO(app)) {
    const char* name = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(app));
    if (name && *name) entry = name;
  }
  g_object_unref(app);
  return entry;
}

namespace testing {
void setDesktopHandlers(DesktopHandlers answers) { testAnswers() = std::move(answers); }
}  // namespace testing

}  // namespace appkit
