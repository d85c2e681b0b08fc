/*
 * Implements the module's two functions and registers its view. iconTheme turns a uri or emoji
 * into an IconSource, loads its image and generates a theme, then returns the theme's JSON as an
 * object. For a blur theme it first makes the blurred copy and the glass glow, so they are already
 * cached when the view asks for them. iconAccent loads an image from a uri alone and returns its
 * dominant colour. definition binds both functions through the declared definition, maps each of
 * the view's UI props to its setter, and then finishes the declaration.
 */
#include "shell/services/dock_selection_module.h"

#include "shell/declarations.h"
#include "shell/services/dock_selection.h"
#include "shell/services/icon_images.h"

using services::IconSource;
using velto::Value;

std::optional<Value::Object> DockSelectionModule::iconTheme(const std::optional<std::string>& uri,
                                                            const std::optional<std::string>& emoji) {
  // Each failing step gives nullopt rather than an error: no source, an image that doesn't load,
  // or no theme.
  std::optional<IconSource> source = IconSource::make(uri, emoji);
  if (!source) return std::nullopt;
  appkit::CGImageRef image = source->load();
  if (!image) return std::nullopt;
  std::optional<services::IconTheme> theme = services::IconTheme::generate(*image);
  if (!theme) return std::nullopt;
  // Only the blur kind warms the caches; a template theme returns its JSON without making a
  // blurred copy.
  if (theme->kind == services::IconTheme::Kind::blur) {
    // Made now so the view finds them cached.
    if (auto blurred = services::BlurredIcon::of(source)) services::GlassGlow::of(*source, *blurred->plain);
  }
  return theme->json().asObject();
}

std::optional<std::string> DockSelectionModule::iconAccent(const std::string& uri) {
  // An empty uri returns at once without making a source, and no emoji is ever used here.
  if (uri.empty()) return std::nullopt;
  std::optional<IconSource> source = IconSource::make(uri, std::nullopt);
  appkit::CGImageRef image = source ? source->load() : nullptr;
  if (!image) return std::nullopt;
  return services::IconAccent::dominant(*image);
}

modules::ModuleDefinition DockSelectionModule::definition() {
  modules::ModuleDefinition d;
  // implement attaches each lambda to d under a name taken from DockSelectionNative's
  // declarations; finish is called only after the view has been added to d.
  shell::DeclaredDefinition declared(shell::declarations::DockSelectionNative(), d);
  declared
      .implement("iconTheme", [](std::optional<std::string> uri,
                                 std::optional<std::string> emoji) { return iconTheme(uri, emoji); })
      .implement("iconAccent", [](std::string uri) { return iconAccent(uri); });
  // Strings and the glass, colorRing and outline flags are taken as optionals, so the setters can
  // be handed nullopt for an absent or null value.
  d.view<DockSelection>([](modules::ViewBuilder<DockSelection>& v) {
    using S = std::optional<std::string>;
    using B = std::optional<bool>;
    v.prop("image", [](DockSelection& view, S value) { view.setImage(std::move(value)); })
        .prop("emoji", [](DockSelection& view, S value) { view.setEmoji(std::move(value)); })
        .prop("theme", [](DockSelection& view, S value) { view.setTheme(std::move(value)); })
        .prop("fill", [](DockSelection& view, S value) { view.setFill(std::move(value)); })
        .prop("stroke", [](DockSelection& view, S value) { view.setStroke(std::move(value)); })
        .prop("cornerRadius", [](DockSelection& view, double value) { view.setCornerRadius(value); })
        .prop("strokeWidth", [](DockSelection& view, double value) { view.setStrokeWidth(value); })
        .prop("dark", [](DockSelection& view, bool value) { view.setDark(value); })
        .prop("iconSize", [](DockSelection& view, double value) { view.setIconSize(value); })
        .prop("glass", [](DockSelection& view, B value) { view.setGlass(value); })
        .prop("colorRing", [](DockSelection& view, B value) { view.setColorRing(value); })
        .prop("outline", [](DockSelection& view, B value) { view.setOutline(value); });
  });
  declared.finish();
  return d;
}
