/*
 * Builds the recovery kit in three forms from one list of words: a plain-text kit, a one-page PDF
 * drawn with cairo, and a PNG preview of the same page. A standalone QR bitmap of the words is
 * also available. The PDF and the preview both call drawPage on a 612-by-792-point page, and the
 * preview scales that page onto a pixel surface. drawPage takes its QR code from qrCode at scale
 * 4, its date from createdDate and its numbered instructions from steps(), the same sources text()
 * uses. createdDate reads the region from the environment on every call, so the date form follows
 * LC_ALL, LC_TIME or LANG at that moment.
 */
#include "sync/recovery_kit.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <qrencode.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/png.h"

namespace sync_app::RecoveryKit {

namespace {

const char* kIntro =
    "If you don\u2019t have access to the Mac on which you first turned on sync, you can still get your synced "
    "data on another Mac:";
const char* kKeepSafe =
    "Keep this kit somewhere safe, like a password manager or a printed copy. Anyone with these words and your "
    "sync folder can read your synced data. Velto can\u2019t recover the words for you: there\u2019s no server and "
    "no other copy.";

// Words joined by single spaces with no leading or trailing space, and an empty list gives an
// empty string; this is the exact text qrCode encodes.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) out += (i ? " " : "") + words[i];
  return out;
}

// The region of the user's locale: LC_ALL, LC_TIME, then LANG ("en_GB.UTF-8" gives "GB").
std::string region() {
  // Only the first variable that is set and non-empty is read; if it has no underscore (a locale
  // such as "C"), the answer is empty and later variables are not consulted.
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string s(v);
    size_t underscore = s.find('_');
    if (underscore == std::string::npos) return "";
    std::string r;
    // Only letters directly after the underscore are taken, so the encoding suffix after the dot
    // is dropped.
    for (size_t i = underscore + 1; i < s.size() && std::isalpha(static_cast<unsigned char>(s[i])); ++i) r += s[i];
    return r;
  }
  return "";
}

// ---- drawing ----------------------------------------------------------------------------------

struct Font {
  const char* family;
  bool bold;
  double size;
};
const Font kSystem{"Sans", false, 12};

void useFont(cairo_t* cr, const Font& f) {
  cairo_select_font_face(cr, f.family, CAIRO_FONT_SLANT_NORMAL, f.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, f.size);
}

// The horizontal advance is how far the pen moves after the text in the current font; paragraph
// compares it with the width when wrapping.
double advance(cairo_t* cr, const std::string& s) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  return e.x_advance;
}

// Wraps the paragraph to `width` at spaces; answers its height (line spacing 3), rounded up.
double paragraph(cairo_t* cr, const std::string& text, const Font& font, double grey, double x, double y,
                 double width, bool draw = true) {
  useFont(cr, font);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  // Line pitch is the font's height plus 3 points of extra spacing.
  double lineHeight = fe.height + 3;
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  // One space-separated word is taken per pass. The `<=` lets an empty text still produce one
  // empty line, and repeated spaces yield empty words, so the extra spaces are kept in the line.
  while (start <= text.size()) {
    size_t space = text.find(' ', start);
    std::string word = text.substr(start, space == std::string::npos ? std::string::npos : space - start);
    std::string tryLine = line.empty() ? word : line + " " + word;
    // A word joins the current line unless that would pass the width; a word wider than the width
    // still takes a line alone, because an empty line never breaks.
    if (!line.empty() && advance(cr, tryLine) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = tryLine;
    }
    if (space == std::string::npos) break;
    start = space + 1;
  }
  lines.push_back(line);
  if (draw) {
    cairo_set_source_rgb(cr, grey, grey, grey);
    for (size_t i = 0; i < lines.size(); ++i) {
      // Each baseline is the top `y` plus the ascent, so `y` is the top edge of the first line.
      cairo_move_to(cr, x, y + fe.ascent + double(i) * lineHeight);
      cairo_show_text(cr, lines[i].c_str());
    }
  }
  // The extra spacing after the last line is not counted: two lines in a font 14 points high give
  // 2 × 17 − 3 = 31 points.
  return std::ceil(double(lines.size()) * lineHeight - 3);
}

