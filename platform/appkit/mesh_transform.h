// The platform's private layer mesh transform, which this system doesn't have: its records as
// the platform lays them out, and a stand-in a test installs by name ("CAMeshTransform" with its
// construction class method, vertex reads and interpolation, the layer's "meshTransform" setter
// and getter, and the depth-normalisation constant), so code that finds them at run time can be
// exercised. Until a test installs it, none of those names exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace appkit {

struct CAPoint3D {
  double x = 0, y = 0, z = 0;
};
struct CAMeshVertex {  // 40 bytes
  NSPoint from;
  CAPoint3D to;
};
struct CAMeshFace {  // 32 bytes
  uint32_t indices[4] = {0, 0, 0, 0};
  float w[4] = {0, 0, 0, 0};
};

class CAMeshTransform : public runtime::Object {
 public:
  CAMeshTransform(runtime::Class& cls, std::vector<CAMeshVertex> vertices, std::vector<CAMeshFace> faces)
      : runtime::Object(cls), vertices(std::move(vertices)), faces(std::move(faces)) {}
  std::vector<CAMeshVertex> vertices;
  std::vector<CAMeshFace> faces;
};

// A data symbol of the platform's libraries by name, as the dynamic loader would find it: the
// object it holds, or none when there is no such symbol.
runtime::Id LookUpDataSymbol(std::string_view name);

namespace testing {
// Installs the stand-in mesh transform for the rest of the process.
void provideMeshTransform();
}  // namespace testing

}  // namespace appkit
