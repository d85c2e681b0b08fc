/*
 * Binds each declared VeltoDocuments function to one document store call. Synchronous functions
 * hand back the store's result directly. Promise functions give the store a callback made by
 * settle, which resolves on success and rejects with a module code, using a special code only for
 * the one error kind that caller tells apart. Writes, removals and the promise functions run
 * inside orThrow, so a DocumentFolderError becomes the framework's unexpected-error exception.
 */
#include "shell/services/documents_module.h"

#include "shell/declarations.h"
#include "shell/services/document_store.h"

namespace {

using services::DocumentError;
using services::DocumentFolderError;
namespace DocumentStore = services::DocumentStore;

// Settles `promise` from a store answer: `special` for the kind it names, `general` otherwise.
services::DocumentDone settle(modules::Promise promise, const char* general,
                              std::optional<DocumentError::Kind> kind = std::nullopt, const char* special = nullptr) {
  // The callback may run at once or after a later landing, so all it needs is captured by value; a
  // create answered with fileExists, for example, rejects with ERR_DOCUMENT_EXISTS, and any other
  // error with ERR_CREATE_DOCUMENT.
  return [promise, general, kind, special](std::optional<DocumentError> error) {
    if (!error) {
      promise.resolve();
    } else if (kind && error->kind == *kind) {
      promise.reject(special, error->description);
    } else {
      promise.reject(general, error->description);
    }
  };
}

// A data folder that can't be had fails the call the framework's general way.
template <typename F>
auto orThrow(F f) {
  // Returns f's result unchanged; only DocumentFolderError is translated, and other exceptions
  // pass through.
  try {
    return f();
  } catch (const DocumentFolderError& e) {
    throw modules::Exception(modules::kUnexpected, e.error.description);
  }
}

}  // namespace

modules::ModuleDefinition DocumentsModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::DocumentsNative(), d);
  declared.implement("readDocument", [](std::string name) { return DocumentStore::read(name); })
      .implement("documentExists", [](std::string name) { return DocumentStore::exists(name); })
      .implement("writeDocument",
                 [](std::string name, std::string text) { orThrow([&] { DocumentStore::write(name, text); }); })
      .implement("documentSaved",
                 [](std::string name, modules::Promise p) {
                   // With nothing staged the promise resolves at once; otherwise it settles when
                   // the pending write lands or fails.
                   orThrow([&] { DocumentStore::whenSaved(name, settle(p, "ERR_SAVE_DOCUMENT")); });
                 })
      .implement("createDocument",
                 [](std::string name, std::string text, modules::Promise p) {
                   orThrow([&] {
                     DocumentStore::create(name, text,
                                           settle(p, "ERR_CREATE_DOCUMENT", DocumentError::Kind::fileExists,
                                                  "ERR_DOCUMENT_EXISTS"));
                   });
                 })
      .implement("listDocuments", [](std::string prefix) { return DocumentStore::list(prefix); })
      .implement("removeDocument", [](std::string name) { orThrow([&] { DocumentStore::remove(name); }); })
      .implement("copyDocument",
                 [](std::string source, std::string destination, modules::Promise p) {
                   orThrow([&] {
                     DocumentStore::copy(source, destination,
                                         settle(p, "ERR_COPY_DOCUMENT", DocumentError::Kind::gone, "ERR_DOCUMENT_GONE"));
                   });
                 })
      .implement("syncDocument",
                 [](std::string name, modules::Promise p) {
                   orThrow([&] {
                     DocumentStore::sync(name, settle(p, "ERR_SYNC_DOCUMENT", DocumentError::Kind::gone,
                                                      "ERR_DOCUMENT_GONE"));
                   });
                 })
      .implement("saveDocument", [](std::string name, std::string text, modules::Promise p) {
        // Unlike writeDocument, this settles its promise when the text lands, or rejects with
        // ERR_SAVE_DOCUMENT when landing fails or the store is closed.
        orThrow([&] { DocumentStore::write(name, text, settle(p, "ERR_SAVE_DOCUMENT")); });
      });
  declared.finish();
  return d;
}
