// The page as a file: its archive (WebKitGTK saves pages as MHTML), its main resource's bytes,
// and printing into a PDF file through WebKitPrintOperation and GTK's "Print to File" printer,
// without a dialog. Completions run on the main thread, once.
#include <memory>

#include "platform/webkit/gtk_internal.h"

namespace webkit {
namespace {

using DataCompletion = std::function<void(std::optional<std::string>)>;

struct ArchiveRead {
  DataCompletion done;
  GOutputStream* sink = nullptr;
};

// Takes ownership first, so the record is deleted on every path that reaches here. It releases the
// sink only after the success path has copied its bytes into data, then hands data to the caller's
// completion if one was given.
void finishArchive(ArchiveRead* read, std::optional<std::string> data) {
  std::unique_ptr<ArchiveRead> owned(read);
  if (read->sink) g_object_unref(read->sink);
  if (read->done) read->done(std::move(data));
}

}  // namespace

void WKWebView::createWebArchiveData(DataCompletion completion) {
  // A closed view still answers through the main queue with no data, so callers get the same
  // deferred timing as a real save.
  if (impl_->closed) {
    dispatch::Queue::main().async([completion] { completion(std::nullopt); });
    return;
  }
  // The record is the user data for both chained callbacks. Each exit from them goes through
  // finishArchive exactly once, which frees it.
  auto* read = new ArchiveRead{std::move(completion)};
  webkit_web_view_save(
      impl_->view, WEBKIT_SAVE_MODE_MHTML, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* read = static_cast<ArchiveRead*>(data);
        GInputStream* stream = webkit_web_view_save_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        // The save failed and no sink exists yet, so finishArchive sees a null sink and only
        // reports nullopt.
        if (!stream) return finishArchive(read, std::nullopt);
        read->sink = g_memory_output_stream_new_resizable();
        // Both close flags shut the source and the memory target when the splice ends, so the
        // target's data is complete when the inner callback reads it.
        g_output_stream_splice_async(
            read->sink, stream,
            static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
            G_PRIORITY_DEFAULT, nullptr,
            [](GObject* sink, GAsyncResult* result, gpointer data) {
              auto* read = static_cast<ArchiveRead*>(data);
              // The splice reports an error as a negative byte count, and the archive is then
              // reported as missing.
              if (g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), result, nullptr) < 0)
                return finishArchive(read, std::nullopt);
              auto* memory = G_MEMORY_OUTPUT_STREAM(sink);
              // The buffer belongs to the sink, which finishArchive unrefs, so the bytes are
              // copied into a std::string first.
              std::string bytes(static_cast<const char*>(g_memory_output_stream_get_data(memory)),
                                g_memory_output_stream_get_data_size(memory));
              finishArchive(read, std::move(bytes));
            },
            read);
        // Drops the reference that webkit_web_view_save_finish returned to this callback.
        g_object_unref(stream);
      },
      read);
}

void WKWebView::mainResourceData(DataCompletion completion) {
  // A closed view is never asked for its resource, so it takes the same no-data path as a page
  // without a main resource.
  WebKitWebResource* resource = impl_->closed ? nullptr : webkit_web_view_get_main_resource(impl_->view);
  if (!resource) {
    dispatch::Queue::main().async([completion] { completion(std::nullopt); });
    return;
  }
  webkit_web_resource_get_data(
      resource, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The completion was heap-copied as user data, and the unique_ptr frees it however this
        // callback ends.
        std::unique_ptr<DataCompletion> done(static_cast<DataCompletion*>(data));
        gsize length = 0;
        GError* error = nullptr;
        guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, &error);
        std::optional<std::string> out;
        // When reading fails, bytes is null, so out stays empty and the caller gets nullopt. The
        // GError is only freed and its text is never passed on.
        if (bytes) out = std::string(reinterpret_cast<const char*>(bytes), length);
        g_free(bytes);
        if (error) g_error_free(error);
        if (*done) (*done)(std::move(out));
      },
      new DataCompletion(std::move(completion)));
}

void WKWebView::printToPDF(const std::string& path, std::function<void(std::optional<std::string>)> completion) {
  // g_filename_to_uri needs an absolute filename. Empty and relative paths are therefore refused
  // here, asynchronously on the main queue, before any print objects exist.
  if (impl_->closed || path.empty() || path[0] != '/') {
    dispatch::Queue::main().async([completion] { completion(std::string("no page to print")); });
    return;
  }
  WebKitPrintOperation* operation = webkit_print_operation_new(impl_->view);
  GtkPrintSettings* settings = gtk_print_settings_new();
  // Naming GTK's file printer and the PDF format lets the operation write the file without showing
  // a dialog.
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  // The output setting takes a file URI, so the absolute path is turned into one.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  // Keeps the caller's completion together with any error text, from the failed signal until
  // finished.
  struct Job {
    std::function<void(std::optional<std::string>)> done;
    std::optional<std::string> error;
  };
  auto* job = new Job{std::move(completion), std::nullopt};
  // Only records the error text. Reporting waits for finished, so an error reaches the caller only
  // if failed arrives before it.
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                     static_cast<Job*>(data)->error = internal::errorText(error);
                   }),
                   job);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* operation, gpointer data) {
                     // The finished handler is the only place the job and the operation from
                     // webkit_print_operation_new are released. done and error are taken out
                     // before either goes away.
                     std::unique_ptr<Job> job(static_cast<Job*>(data));
                     auto done = std::move(job->done);
                     auto error = job->error;
                     g_object_unref(operation);
                     // The completion runs later on the main queue: with the error text, or with
                     // nullopt when no failure was recorded.
                     dispatch::Queue::main().async([done, error] {
                       if (done) done(error);
                     });
                   }),
                   job);
  webkit_print_operation_print(operation);
}

}  // namespace webkit
