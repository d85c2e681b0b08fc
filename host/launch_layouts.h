// Launch layouts: per app window, how the UI looked when it was last recorded (page and card
// insets, corner radius, window size) with the two fingerprints that tie a layout and its launch
// picture to the saved session: the window state text and the content digest. Recorded into
// "launch-layout.json" of the data folder while the program runs and at quit, read at launch by
// the early window. Traffic-light centres ("lights"), the window appearance and the page colour
// ("pageColor") are not recorded; the early window applies them only from a layout that carries
// them (the small window's own layout gives "lights"), and otherwise keeps its defaults.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "base/value.h"
#include "host/saved_session.h"
#include "platform/appkit/geometry.h"
#include "platform/appkit/view.h"

namespace velto_early_window {

// Process state, main thread only.
extern std::string gDirectory;                      // the data folder; empty: nothing is done
extern std::optional<std::string> gLayoutPath;      // gDirectory + "/launch-layout.json"
extern std::optional<velto::Value::Object> gLayouts;  // app window id -> layout; none until loaded
extern std::shared_ptr<const std::string> gScheduled;  // the file bytes last read or handed to the writer
extern bool gRecordQueued;
extern bool gLaunchFilesSettled;  // the quit flow recorded or forgot the launch files

using Insets4 = std::array<double, 4>;  // left, top, right, bottom

// The insets of a rectangle in the view's coordinates, each rounded to the nearest half point.
velto::Value Insets(appkit::NSRect rect, const appkit::NSView& view);
// True for an array of exactly four finite, non-negative numbers.
bool ReadInsets(const velto::Value& value, Insets4& out);
// At least 100 points of width and height are left inside the insets.
bool Fits(const Insets4& insets, const appkit::NSView& view);
appkit::NSRect RectFromInsets(const Insets4& insets, const appkit::NSView& view);

// The window state text and the content digest of a saved window; none without that window.
std::optional<std::string> StateOf(const VeltoSavedSession& session, const std::string& appWindowId);
std::optional<std::string> ContentOf(const VeltoSavedSession& session, const std::string& appWindowId);

// Loads "launch-layout.json" (version 5 only) into gLayouts once.
void LoadLayouts();
// Records the layouts of the live windows; with pictures, takes launch pictures and waits for
// the writer queue.
void Record(bool pictures);

// The transfer key (app tab id) a page view was placed under; empty when none.
std::string TransferKeyOf(const appkit::NSView& pageView);
void SetTransferKey(appkit::NSView& pageView, const std::string& key);

}  // namespace velto_early_window
