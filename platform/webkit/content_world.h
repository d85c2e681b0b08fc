// A content world: the page's own, or an isolated one by name. Scripts and message handlers of an
// isolated world can't be seen or reached by the page's scripts.
#pragma once

#include <memory>
#include <string>

namespace webkit {

class WKContentWorld {
 public:
  static std::shared_ptr<WKContentWorld> page();
  // One world per name for the process.
  static std::shared_ptr<WKContentWorld> world(const std::string& name);

  bool isPage() const { return name_.empty(); }
  // The empty text for the page world.
  const std::string& name() const { return name_; }

  explicit WKContentWorld(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};
using ContentWorldRef = std::shared_ptr<WKContentWorld>;

}  // namespace webkit
