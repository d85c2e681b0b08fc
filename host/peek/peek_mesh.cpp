/*
 * Checks once, on first use, that the runtime's CAMeshTransform class exists with the expected
 * factory, vertex reader and CALayer accessors. Their type encodings and struct layouts must match
 * this code's CAMeshVertex and CAMeshFace, and a four-vertex test mesh must read back unchanged.
 * Passing that check caches the implementation pointers in a process-wide Probe; otherwise it
 * keeps a one-word reason. applyToLayer checks a grid of (rows+1)×(columns+1) points and builds
 * row-major quad faces. It constructs the mesh through the cached factory and sets it on the
 * layer. A failure after the inputs are validated clears the layer's mesh and returns a reason;
 * success returns nullopt.
 */
#include "host/peek/peek_mesh.h"

#include <cmath>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "platform/appkit/mesh_transform.h"
#include "platform/runtime/class.h"

namespace {

using appkit::CAMeshFace;
using appkit::CAMeshVertex;
using Make = runtime::Id(uint64_t, const CAMeshVertex*, uint64_t, const CAMeshFace*, const runtime::Id&);
using VertexAt = CAMeshVertex(uint64_t);
using SetMesh = void(const runtime::Id&);
using GetMesh = runtime::Id();

// The selector and its full encoding must match exactly. The count of 7 arguments includes self
// and _cmd.
constexpr const char* kMake = "meshTransformWithVertexCount:vertices:faceCount:faces:depthNormalization:";
constexpr const char* kMakeEncoding =
    "@56@0:8Q16r^{CAMeshVertex={CGPoint=dd}{CAPoint3D=ddd}}24Q32r^{CAMeshFace=[4I][4f]}40@48";
constexpr const char* kVertexEncoding = "{CAMeshVertex={CGPoint=dd}{CAPoint3D=ddd}}24@0:8Q16";

// The once_flag makes inspection run at most once. A reason of nullopt means the mesh is
// available. mesh and depth are set only when every check passes, but make and the other
// implementations may be set even after a later check fails.
struct Probe {
  std::once_flag once;
  bool inspected = false;
  std::optional<std::string> reason;
  runtime::Class* mesh = nullptr;
  runtime::AnyImplementation make, setter, getter, vertexAt;
  runtime::Id depth;
};
// Allocated and never deleted, so the probe outlives static destructors at exit.
Probe& probe() {
  static auto* p = new Probe();
  return *p;
}
// 0 means normal. 1 reports "test" without probing. 2 makes applyToLayer throw during
// construction.
int gTestMode = 0;

// One type of a method's encoding, from `at`; the offset digits after it are skipped.
std::string nextType(const std::string& text, size_t& at) {
  size_t start = at;
  while (at < text.size() && std::string_view("rnNoORV").find(text[at]) != std::string_view::npos) ++at;
  auto skipOne = [&text](size_t i, auto& self) -> size_t {
    if (i >= text.size()) return i;
    char c = text[i];
    // A pointer consumes the type that follows it.
    if (c == '^') return self(i + 1, self);
    char close = c == '{' ? '}' : c == '[' ? ']' : c == '(' ? ')' : 0;
    if (!close) return i + 1;
    int depth = 0;
    for (; i < text.size(); ++i) {
      if (text[i] == c) ++depth;
      if (text[i] == close && --depth == 0) return i + 1;
    }
    // An unterminated bracket ends the type at the end of the text.
    return i;
  };
  at = skipOne(at, skipOne);
  std::string type = text.substr(start, at - start);
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
  return type;
}

// For kMakeEncoding this yields eight types: return @, self @, _cmd :, Q, the vertex pointer, Q,
// the face pointer and @.
std::vector<std::string> typesOf(const std::string& encoding) {
  std::vector<std::string> types;
  size_t at = 0;
  while (at < encoding.size()) types.push_back(nextType(encoding, at));
  return types;
}

std::string unqualified(std::string type) {
  while (!type.empty() && std::string_view("rnNoORV").find(type.front()) != std::string_view::npos) type.erase(0, 1);
  return type;
}

// The size and alignment of a type encoding, as the platform's type-size function answers them:
// the scalars these records use, arrays and structures.
std::pair<size_t, size_t> sizeOf(const std::string& type, size_t& at) {
  char c = at < type.size() ? type[at++] : 0;
  switch (c) {
    case 'd': case 'q': case 'Q': case '@': case '^': case ':': return {8, 8};
    case 'I': case 'i': case 'f': return {4, 4};
    case '[': {
      size_t count = 0;
      while (at < type.size() && std::isdigit(static_cast<unsigned char>(type[at]))) count = count * 10 + (type[at++] - '0');
      auto [size, align] = sizeOf(type, at);
      ++at;  // ']'
      return {count * size, align};
    }
    case '{': {
      while (at < type.size() && type[at] != '=' && type[at] != '}') ++at;
      if (at < type.size() && type[at] == '=') ++at;
      size_t size = 0, align = 1;
      while (at < type.size() && type[at] != '}') {
        auto [s, a] = sizeOf(type, at);
        // Rounds the running offset up to the field's alignment before adding its size.
        size = (size + a - 1) / a * a + s;
        align = std::max(align, a);
      }
      ++at;  // '}'
      return {(size + align - 1) / align * align, align};
    }
    default: return {0, 1};
  }
}

// Starts at 1 to skip the '^'. The caller must pass a type with its qualifiers already stripped.
size_t pointeeSize(const std::string& pointer) {
  size_t at = 1;
  return sizeOf(pointer, at).first;
}

// Returns the first check that fails, in order: class, selector, encoding, layout, setter,
// interpolation, constant, construction. The regexes accept any struct names but require the exact
// field shapes.
std::optional<std::string> inspectSystem(Probe& p) {
  runtime::Class* mesh = runtime::Class::named("CAMeshTransform");
  if (!mesh) return "class";
  runtime::Method* make = mesh->classMethod(kMake);
  if (!make) return "selector";
  if (make->numberOfArguments() != 7 || make->typeEncoding() != kMakeEncoding) return "encoding";
  std::vector<std::string> types = typesOf(make->typeEncoding());
  for (auto& t : types) t = unqualified(t);
  if (types.size() != 8 || types[0] != "@" || types[3] != "Q" || types[5] != "Q" || types[7] != "@") return "encoding";
  static const std::regex vertices(R"(^\^\{[A-Za-z0-9_]*=\{CGPoint=dd\}\{[A-Za-z0-9_]*=ddd\}\}$)");
  static const std::regex faces(R"(^\^\{[A-Za-z0-9_]*=\[4I\]\[4f\]\}$)");
  if (!std::regex_match(types[4], vertices) || pointeeSize(types[4]) != sizeof(CAMeshVertex) ||
      !std::regex_match(types[6], faces) || pointeeSize(types[6]) != sizeof(CAMeshFace))
    return "layout";
  runtime::Class& layer = appkit::CALayer::runtimeClass();
  runtime::Method* setter = layer.instanceMethod("setMeshTransform:");
  runtime::Method* getter = layer.instanceMethod("meshTransform");
  // The setter takes self, _cmd and the mesh, so it has 3 arguments; the getter has only self and
  // _cmd.
  if (!setter || !getter || setter->numberOfArguments() != 3 || getter->numberOfArguments() != 2) return "setter";
  std::vector<std::string> set = typesOf(setter->typeEncoding()), get = typesOf(getter->typeEncoding());
  if (set.size() != 4 || unqualified(set[0]) != "v" || unqualified(set[3]) != "@" || get.empty() ||
      unqualified(get[0]) != "@")
    return "setter";
  runtime::Method* vertexAt = mesh->instanceMethod("vertexAtIndex:");
  if (!vertexAt || vertexAt->typeEncoding() != kVertexEncoding) return "layout";
  if (!mesh->instancesRespondTo("CA_interpolateValue:byFraction:")) return "interpolation";
  runtime::Id depth = appkit::LookUpDataSymbol("kCADepthNormalizationNone");
  if (!depth || depth->className() != "NSString") return "constant";
  p.make = make->implementation();
  p.setter = setter->implementation();
  p.getter = getter->implementation();
  p.vertexAt = vertexAt->implementation();
  if (!p.make.as<Make>() || !p.setter.as<SetMesh>() || !p.getter.as<GetMesh>() || !p.vertexAt.as<VertexAt>())
    return "layout";
  // The coordinates are exact binary fractions, so the exact equality check on read-back cannot
  // fail through rounding. The face visits the corners (0,0), (1,0), (1,1) and (0,1) around the
  // quad.
  CAMeshVertex test[4] = {{{0, 0}, {0.125, 0.25, 0}}, {{1, 0}, {0.75, 0.0625, 0}},
                          {{0, 1}, {0.5, 1, 0}}, {{1, 1}, {1, 0.875, 0}}};
  CAMeshFace face{{0, 1, 3, 2}, {0, 0, 0, 0}};
  runtime::Id built = (*p.make.as<Make>())(mesh->classObject(), 4, test, 1, &face, depth);
  if (!built || built->className() != "CAMeshTransform") return "construction";
  // A mismatch here means the system's vertex layout differs from CAMeshVertex, even though the
  // encodings matched.
  for (uint64_t i = 0; i < 4; ++i) {
    CAMeshVertex read = (*p.vertexAt.as<VertexAt>())(*built, i);
    if (read.from.x != test[i].from.x || read.from.y != test[i].from.y || read.to.x != test[i].to.x ||
        read.to.y != test[i].to.y)
      return "layout";
  }
  p.mesh = mesh;
  p.depth = depth;
  return std::nullopt;
}

void inspect() {
  Probe& p = probe();
  // inspected becomes true only after reason is stored.
  std::call_once(p.once, [&p] {
    p.reason = inspectSystem(p);
    p.inspected = true;
  });
}

bool available() {
  inspect();
  return !probe().reason;
}

// Rejects NaN and infinities as well as values outside [lo, hi].
bool inRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

// Valid only once the probe passed. A null mesh removes the layer's mesh.
void setMesh(appkit::CALayer& layer, const runtime::Id& mesh) { (*probe().setter.as<SetMesh>())(layer, mesh); }

}  // namespace