void drawQR(cairo_t* cr, const std::vector<std::string>& words, double x, double y, double side) {
  // The bitmap is made at 4 pixels per module, including its one-module quiet zone, then stretched
  // to `side`; if encoding fails nothing is drawn.
  auto qr = qrCode(words, 4);
  if (!qr) return;
  // Black modules as sharp squares over the area, scaled from the bitmap without smoothing.
  cairo_save(cr);
  // There is one cell per bitmap pixel, so a 140-pixel bitmap drawn 112 points wide gives
  // 0.8-point cells. All dark cells go into one path that is filled once.
  double cell = side / double(qr->width);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (uint32_t row = 0; row < qr->height; ++row)
    for (uint32_t col = 0; col < qr->width; ++col)
      if (qr->pixels[size_t(row) * qr->width + col] == 0) cairo_rectangle(cr, x + col * cell, y + row * cell, cell, cell);
  // With antialiasing off, neighbouring cells meet without hairline seams; save/restore confines
  // this setting and the colour to the QR.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Four quarter arcs run clockwise from the top-right corner, each centred `r` in from both edges;
// the new sub-path keeps the shape from joining any open path.
void roundedRectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The kit page, y growing downwards from the top edge, `W` points wide.
void drawPage(cairo_t* cr, const std::vector<std::string>& words, int64_t created, const std::string& device,
              double W) {
  // Margins of 60 points on each side leave the content width C, which is 492 on the 612-point
  // page.
  const double ink = 0.1, secondary = 0.4, left = 60, C = W - 120;
  double y = 64;
  // Each block's measured height plus the gap below it advances y, so blocks stack from the top
  // without overlapping.
  y += paragraph(cr, "Velto Recovery Kit", {"Sans", true, 26}, ink, left, y, C) + 4;
  y += paragraph(cr, "Created " + createdDate(created) + " on " + device, kSystem, secondary, left, y, C) + 26;
  y += paragraph(cr, kIntro, {"Sans", false, 13}, ink, left, y, C) + 10;
  // Steps are indented 8 points and narrowed by the same amount, with two spaces after the number.
  for (size_t i = 0; i < steps().size(); ++i)
    y += paragraph(cr, std::to_string(i + 1) + ".  " + steps()[i], {"Sans", false, 13}, ink, left + 8, y, C - 8) + 4;
  y += 18;
  const double boxTop = y, boxHeight = 186;
  roundedRectangle(cr, left, boxTop, C, boxHeight, 12);
  cairo_set_source_rgb(cr, 0.96, 0.96, 0.96);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.82, 0.82, 0.82);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  // At most 24 words are placed, in four columns of six filled column by column: word i goes in
  // column i / 6 and row i % 6, so i = 7 is column 1, row 1. On this page each column is (492 −
  // 36) / 4 = 114 points wide.
  for (size_t i = 0; i < words.size() && i < 24; ++i) {
    double x = left + 18 + (C - 36) * 0.25 * double(i / 6);
    double rowTop = boxTop + 15 + 26 * double(i % 6);
    Font number{"Sans Mono", false, 10};
    useFont(cr, number);
    cairo_font_extents_t fe;
    cairo_font_extents(cr, &fe);
    std::string n = std::to_string(i + 1);
    cairo_set_source_rgb(cr, secondary, secondary, secondary);
    // The index is right-aligned to end 14 points into the column and sits 3 points lower than the
    // word's top; the word itself starts 20 points in.
    cairo_move_to(cr, x + 14 - advance(cr, n), rowTop + 3 + fe.ascent);
    cairo_show_text(cr, n.c_str());
    useFont(cr, {"Courier", true, 14});
    cairo_font_extents(cr, &fe);
    cairo_set_source_rgb(cr, ink, ink, ink);
    cairo_move_to(cr, x + 20, rowTop + fe.ascent);
    cairo_show_text(cr, words[i].c_str());
  }
  // The QR square sits 22 points below the word box, 112 points on a side, at the left margin.
  const double q = boxTop + boxHeight + 22;
  drawQR(cr, words, left, q, 112);
  // Text beside the code starts at x 190, which is the 60-point margin plus the 112-point code
  // plus an 18-point gap, and it fills the rest of the content width.
  const double T = C - 112 - 18;
  double side = q + 18;
  side += paragraph(cr, "Moving to a new Mac?", {"Sans", true, 12}, ink, 190, side, T) + 4;
  side += paragraph(cr,
                    "Scan this code with your iPhone\u2019s camera to copy the words, then paste them on the new Mac "
                    "with Universal Clipboard.",
                    kSystem, secondary, 190, side, T) +
          8;
  // The closing note goes below whichever ends lower, the code or the text beside it.
  double bottom = std::max(q + 112, side);
  paragraph(cr, kKeepSafe, {"Sans", false, 11}, secondary, left, bottom + 26, C);
}

