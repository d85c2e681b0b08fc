#include "shell/services/dock_selection_module.h"

#include "shell/declarations.h"
#include "shell/services/icon_images.h"

using services::IconSource;
using velto::Value;

std::optional<Value::Object> DockSelectionModule::iconTheme(const std::optional<std::string>& uri,
                                                            const std::optional<std::string>& emoji) {
  std::optional<IconSource> source = IconSource::make(uri, emoji);
  if (!source) return std::nullopt;
  appkit::CGImageRef image = source->load();
  if (!image) return std::nullopt;
  std::optional<services::IconTheme> theme = services::IconTheme::generate(*image);
  if (!theme) return std::nullopt;
  if (theme->kind == services::IconTheme::Kind::blur) {
    // Made now so the view finds them cached.
    if (auto blurred = services::BlurredIcon::of(source)) services::GlassGlow::of(*source, *blurred->plain);
  }
  return theme->json().asObject();
}

std::optional<std::string> DockSelectionModule::iconAccent(const std::string& uri) {
  if (uri.empty()) return std::nullopt;
  std::optional<IconSource> source = IconSource::make(uri, std::nullopt);
  appkit::CGImageRef image = source ? source->load() : nullptr;
  if (!image) return std::nullopt;
  return services::IconAccent::dominant(*image);
}

modules::ModuleDefinition DockSelectionModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::DockSelectionNative(), d);
  declared
      .implement("iconTheme", [](std::optional<std::string> uri,
                                 std::optional<std::string> emoji) { return iconTheme(uri, emoji); })
      .implement("iconAccent", [](std::string uri) { return iconAccent(uri); });
  declared.finish();
  return d;
}