bool VeltoPeekMesh::inspected() { return probe().inspected; }
int VeltoPeekMesh::testMode() { return gTestMode; }
void VeltoPeekMesh::setTestMode(int mode) { gTestMode = mode; }

std::optional<std::string> VeltoPeekMesh::unavailableReason() {
  // Mode 1 answers before inspecting, so inspected() can still be false afterwards.
  if (gTestMode == 1) return "test";
  inspect();
  return probe().reason;
}

std::optional<std::string> VeltoPeekMesh::applyToLayer(const std::shared_ptr<appkit::CALayer>& layer,
                                                       const std::vector<Point>& points, unsigned rows,
                                                       unsigned columns) {
  if (auto reason = unavailableReason()) return reason;
  // These early returns, and the point-count check below, leave any existing mesh on the layer
  // untouched. At most 64×64 cells means at most 65×65 = 4225 points.
  if (rows < 1 || rows > 64 || columns < 1 || columns > 64 || !layer) return "invalid";
  // For example, 2 rows and 3 columns need 3×4 = 12 points. Points beyond n are ignored.
  size_t n = static_cast<size_t>(rows + 1) * (columns + 1);
  if (points.size() < n) return "invalid";
  // From here on, every failure also clears the layer's mesh, so no half-applied state remains.
  auto failed = [&layer](const char* why) -> std::optional<std::string> {
    setMesh(*layer, nullptr);
    return why;
  };
  std::vector<CAMeshVertex> vertices(n);
  for (size_t i = 0; i < n; ++i) {
    const Point& q = points[i];
    if (!inRange(q.fromX, -1, 2) || !inRange(q.fromY, -1, 2) || !inRange(q.toX, -4, 5) || !inRange(q.toY, -4, 5))
      return failed("invalid");
    vertices[i] = {{q.fromX, q.fromY}, {q.toX, q.toY, 0}};
  }
  std::vector<CAMeshFace> faces;
  faces.reserve(static_cast<size_t>(rows) * columns);
  for (unsigned r = 0; r < rows; ++r)
    for (unsigned c = 0; c < columns; ++c) {
      // For example, with 3 columns, r 1 and c 2: top is 1×4+2 = 6 and bottom is 2×4+2 = 10,
      // giving face 6, 7, 11, 10. The largest index, bottom+1, equals n−1 for valid sizes.
      uint32_t top = r * (columns + 1) + c, bottom = (r + 1) * (columns + 1) + c;
      CAMeshFace face{{top, top + 1, bottom + 1, bottom}, {0, 0, 0, 0}};
      for (uint32_t index : face.indices)
        if (index >= n) return failed("invalid");
      faces.push_back(face);
    }
  try {
    // Test mode 2 drives the exception path.
    if (gTestMode == 2) throw std::logic_error("peekMesh=throws");
    Probe& p = probe();
    runtime::Id mesh =
        (*p.make.as<Make>())(p.mesh->classObject(), n, vertices.data(), faces.size(), faces.data(), p.depth);
    if (!mesh || mesh->className() != "CAMeshTransform") return failed("construction");
    setMesh(*layer, mesh);
    return std::nullopt;
  } catch (const std::exception&) {
    return failed("exception");
  }
}

void VeltoPeekMesh::clearLayer(const std::shared_ptr<appkit::CALayer>& layer) {
  // Does nothing for a null layer or when the probe failed; test mode is not consulted.
  if (layer && available()) setMesh(*layer, nullptr);
}

bool VeltoPeekMesh::layerHasMesh(const std::shared_ptr<appkit::CALayer>& layer) {
  // This queries the real layer even in test mode 1, because available() ignores the test mode.
  return layer && available() && (*probe().getter.as<GetMesh>())(*layer) != nullptr;
}
