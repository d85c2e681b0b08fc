// VeltoMedia: the screen sources a page may share with their thumbnails, the Screen Recording
// permission, device choosers, casting and tab capture, each a thin step to the host.
#include <cstdint>
#include <limits>

#include "host/velto_host.h"
#include "pages/module_calls.h"

namespace pages::module_calls {

namespace {

using velto::Value;

// Chooser and dialog ids are the engine's 32-bit integers; one outside that range names nothing
// the engine handed out, and is refused rather than cut to another id.
int32_t int32Arg(const CallArgs& args, const char* key) {
  // The value is read as 64 bits and range-checked before narrowing. For example, 2147483648
  // throws BadCallArgs "id isn't a 32-bit integer", while -2147483648 is accepted.
  int64_t value = args.required<int64_t>(key);
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
    throw BadCallArgs(std::string(key) + " isn't a 32-bit integer");
  return int32_t(value);
}

// Builds a handler that sends the fixed action string with the chooser id, then replies ok with no
// value without waiting for the chooser.
CallTable::Handler chooserStep(std::string action) {
  return [action = std::move(action)](const std::shared_ptr<const CallArgs>& args, const CallReply& reply) {
    VeltoHost::deviceChooser(int32Arg(*args, "id"), action);
    reply.ok();
  };
}

}  // namespace

Calls media() {
  return {
      {"displayMediaSources", [](const auto&, const CallReply& reply) { reply.ok(Value::array(VeltoHost::displayMediaSources())); }},
      {"displayMediaThumbnails",
       [](const auto& args, const CallReply& reply) {
         auto ids = args->template required<std::vector<std::string>>("ids");
         double width = args->template required<double>("width");
         // The reply comes from the host's callback and holds the object of pictures it gives.
         VeltoHost::displayMediaThumbnails(ids, width, [reply](Value::Object pictures) { reply.ok(Value(std::move(pictures))); });
       }},
      {"screenRecordingAllowed", [](const auto&, const CallReply& reply) { reply.ok(Value(VeltoHost::screenRecordingAllowed())); }},
      {"requestScreenRecording", [](const auto&, const CallReply& reply) { reply.ok(Value(VeltoHost::requestScreenRecording())); }},
      {"selectDevice",
       [](const auto& args, const CallReply& reply) {
         int32_t id = int32Arg(*args, "id");
         int32_t index = int32Arg(*args, "index");
         // The index goes to the deviceChooser overload that takes a number rather than an action
         // string, and it too must fit in 32 bits.
         VeltoHost::deviceChooser(id, index);
         reply.ok();
       }},
      {"cancelDeviceChooser", chooserStep("cancel")},
      {"refreshDeviceChooser", chooserStep("refresh")},
      {"openBluetoothSettings", chooserStep("settings")},
      {"devShowBluetoothChooser",
       [](const auto& args, const CallReply& reply) {
         auto tabId = args->template required<std::string>("tabId");
         bool unauthorized = args->template required<bool>("unauthorized");
         reply.ok(Value(VeltoHost::devShowBluetoothChooser(tabId, unauthorized)));
       }},
      {"devChooserEvents",
       [](const auto&, const CallReply& reply) { reply.ok(Value::array(VeltoHost::testChooserEvents())); }},
      {"showCastDialog",
       [](const auto& args, const CallReply& reply) {
         reply.ok(Value(VeltoHost::showCastDialog(args->template required<std::string>("tabId"))));
       }},
      {"startCasting",
       [](const auto& args, const CallReply& reply) {
         int32_t id = int32Arg(*args, "id");
         auto sink = args->template required<std::string>("sink");
         // mode is range-checked like the id, so a value outside int32 is refused rather than cut.
         int32_t mode = int32Arg(*args, "mode");
         VeltoHost::castDialog(id, sink, mode);
         reply.ok();
       }},
      {"stopCasting",
       [](const auto& args, const CallReply& reply) {
         int32_t id = int32Arg(*args, "id");
         // Stopping uses castDialog with the id and a route name only, and takes no mode.
         VeltoHost::castDialog(id, args->template required<std::string>("route"));
         reply.ok();
       }},
      {"closeCastDialog",
       [](const auto& args, const CallReply& reply) {
         VeltoHost::closeCastDialog(int32Arg(*args, "id"));
         reply.ok();
       }},
      {"watchCastRoutes",
       [](const auto& args, const CallReply& reply) {
         // The reply is ok as soon as the host has been asked to watch the profile's routes.
         VeltoHost::watchCastRoutes(args->profile());
         reply.ok();
       }},
      {"terminateCastRoute",
       [](const auto& args, const CallReply& reply) {
         VeltoHost::terminateCastRoute(args->template required<std::string>("route"));
         reply.ok();
       }},
      {"changeCaptureSource",
       [](const auto& args, const CallReply& reply) {
         auto capturer = args->template required<std::string>("capturer");
         auto target = args->template required<std::string>("target");
         // The reply carries whatever shareTabInstead returns, unchanged.
         reply.ok(Value(VeltoHost::shareTabInstead(capturer, target)));
       }},
      {"stopCapture",
       [](const auto& args, const CallReply& reply) {
         reply.ok(Value(VeltoHost::stopCapture(args->template required<std::string>("tabId"))));
       }},
  };
}

}  // namespace pages::module_calls
