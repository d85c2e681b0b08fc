/*
 * Turns a raw page message into a PageMessage using a fixed rule table keyed by message name.
 * ReadPageMessage looks up the rule, drops subframe messages for main-only kinds and drops text
 * over kPageMessageByteLimit. It then parses the text as an object and drops the message when a
 * body is required but absent. readField reads each field in the rule's list, keeping only values
 * of the expected type and cutting text to its limit. A field that fails is left out instead of
 * failing the message. Rules marked to hand the whole body on also carry the parsed object.
 */
#include "host/page_view/page_message_reader.h"

#include <cmath>

#include "base/json.h"
#include "host/page_view/web_view_helpers.h"

namespace {

using velto::Value;
using K = PageMessageKind;
using T = PageFieldType;

// The cut limit for every url text field; the verification code's url is kept raw instead.
constexpr size_t kURLLimit = 8192;

// Each field rule gives a key, a type and, for text, the limit passed to CutText.
constexpr PageFieldRule kURL[] = {{"url", T::text, kURLLimit}};
constexpr PageFieldRule kFirstPaint[] = {{"url", T::text, kURLLimit}, {"loaded", T::flag}};
constexpr PageFieldRule kExclusive[] = {{"held", T::flag}};
constexpr PageFieldRule kSelection[] = {{"text", T::text, 4000}, {"rect", T::rect}};
constexpr PageFieldRule kPerf[] = {{"fcp", T::finite}, {"shown", T::finite}};
constexpr PageFieldRule kScroll[] = {{"state", T::text, 8}};
constexpr PageFieldRule kFieldFocus[] = {
    {"generation", T::finite}, {"seq", T::finite}, {"field", T::text, 16}, {"query", T::text, 64}};
constexpr PageFieldRule kHint[] = {{"state", T::text, 16}};
constexpr PageFieldRule kFieldProvider[] = {{"field", T::text, 16}, {"generation", T::finite}};
constexpr PageFieldRule kVerificationCode[] = {{"generation", T::finite}, {"url", T::rawText}};
constexpr PageFieldRule kDrm[] = {{"keySystem", T::text, 64}, {"stage", T::text, 16}};
constexpr PageFieldRule kTheme[] = {{"color", T::text, 64}, {"source", T::text, 32}};
constexpr PageFieldRule kAppBadge[] = {{"count", T::finite}, {"flag", T::flag}};
constexpr PageFieldRule kPinch[] = {{"scale", T::finite}};
constexpr PageFieldRule kNotification[] = {{"id", T::text, 128},         {"title", T::text, 1024},
                                           {"body", T::text, 4096},      {"icon", T::text, 1048576},
                                           {"tag", T::text, 1024},       {"silent", T::flag},
                                           {"requireInteraction", T::flag}};
constexpr PageFieldRule kNotificationClose[] = {{"id", T::text, 128}};
constexpr PageFieldRule kDisplayMedia[] = {{"id", T::requestId},    {"controller", T::exactTrue},
                                           {"audio", T::flag},      {"systemAudio", T::flag},
                                           {"windowAudio", T::text, 16}};

// Empty field list, for kinds that hand on their whole body or carry no fields.
constexpr std::span<const PageFieldRule> kNone{};

// name, kind, main frame only, body required, whole body handed on, fields.
constexpr PageKindRule kRules[] = {
    {"hello", K::hello, false, false, false, kURL},
    {"displayMediaHello", K::displayMediaHello, false, false, false, kNone},
    {"firstPaint", K::firstPaint, true, false, false, kFirstPaint},
    {"peek", K::peek, false, true, true, kNone},
    {"peekHello", K::peekHello, false, false, false, kNone},
    {"peekGone", K::peekGone, false, false, false, kNone},
    {"exclusive", K::exclusive, false, true, false, kExclusive},
    {"commandWheel", K::commandWheel, false, true, true, kNone},
    {"peekTrace", K::peekTrace, false, true, true, kNone},
    {"selection", K::selection, true, false, false, kSelection},
    {"newTabLink", K::newTabLink, false, true, false, kURL},
    {"linkDrop", K::linkDrop, true, false, false, kURL},
    {"perf", K::perf, true, false, false, kPerf},
    {"pageMetrics", K::pageMetrics, false, true, true, kNone},
    {"scroll", K::scroll, true, false, false, kScroll},
    {"fieldFocus", K::fieldFocus, true, true, false, kFieldFocus},
    {"fieldProviderHint", K::fieldProviderHint, false, true, false, kHint},
    {"fieldProvider", K::fieldProvider, false, true, false, kFieldProvider},
    {"verificationCode", K::verificationCode, true, true, false, kVerificationCode},
    {"drm", K::drm, false, true, false, kDrm},
    {"nowPlaying", K::nowPlaying, false, false, true, kNone},
    {"theme", K::theme, true, true, false, kTheme},
    {"appBadge", K::appBadge, true, true, false, kAppBadge},
    {"pinch", K::pinch, true, true, false, kPinch},
    {"pipTrace", K::pipTrace, false, false, true, kNone},
    {"notification", K::notification, false, true, false, kNotification},
    {"notificationClose", K::notificationClose, false, true, false, kNotificationClose},
    {"displayMedia", K::displayMedia, false, true, false, kDisplayMedia},
};

// Gives nothing when a field is missing or has the wrong type. The exceptions are flag and
// exactTrue, which always give a value; exactTrue is true only for the Boolean true itself, so 1
// or "true" give false.
std::optional<Value> readField(const Value& body, const PageFieldRule& rule) {
  const Value* v = body.isObject() ? body.find(rule.key) : nullptr;
  switch (rule.type) {
    case T::text:
      if (!v || !v->isString()) return std::nullopt;
      return Value(velto_web_view::CutText(v->asString(), rule.limit));
    case T::rawText:
      if (!v || !v->isString()) return std::nullopt;
      // Kept as sent, with no length cut.
      return *v;
    case T::flag:
      return Value(velto_web_view::Flag(body, rule.key));
    case T::exactTrue:
      return Value(v && v->isBool() && v->asBool());
    case T::finite: {
      auto n = velto_web_view::Finite(body, rule.key);
      if (!n) return std::nullopt;
      return Value(*n);
    }
    case T::requestId: {
      auto n = velto_web_view::Finite(body, rule.key);
      // Only whole numbers from 1 to 2147483647, the largest 32-bit signed int, pass; 0, 3.5 or
      // 2147483648 give nothing.
      if (!n || *n < 1 || *n > 2147483647.0 || std::floor(*n) != *n) return std::nullopt;
      return Value(static_cast<int64_t>(*n));
    }
    case T::rect: {
      if (!v || !v->isObject()) return std::nullopt;
      Value::Object rect;
      // All four keys must be finite numbers or the whole rect is dropped; any other keys are not
      // copied.
      for (const char* key : {"x", "y", "width", "height"}) {
        auto n = velto_web_view::Finite(*v, key);
        if (!n) return std::nullopt;
        rect.set(key, *n);
      }
      return Value(std::move(rect));
    }
  }
  return std::nullopt;
}

}  // namespace

