/*
 * Builds a GTK native file chooser from a request and either shows it without waiting or runs it
 * in a nested loop until it is answered. Each shown chooser goes into a process-wide map under a
 * handle, and that handle is the user data of its "response" signal. `answered` looks the handle
 * up, collects the paths, removes the entry and drops the chooser before it calls `done`, so each
 * shown chooser answers at most once. `dismiss` hides a shown chooser and answers it with a cancel
 * itself if hiding did not already. `show` and `run` assert the main thread and give up when
 * `display::open()` reports a refusal.
 */
#include "platform/desktop/file_chooser.h"

#include <gtk/gtk.h>

#include <map>

#include "platform/display/display.h"
#include "platform/foundation/dispatch.h"

namespace desktop {
namespace {

// A chooser waiting for its answer, with the reference taken by `make`, and the callback that gets
// the paths.
struct Shown {
  GtkFileChooserNative* chooser;
  FileChooser::Done done;
};

// Allocated on first use and never freed, so the map still exists while the process exits.
std::map<uint64_t, Shown>& shown() {
  static auto* all = new std::map<uint64_t, Shown>();
  return *all;
}
// Handles start at 1 and only count up, so 0 is never given and no handle is reused.
uint64_t nextHandle = 1;

GtkFileChooserNative* make(const FileChooserRequest& r) {
  // Save wins over `folders`: a save request with `folders` set still gets the save action, and
  // `multiple` and the filters below do not depend on it for save.
  bool save = r.kind == FileChooserRequest::Kind::save;
  GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : r.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  // An empty label gives "_Save" or "_Open"; the underscore marks the mnemonic letter.
  const char* accept = r.acceptLabel.empty() ? (save ? "_Save" : "_Open") : r.acceptLabel.c_str();
  GtkFileChooserNative* native = gtk_file_chooser_native_new(r.title.c_str(), nullptr, action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Several files can be picked only when opening.
  gtk_file_chooser_set_select_multiple(chooser, !save && r.multiple);
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, r.confirmOverwrite);
    if (!r.currentName.empty()) gtk_file_chooser_set_current_name(chooser, r.currentName.c_str());
  }
  if (!r.folder.empty()) gtk_file_chooser_set_current_folder(chooser, r.folder.c_str());
  // Type filters apply to files only; a folder chooser gets none even when types are given.
  if (!r.mimeTypes.empty() && !r.folders) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, r.title.empty() ? "Files" : r.title.c_str());
    for (const auto& type : r.mimeTypes) gtk_file_filter_add_mime_type(filter, type.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
    if (r.allowOthers) {
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, "All files");
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(chooser, all);
    }
  }
  return native;
}

// Any response other than accept, including a cancel or a closed window, gives no paths.
std::vector<std::string> chosen(GtkFileChooserNative* native, gint response) {
  std::vector<std::string> paths;
  if (response != GTK_RESPONSE_ACCEPT) return paths;
  GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
  for (GSList* f = files; f; f = f->next) {
    paths.emplace_back(static_cast<char*>(f->data));
    // Each name GTK returns is copied into the vector and then freed.
    g_free(f->data);
  }
  g_slist_free(files);
  return paths;
}

// Runs for a real answer and, from `dismiss`, for a forced cancel; an unknown handle means the
// chooser was already answered, so nothing happens.
void answered(GtkNativeDialog* dialog, gint response, gpointer data) {
  uint64_t handle = reinterpret_cast<uintptr_t>(data);
  auto found = shown().find(handle);
  if (found == shown().end()) return;
  auto paths = chosen(GTK_FILE_CHOOSER_NATIVE(dialog), response);
  // `done` is moved out and the entry erased before the call, so `done` may show or dismiss other
  // choosers without touching this entry.
  FileChooser::Done done = std::move(found->second.done);
  shown().erase(found);
  // Releases the reference taken when the chooser was made.
  g_object_unref(dialog);
  if (done) done(std::move(paths));
}

}  // namespace

bool FileChooser::show(const FileChooserRequest& request, Done done, uint64_t* handle) {
  dispatch::assertMainThread("desktop::FileChooser::show");
  if (display::open()) return false;
  GtkFileChooserNative* native = make(request);
  // The handle is written to the caller only when the chooser is shown.
  uint64_t id = nextHandle++;
  shown()[id] = {native, std::move(done)};
  if (handle) *handle = id;
  g_signal_connect(native, "response", G_CALLBACK(answered), reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return true;
}

std::vector<std::string> FileChooser::run(const FileChooserRequest& request) {
  dispatch::assertMainThread("desktop::FileChooser::run");
  if (display::open()) return {};
  GtkFileChooserNative* native = make(request);
  // Blocks in a nested loop until the chooser answers; the chooser is never put in the map, so
  // `dismiss` cannot reach it.
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
  auto paths = chosen(native, response);
  g_object_unref(native);
  return paths;
}

void FileChooser::dismiss(uint64_t handle) {
  auto found = shown().find(handle);
  // An unknown or already answered handle is ignored.
  if (found == shown().end()) return;
  // Hiding a shown chooser answers it with a cancel, which runs `done` above.
  gtk_native_dialog_hide(GTK_NATIVE_DIALOG(found->second.chooser));
  // Hiding may already have answered and erased the entry; only when it is still there is `found`
  // used again, and the cancel runs `done` with no paths.
  if (shown().count(handle)) answered(GTK_NATIVE_DIALOG(found->second.chooser), GTK_RESPONSE_CANCEL,
                                      reinterpret_cast<gpointer>(static_cast<uintptr_t>(handle)));
}

}  // namespace desktop