// This is cairo's write callback: each chunk is appended to the std::string passed as the closure,
// and no error is ever reported.
cairo_status_t appendPDF(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// A function-local static, so every call returns a reference to the same three steps.
const std::vector<std::string>& steps() {
  static const std::vector<std::string> s = {
      "Open Velto \u203a Settings \u203a General \u203a Sync, and choose the same sync folder.",
      "Click Enter Recovery Phrase.",
      "Paste the 24 words below.",
  };
  return s;
}

std::string createdDate(int64_t created) {
  static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                 "July",    "August",   "September", "October", "November", "December"};
  time_t t = static_cast<time_t>(created);
  struct tm local;
  // The time is broken down in the local time zone, so near midnight the day can differ from
  // UTC's.
  localtime_r(&t, &local);
  std::string r = region();
  std::string month = months[local.tm_mon];
  std::string day = std::to_string(local.tm_mday), year = std::to_string(local.tm_year + 1900);
  // Month first where the region writes it so (or says nothing); day first elsewhere.
  if (r.empty() || r == "US" || r == "PH" || r == "CA" || r == "FM" || r == "MH" || r == "PW")
    return month + " " + day + ", " + year;
  return day + " " + month + " " + year;
}

std::string text(const std::vector<std::string>& words, int64_t created, const std::string& device) {
  std::vector<std::string> lines;
  lines.push_back("Velto Recovery Kit");
  lines.push_back("Created " + createdDate(created) + " on " + device);
  lines.push_back("");
  lines.push_back(kIntro);
  lines.push_back("");
  for (size_t i = 0; i < steps().size(); ++i) lines.push_back(std::to_string(i + 1) + ". " + steps()[i]);
  lines.push_back("");
  lines.push_back("Recovery phrase:");
  lines.push_back("");
  // Numbers are right-aligned to two characters, " 1. " through "24. ", so the words line up in a
  // column.
  for (size_t i = 0; i < words.size(); ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%2zu. ", i + 1);
    lines.push_back(number + words[i]);
  }
  lines.push_back("");
  lines.push_back(kKeepSafe);
  // This final empty line makes the joined text end in exactly one newline. With 24 words and
  // three steps the kit has 38 lines: 11 before the words, 24 words, then a blank line, the
  // warning and this one.
  lines.push_back("");
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Scales outside 1 to 64 give nothing.
std::optional<Image> qrCode(const std::vector<std::string>& words, int scale) {
  if (scale < 1 || scale > 64) return std::nullopt;
  std::string message = joined(words);
  // Version 0 lets the library pick the smallest QR size that fits, with the text encoded as 8-bit
  // data at error correction level M.
  QRcode* code = QRcode_encodeData(int(message.size()), reinterpret_cast<const unsigned char*>(message.data()), 0,
                                   QR_ECLEVEL_M);
  if (!code) return std::nullopt;
  const int margin = 1;
  // A 33-module code at scale 4 gives (33 + 2) × 4 = 140 pixels per side.
  const int modules = code->width + 2 * margin;
  Image image;
  image.width = image.height = uint32_t(modules * scale);
  // Every pixel starts white, so the quiet zone needs no drawing.
  image.pixels.assign(size_t(image.width) * image.height, 255);
  for (int y = 0; y < code->width; ++y)
    for (int x = 0; x < code->width; ++x) {
      // The library marks a dark module with the lowest bit of its byte; each dark module becomes
      // a scale × scale black block, offset by the margin.
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int dy = 0; dy < scale; ++dy)
        for (int dx = 0; dx < scale; ++dx)
          image.pixels[size_t((y + margin) * scale + dy) * image.width + size_t((x + margin) * scale + dx)] = 0;
    }
  QRcode_free(code);
  return image;
}

