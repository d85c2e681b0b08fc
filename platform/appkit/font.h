// A font text is set in: a family, a point size and a weight, with the vertical metrics the text
// system lays lines out and lifts text by (ascender, descender, cap height, x-height), all in
// points. The metrics come from the face Fontconfig picks for the family, read through Pango and
// HarfBuzz; a font can also be made with given metrics. Immutable and shared.
#pragma once

#include <memory>
#include <string>

namespace appkit {

class NSFont;
using FontRef = std::shared_ptr<const NSFont>;

class NSFont {
 public:
  struct Metrics {
    double ascender = 0;
    double descender = 0;  // below the baseline, negative
    double capHeight = 0;
    double xHeight = 0;
    bool operator==(const Metrics&) const = default;
  };

  // The family's face at the size (weight 400 regular, 700 bold); the family's metrics as
  // Fontconfig resolves it (a missing family resolves to a fallback face, as on the platform).
  static FontRef fontWithName(const std::string& family, double pointSize, int weight = 400);
  // The system's interface font at the size.
  static FontRef systemFontOfSize(double pointSize, int weight = 400);
  static FontRef withMetrics(const std::string& family, double pointSize, Metrics metrics, int weight = 400);

  const std::string& familyName() const { return family_; }
  double pointSize() const { return pointSize_; }
  int weight() const { return weight_; }
  double ascender() const { return metrics_.ascender; }
  double descender() const { return metrics_.descender; }
  double capHeight() const { return metrics_.capHeight; }
  double xHeight() const { return metrics_.xHeight; }
  const Metrics& metrics() const { return metrics_; }

  // Same family, size, weight and metrics.
  bool operator==(const NSFont& other) const = default;

  NSFont(std::string family, double pointSize, int weight, Metrics metrics)
      : family_(std::move(family)), pointSize_(pointSize), weight_(weight), metrics_(metrics) {}

 private:
  std::string family_;
  double pointSize_;
  int weight_;
  Metrics metrics_;
};

// Two fonts that are both absent or equal.
inline bool sameFont(const FontRef& a, const FontRef& b) { return a == b || (a && b && *a == *b); }

}  // namespace appkit
