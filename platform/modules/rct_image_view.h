// The framework's Image: the view the UI mounts for an Image ("RCTImageView", view manager
// "RCTImageViewManager", which every UI runtime brings), made with initWithBridge:. The UI gives
// its sources ("source": a URI, or one or a list of {uri, width, height, scale}); reloadImage
// picks the source that fits the view's size at its device-pixel scale (the smallest that covers
// it, else the largest) and counts the reload. Nothing is fetched or drawn.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/modules/module.h"
#include "platform/modules/react_view.h"
#include "platform/modules/view.h"

namespace modules {

namespace sel {
inline constexpr runtime::Selector<void(const runtime::Id&)> initWithBridge{"initWithBridge:"};
inline constexpr runtime::Selector<void()> reloadImage{"reloadImage"};
}  // namespace sel

struct ImageSource {
  std::string uri;
  double width = 0, height = 0;  // points; 0: unknown
  double scale = 1;
  bool operator==(const ImageSource&) const = default;
};

class RCTImageView : public ReactView, public View {
 public:
  static runtime::Class& runtimeClass();  // "RCTImageView", a kind of "RCTView"
  explicit RCTImageView(std::shared_ptr<AppContext> context);
  // Sends initWithBridge: (no bridge object here).
  void didMake() override;

  const std::vector<ImageSource>& imageSources() const { return sources_; }
  void setImageSources(std::vector<ImageSource> sources);
  // The source of the last reload (none before one, or without sources), and how many there were.
  const ImageSource* loadedSource() const { return loaded_ ? &*loaded_ : nullptr; }
  unsigned long reloads() const { return reloads_; }
  void reloadImage() { send(sel::reloadImage); }
  // The source that fits the view's size at its scale.
  std::optional<ImageSource> sourceForCurrentSize() const;

 private:
  std::vector<ImageSource> sources_;
  std::optional<ImageSource> loaded_;
  unsigned long reloads_ = 0;
  std::shared_ptr<runtime::Observation> frameObservation_;
};

class RCTImageViewManager : public Module {
 public:
  ModuleDefinition definition() override;
};

}  // namespace modules