std::optional<std::string> png(const Image& image) {
  // Encodes the bitmap as a one-channel grey PNG; the result is nothing when the encoder fails.
  return velto::png::encode(image.pixels.data(), image.width, image.height, velto::png::Pixels::grey);
}

std::string pdf(const std::vector<std::string>& words, int64_t created, const std::string& device) {
  std::string out;
  // The page is 612 × 792 points, and every chunk cairo writes lands in `out` through appendPDF.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(appendPDF, &out, 612, 792);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return "";
  }
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Velto Recovery Kit");
  cairo_t* cr = cairo_create(surface);
  drawPage(cr, words, created, device, 612);
  cairo_show_page(cr);
  cairo_destroy(cr);
  // Finishing the surface writes the rest of the PDF through the callback, so the status check
  // that follows covers the whole document.
  cairo_surface_finish(surface);
  bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  // Any cairo failure gives an empty string, and the partial bytes are discarded.
  return ok ? out : "";
}

std::optional<std::string> previewPNG(const std::vector<std::string>& words, int64_t created,
                                      const std::string& device, double width, double scale) {
  // The checks are written as negations so that NaN fails them too.
  if (!(width > 0) || !(scale > 0)) return std::nullopt;
  // The height keeps the page's 792:612 proportion.
  double height = width * 792.0 / 612.0;
  double pw = std::trunc(width * scale), ph = std::trunc(height * scale);
  // Infinite sizes, anything under one pixel and anything over 16384 pixels on a side give
  // nothing.
  if (!std::isfinite(pw) || !std::isfinite(ph) || pw < 1 || ph < 1 || pw > 16384 || ph > 16384) return std::nullopt;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(pw), int(ph));
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return std::nullopt;
  }
  cairo_t* cr = cairo_create(surface);
  // The page is painted white first so every pixel is opaque, which the conversion below relies
  // on.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Maps the 612 × 792 point page onto the truncated pixel size, with x and y scaled separately.
  cairo_scale(cr, pw / 612.0, ph / 792.0);
  drawPage(cr, words, created, device, 612);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // cairo keeps native-endian premultiplied ARGB; the page is opaque, so only the order changes.
  int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  std::vector<uint8_t> rgba(size_t(pw) * size_t(ph) * 4);
  for (size_t y = 0; y < size_t(ph); ++y)
    for (size_t x = 0; x < size_t(pw); ++x) {
      uint32_t p;
      // memcpy reads the pixel as one native-endian word, with alpha in the top byte followed by
      // red, green and blue.
      std::memcpy(&p, data + y * size_t(stride) + x * 4, 4);
      uint8_t* o = &rgba[(y * size_t(pw) + x) * 4];
      // Red, green and blue come from bits 16, 8 and 0, and alpha is written as 255.
      o[0] = uint8_t(p >> 16), o[1] = uint8_t(p >> 8), o[2] = uint8_t(p), o[3] = 255;
    }
  cairo_surface_destroy(surface);
  return velto::png::encode(rgba.data(), uint32_t(pw), uint32_t(ph), velto::png::Pixels::rgba);
}

}  // namespace sync_app::RecoveryKit
