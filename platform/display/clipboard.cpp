/*
 * Offers and reads the CLIPBOARD selection through GTK, keeping all its state in one State that is
 * never freed. `own` registers one or more targets for each content entry, with the entry's index
 * as the target's info number, and stores the contents. It then takes the clipboard with a private
 * GObject as the owner token, and `give` later serves requests by that index. `watch` creates the
 * token and listens for owner changes once; a change to any owner other than the token clears the
 * stored contents and calls `taken`. While this program owns the clipboard, `types` and `read`
 * answer from the stored contents without asking GTK.
 */
#include "platform/display/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "platform/display/display.h"

namespace display {
namespace {

struct State {
  // Created by `watch` and compared with the clipboard's current owner to tell this program's
  // taking from another's.
  GObject* owner = nullptr;  // our token as the clipboard's owner
  Clipboard::Contents contents;
  std::function<void()> taken;
  // Keeps `watch` from creating a second token or connecting the signal twice.
  bool watching = false;
};

State& state() {
  static auto* s = new State();
  return *s;
}

// Null before the display is open or when it was refused, so every public call ends early without
// it.
GtkClipboard* board() { return isOpen() ? gtk_clipboard_get(GDK_SELECTION_CLIPBOARD) : nullptr; }

bool isText(const std::string& type) { return type == kTextMimeType; }

// Serves another application's request for one of our targets.
void give(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer) {
  const auto& contents = state().contents;
  // `info` is the content index given in `own`; an out-of-range index sets nothing, and the
  // requester gets no data.
  if (info >= contents.size()) return;
  const auto& [type, bytes] = contents[info];
  if (isText(type)) {
    // Text goes through GTK's text setter, which converts the UTF-8 bytes to whichever text target
    // was asked for.
    gtk_selection_data_set_text(selection, bytes.data(), static_cast<gint>(bytes.size()));
    return;
  }
  // Other types are sent as raw 8-bit data under the target that was requested.
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
}

// Does nothing, so when `own` replaces this program's earlier offer, the contents it has just
// stored stay.
void cleared(GtkClipboard*, gpointer) {}

void ownerChanged(GtkClipboard* clipboard, GdkEvent*, gpointer) {
  // This program's own taking also raises "owner-change"; matching the token ignores it.
  if (gtk_clipboard_get_owner(clipboard) == state().owner) return;
  state().contents.clear();
  if (state().taken) state().taken();
}

void watch(GtkClipboard* clipboard) {
  if (state().watching) return;
  state().watching = true;
  state().owner = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  g_signal_connect(clipboard, "owner-change", G_CALLBACK(ownerChanged), nullptr);
}

}  // namespace

bool Clipboard::own(Contents contents) {
  GtkClipboard* clipboard = board();
  if (!clipboard) return false;
  watch(clipboard);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string& type = contents[i].first;
    if (isText(type)) {
      // Every text target shares the same index, so all of them serve the same bytes.
      gtk_target_list_add_text_targets(list, static_cast<guint>(i));
    } else {
      gtk_target_list_add(list, gdk_atom_intern(type.c_str(), FALSE), 0, static_cast<guint>(i));
    }
  }
  gint count = 0;
  // The table is a copy, so the list can be released at once; the table is freed after use.
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  // Stored before taking the clipboard, so `give` always finds the new contents.
  state().contents = std::move(contents);
  bool owned = gtk_clipboard_set_with_owner(clipboard, targets, static_cast<guint>(count), give, cleared,
                                            state().owner);
  // A clipboard manager may keep what was copied after the program ends.
  if (owned) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
  gtk_target_table_free(targets, count);
  return owned;
}

bool Clipboard::owned() {
  GtkClipboard* clipboard = board();
  return clipboard && state().owner && gtk_clipboard_get_owner(clipboard) == state().owner;
}

std::vector<std::string> Clipboard::types() {
  std::vector<std::string> list;
  if (owned()) {
    for (const auto& [type, bytes] : state().contents) list.push_back(type);
    return list;
  }
  GtkClipboard* clipboard = board();
  if (!clipboard) return list;
  GdkAtom* atoms = nullptr;
  gint count = 0;
  // Blocks until the owner lists its targets or GTK gives up; a failure gives an empty list.
  if (!gtk_clipboard_wait_for_targets(clipboard, &atoms, &count)) return list;
  if (gtk_targets_include_text(atoms, count)) list.push_back(kTextMimeType);
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    std::string type = name ? name : "";
    g_free(name);
    // The text targets were counted once above; the selection's own bookkeeping is no type.
    if (type.find('/') == std::string::npos || type.rfind("text/plain", 0) == 0) continue;
    if (std::find(list.begin(), list.end(), type) == list.end()) list.push_back(type);
  }
  g_free(atoms);
  return list;
}

std::optional<std::string> Clipboard::read(const std::string& mimeType) {
  if (owned()) {
    for (const auto& [type, bytes] : state().contents) {
      if (type == mimeType) return bytes;
    }
    return std::nullopt;
  }
  GtkClipboard* clipboard = board();
  if (!clipboard) return std::nullopt;
  // Watching starts here too, so a later change of owner is heard even if this program never owned
  // the clipboard.
  watch(clipboard);
  if (isText(mimeType)) {
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (!text) return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
  }
  GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(mimeType.c_str(), FALSE));
  if (!data) return std::nullopt;
  std::optional<std::string> out;
  gint length = gtk_selection_data_get_length(data);
  // A negative length means the owner gave no data, which gives none.
  if (length >= 0) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    out = std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
  }
  gtk_selection_data_free(data);
  return out;
}

void Clipboard::onTakenByOther(std::function<void()> taken) {
  state().taken = std::move(taken);
  // Each call replaces the handler, and null stops the calls; the signal is connected only once
  // the display is open.
  if (GtkClipboard* clipboard = board()) watch(clipboard);
}

}  // namespace display
