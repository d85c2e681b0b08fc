#include "host/peek/peek_mesh.h"

#include <cmath>
#include <mutex>

#include "platform/runtime/class.h"

namespace {

struct Probe {
  std::once_flag once;
  bool inspected = false;
  std::optional<std::string> reason;
};
Probe& probe() {
  static auto* p = new Probe();
  return *p;
}
int gTestMode = 0;

// The one-time probe of the system's mesh transform. Every later check reads the class, so the
// first missing piece ends it with its reason.
void inspect() {
  Probe& p = probe();
  std::call_once(p.once, [&p] {
    p.inspected = true;
    if (!runtime::Class::named("CAMeshTransform")) {
      p.reason = "class";
      return;
    }
    // The class exists only where the platform's private mesh records do; this system has no
    // such records to build, so a class of that name alone can't be proved.
    p.reason = "selector";
  });
}

bool inRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }

}  // namespace

bool VeltoPeekMesh::inspected() { return probe().inspected; }
int VeltoPeekMesh::testMode() { return gTestMode; }
void VeltoPeekMesh::setTestMode(int mode) { gTestMode = mode; }

std::optional<std::string> VeltoPeekMesh::unavailableReason() {
  if (gTestMode == 1) return "test";
  inspect();
  return probe().reason;
}

std::optional<std::string> VeltoPeekMesh::applyToLayer(const std::shared_ptr<appkit::CALayer>& layer,
                                                       const std::vector<Point>& points, unsigned rows,
                                                       unsigned columns) {
  if (auto reason = unavailableReason()) return reason;
  if (rows < 1 || rows > 64 || columns < 1 || columns > 64 || !layer) return "invalid";
  size_t n = static_cast<size_t>(rows + 1) * (columns + 1);
  if (points.size() < n) return "invalid";
  for (size_t i = 0; i < n; ++i) {
    const Point& q = points[i];
    if (!inRange(q.fromX, -1, 2) || !inRange(q.fromY, -1, 2) || !inRange(q.toX, -4, 5) || !inRange(q.toY, -4, 5)) {
      clearLayer(layer);
      return "invalid";
    }
  }
  if (gTestMode == 2) {
    clearLayer(layer);
    return "exception";
  }
  // A proved mesh class is the only way past unavailableReason; none is proved here.
  clearLayer(layer);
  return "construction";
}

void VeltoPeekMesh::clearLayer(const std::shared_ptr<appkit::CALayer>&) {}

bool VeltoPeekMesh::layerHasMesh(const std::shared_ptr<appkit::CALayer>&) { return false; }