std::span<const PageKindRule> PageKindRules() { return kRules; }

const PageKindRule* PageKindRuleOf(std::string_view kind) {
  for (const auto& rule : kRules)
    if (rule.name == kind) return &rule;
  return nullptr;
}

std::optional<PageMessage> ReadPageMessage(std::string_view kind, const std::optional<std::string>& json,
                                           const std::optional<std::string>& frame, bool main,
                                           const std::optional<std::string>& origin) {
  // The cheap tests first: nothing is parsed for a message that would be dropped anyway.
  const PageKindRule* rule = PageKindRuleOf(kind);
  // An unknown kind is dropped, as is a main-only kind sent from a subframe.
  if (!rule || (rule->mainOnly && !main)) return std::nullopt;
  // The limit is on the text's size in bytes, checked before any parsing.
  if (json && json->size() > kPageMessageByteLimit) return std::nullopt;

  Value body;
  if (json && !json->empty()) {
    auto parsed = velto::parseJSON(*json);
    // Text that doesn't parse, or isn't an object, leaves body null, which is treated as no body
    // rather than as an error.
    if (parsed.ok() && parsed->isObject()) body = std::move(*parsed);
  }
  bool hasBody = body.isObject();
  if (rule->bodyRequired && !hasBody) return std::nullopt;

  PageMessage message;
  message.kind = rule->kind;
  message.frame = frame.value_or("");
  message.main = main;
  message.reportedOrigin = origin.value_or("");
  // Both are kept: the text the page reported, and what VerifiedOrigin makes of it.
  message.origin = velto_web_view::VerifiedOrigin(message.reportedOrigin);
  message.hasBody = hasBody;
  // Zero when no text was sent.
  message.jsonUnits = json ? velto_web_view::Utf16Length(*json) : 0;
  Value::Object fields;
  for (const auto& field : rule->fields)
    if (auto value = readField(body, field)) fields.set(std::string(field.key), std::move(*value));
  message.fields = Value(std::move(fields));
  // The body is handed on only when the rule asks for it and the body is an object.
  if (rule->wholeBody && hasBody) message.body = std::move(body);
  return message;
}
