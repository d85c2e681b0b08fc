// The module the UI knows as "VeltoDocuments": its named text documents in the data folder, each
// function one operation of the document store, with the store's errors turned into the module's
// codes ("ERR_SAVE_DOCUMENT", "ERR_DOCUMENT_EXISTS", "ERR_DOCUMENT_GONE" ...).
#pragma once

#include "platform/modules/module.h"

class DocumentsModule : public modules::Module {
 public:
  modules::ModuleDefinition definition() override;
};
