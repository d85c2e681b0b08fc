// Bends a layer's drawing through a grid for the peek stage's genie: each vertex has a place in
// the layer's content and a place where it is drawn. The system's mesh transform isn't part of
// its documented interface, so it is looked up by name at run time and proved before use; where
// it is missing the answer says why and the stage draws its affine entrance instead (this
// system has none: "class", unless a test installs appkit's stand-in). The run time here keeps no
// property attributes, so the layer's mesh property is proved by its setter and getter alone.
// Class methods only; process-wide state. Main thread, but for the one-time probe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/layer.h"
#include "shell/peek/peek_host.h"

class VeltoPeekMesh {
 public:
  using Point = peek::PeekMeshPoint;

  static bool inspected();
  // 0 none, 1 unavailable ("test"), 2 building a mesh throws.
  static int testMode();
  static void setTestMode(int mode);
  // Why meshes can't be used ("test", "class" ...), or none when they can.
  static std::optional<std::string> unavailableReason();
  // (rows + 1) × (columns + 1) points, row by row; a failure text, or none with the mesh set.
  static std::optional<std::string> applyToLayer(const std::shared_ptr<appkit::CALayer>& layer,
                                                 const std::vector<Point>& points, unsigned rows, unsigned columns);
  static void clearLayer(const std::shared_ptr<appkit::CALayer>& layer);
  static bool layerHasMesh(const std::shared_ptr<appkit::CALayer>& layer);
};
