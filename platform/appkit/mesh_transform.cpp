/*
 * Defines, on a test's request, a run-time class named CAMeshTransform with a construction class
 * method, vertex reads and interpolation. It also adds mesh accessors to the layer class and
 * creates a depth-normalisation constant found through LookUpDataSymbol. A process-wide flag makes
 * installation happen once and gates the symbol lookup. Each method is a typed implementation
 * paired with a type-encoding string. A layer's mesh lives as an associated object keyed by a
 * private address, so the layer gains no field.
 */
#include "platform/appkit/mesh_transform.h"

#include <map>
#include <string>

#include "platform/appkit/layer.h"
#include "platform/runtime/class.h"

namespace appkit {
namespace {

// Set by the first installation and never reset.
bool& provided() {
  static bool on = false;
  return on;
}

// Allocated once and never freed, so the reference stays valid until the process exits. It stays
// null until installation.
runtime::Id& depthConstant() {
  static auto* constant = new runtime::Id();
  return *constant;
}

// Only its address matters: it is the key of the layer's associated mesh value.
const char kMeshKey = 0;

}  // namespace

runtime::Id LookUpDataSymbol(std::string_view name) {
  // Any other name, or any name before installation, gives null.
  if (provided() && name == "kCADepthNormalizationNone") return depthConstant();
  return nullptr;
}

namespace testing {

void provideMeshTransform() {
  // A second call returns at once, so no class or method is defined twice.
  if (provided()) return;
  provided() = true;
  runtime::Class& string = runtime::Class::named("NSString", nullptr);
  // The constant is a plain object of the class named NSString.
  depthConstant() = std::make_shared<runtime::Object>(string);
  runtime::Class& mesh = runtime::Class::define("CAMeshTransform", nullptr);
  using Make = runtime::Id(uint64_t, const CAMeshVertex*, uint64_t, const CAMeshFace*, const runtime::Id&);
  mesh.addClassMethod(
      "meshTransformWithVertexCount:vertices:faceCount:faces:depthNormalization:",
      runtime::AnyImplementation::of<Make>(
          [&mesh](runtime::Object&, uint64_t vertexCount, const CAMeshVertex* vertices, uint64_t faceCount,
                  const CAMeshFace* faces, const runtime::Id&) -> runtime::Id {
            // A null vertex or face pointer gives no transform. Otherwise the counts bound the
            // copies into the transform's own vectors.
            if (!vertices || !faces) return nullptr;
            return std::make_shared<CAMeshTransform>(mesh, std::vector<CAMeshVertex>(vertices, vertices + vertexCount),
                                                     std::vector<CAMeshFace>(faces, faces + faceCount));
          },
          "@56@0:8Q16r^{CAMeshVertex={CGPoint=dd}{CAPoint3D=ddd}}24Q32r^{CAMeshFace=[4I][4f]}40@48"));
  mesh.addMethod("vertexAtIndex:", runtime::AnyImplementation::of<CAMeshVertex(uint64_t)>(
                                       [](runtime::Object& self, uint64_t index) {
                                         auto& m = dynamic_cast<CAMeshTransform&>(self);
                                         // An index past the end reads a zero vertex instead of
                                         // failing.
                                         return index < m.vertices.size() ? m.vertices[index] : CAMeshVertex{};
                                       },
                                       "{CAMeshVertex={CGPoint=dd}{CAPoint3D=ddd}}24@0:8Q16"));
  // Ignores the other value and the fraction and returns this same transform, so interpolating
  // always yields the starting mesh.
  mesh.addMethod("CA_interpolateValue:byFraction:",
                 runtime::AnyImplementation::of<runtime::Id(const runtime::Id&, float)>(
                     [](runtime::Object& self, const runtime::Id&, float) { return self.shared_from_this(); },
                     "@28@0:8@16f24"));
  runtime::Class& layer = CALayer::runtimeClass();
  layer.addMethod("setMeshTransform:", runtime::AnyImplementation::of<void(const runtime::Id&)>(
                                           [](runtime::Object& self, const runtime::Id& value) {
                                             // Any value is stored, null included. The getter
                                             // returns the last value set, or null before any set.
                                             self.setAssociated(&kMeshKey, value);
                                           },
                                           "v24@0:8@16"));
  layer.addMethod("meshTransform", runtime::AnyImplementation::of<runtime::Id()>(
                                       [](runtime::Object& self) {
                                         return self.associatedOr<runtime::Id>(&kMeshKey, nullptr);
                                       },
                                       "@16@0:8"));
}

}  // namespace testing
}  // namespace appkit
