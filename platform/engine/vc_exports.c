/* The exported engine functions: each hands its call to the engine's dispatcher, which answers
   from the engine's state. Without a running engine a call is answered with an error. */
#include <stddef.h>

#include "platform/engine/vc_functions.h"

#define VC_EXPORT __attribute__((visibility("default")))

static vc_dispatcher_fn gDispatcher = NULL;
static vc_event_sink_fn gSink = NULL;
static void* gSinkContext = NULL;

VC_EXPORT void velto_engine_set_dispatcher(vc_dispatcher_fn dispatcher) { gDispatcher = dispatcher; }

VC_EXPORT void velto_engine_event_sink(vc_event_sink_fn* sink, void** context) {
  *sink = gSink;
  *context = gSinkContext;
}

VC_EXPORT void vc_engine_set_event_sink(vc_event_sink_fn sink, void* context) {
  gSink = sink;
  gSinkContext = context;
}

static void forward(const char* name, const char* profilePath, const char* argsJSON, vc_reply_fn reply,
                    void* context) {
  if (gDispatcher) {
    gDispatcher(name, profilePath, argsJSON, reply, context);
  } else if (reply) {
    reply(context, "{\"error\":\"the engine isn't running\"}");
  }
}

#define VC_DEFINE_ENGINE_FUNCTION(name)                                                          \
  VC_EXPORT void name(const char* profilePath, const char* argsJSON, vc_reply_fn reply, void* context) { \
    forward(#name, profilePath, argsJSON, reply, context);                                      \
  }
VC_ENGINE_FUNCTIONS(VC_DEFINE_ENGINE_FUNCTION)
VC_PAGE_MODULE_FUNCTIONS(VC_DEFINE_ENGINE_FUNCTION)
