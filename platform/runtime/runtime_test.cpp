#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/class.h"
#include "platform/runtime/object.h"

namespace runtime {
namespace {

constexpr Selector<std::string(int)> kDescribe{"describe:"};
constexpr Selector<void()> kPing{"ping"};

// A tiny platform class with one plain member and one replaceable method.
class Gadget : public Object {
 public:
  static Class& gadgetClass() {
    static Class& cls = [] () -> Class& {
      Class& c = Class::define("TestGadget", &Object::rootClass());
      c.method(kDescribe, [](Object& self, int n) {
        return static_cast<Gadget&>(self).label + ":" + std::to_string(n);
      });
      c.property("label",
                 [](const Object& self) { return velto::Value(static_cast<const Gadget&>(self).label); },
                 [](Object& self, const velto::Value& v) {
                   if (v.isString()) static_cast<Gadget&>(self).label = v.asString();
                 });
      c.property("serial", [](const Object&) { return velto::Value(7); });
      return c;
    }();
    return cls;
  }
  static Class& subClass() {
    static Class& cls = Class::define("TestSubGadget", &gadgetClass());
    return cls;
  }
  explicit Gadget(Class& cls = gadgetClass()) : Object(cls) {}
  std::string label = "g";
};

// What a method replacement looks like from the caller's side: the previous implementation is
// captured and the new one added to the class (overriding an inherited one) or swapped in place.
template <typename Sig>
bool replace(Class& cls, Selector<Sig> sel,
             const std::function<Implementation<Sig>(Implementation<Sig>)>& factory) {
  Method* method = cls.instanceMethod(sel.name);
  if (!method) return false;
  const Implementation<Sig>* previous = method->implementation().template as<Sig>();
  if (!previous) return false;
  AnyImplementation next = AnyImplementation::of<Sig>(factory(*previous));
  if (!cls.addMethod(sel.name, next)) cls.ownMethod(sel.name)->setImplementation(next);
  return true;
}

TEST(RuntimeTest, ClassesAreFoundByNameWithTheirSuperclass) {
  Class& sub = Gadget::subClass();
  EXPECT_EQ(Class::named("TestSubGadget"), &sub);
  EXPECT_EQ(sub.superclass(), &Gadget::gadgetClass());
  EXPECT_TRUE(sub.isSubclassOf(Object::rootClass()));
  EXPECT_FALSE(Gadget::gadgetClass().isSubclassOf(sub));
  EXPECT_EQ(Class::named("NoSuchClassAnywhere"), nullptr);
}

TEST(RuntimeTest, ReplacingAnInheritedMethodOverridesOnlyTheSubclass) {
  Class& sub = Class::define("TestSubGadgetForReplace", &Gadget::gadgetClass());
  Gadget plain;
  Gadget special(sub);
  special.label = "s";

  ASSERT_TRUE(replace<std::string(int)>(sub, kDescribe, [](Implementation<std::string(int)> previous) {
    return [previous](Object& self, int n) { return "<" + previous(self, n + 1) + ">"; };
  }));
  EXPECT_EQ(special.send(kDescribe, 1), "<s:2>");
  EXPECT_EQ(plain.send(kDescribe, 1), "g:1");

  // A second replacement on the same class swaps the class's own method and chains the first.
  ASSERT_TRUE(replace<std::string(int)>(sub, kDescribe, [](Implementation<std::string(int)> previous) {
    return [previous](Object& self, int n) { return "[" + previous(self, n) + "]"; };
  }));
  EXPECT_EQ(special.send(kDescribe, 1), "[<s:2>]");

  EXPECT_FALSE(replace<void()>(sub, kPing, [](Implementation<void()> p) { return p; }));
  EXPECT_FALSE(special.respondsToSelector("ping"));
}

TEST(RuntimeTest, ReplacementReachesInstancesMadeBefore) {
  Class& cls = Class::define("TestLateReplace", &Object::rootClass());
  int calls = 0;
  cls.method(kPing, [&calls](Object&) { ++calls; });
  auto early = std::make_shared<Object>(cls);
  ASSERT_TRUE(replace<void()>(cls, kPing, [&calls](Implementation<void()> previous) {
    return [previous, &calls](Object& self) { calls += 10; previous(self); };
  }));
  early->send(kPing);
  EXPECT_EQ(calls, 11);
}

TEST(RuntimeTest, RespondsChecksTheSignatureToo) {
  Gadget g;
  EXPECT_TRUE(g.respondsToSelector("describe:"));
  EXPECT_TRUE(g.responds(kDescribe));
  EXPECT_FALSE(g.responds(Selector<void(int)>("describe:")));
  EXPECT_EQ((g.send<std::string(int)>("describe:", 3)), "g:3");
}

TEST(RuntimeDeathTest, UnrecognizedSelectorsAndWrongSignaturesAbort) {
  Gadget g;
  EXPECT_DEATH(g.send(kPing), "unrecognized selector");
  EXPECT_DEATH(g.send(Selector<int(int)>("describe:"), 1), "another signature");
  EXPECT_DEATH(Class::define("TestGadget", nullptr), "exists already");
}

TEST(RuntimeTest, KeyValueAccessAndObservation) {
  Gadget g;
  int seen = 0;
  auto observation = g.observe("label", [&] { ++seen; });
  EXPECT_TRUE(g.setValueForKey("label", "renamed"));
  EXPECT_EQ(g.valueForKey("label"), velto::Value("renamed"));
  EXPECT_EQ(seen, 1);

  EXPECT_FALSE(g.setValueForKey("serial", 9));  // read-only
  EXPECT_EQ(g.valueForKey("serial"), velto::Value(7));
  EXPECT_FALSE(g.setValueForKey("missing", 1));
  EXPECT_TRUE(g.valueForKey("missing").isNull());

  g.didChangeValue("other");
  EXPECT_EQ(seen, 1);
  observation->invalidate();
  g.setValueForKey("label", "again");
  EXPECT_EQ(seen, 1);

  // An observation dropped inside a callback doesn't stop the others of the same change.
  std::shared_ptr<Observation> first;
  int second = 0;
  first = g.observe("label", [&] { first.reset(); });
  auto keep = g.observe("label", [&] { ++second; });
  g.didChangeValue("label");
  EXPECT_EQ(second, 1);
}

// An owner whose "delegate" key holds an object, and whose "count" key a plain number.
class Holder : public Object {
 public:
  static Class& holderClass() {
    static Class& cls = [] () -> Class& {
      Class& c = Class::define("TestHolder", &Object::rootClass());
      c.objectProperty("delegate", [](const Object& self) { return static_cast<const Holder&>(self).delegate; },
                       [](Object& self, const Id& v) { static_cast<Holder&>(self).delegate = v; });
      c.property("count", [](const Object& self) { return velto::Value(static_cast<const Holder&>(self).count); });
      return c;
    }();
    return cls;
  }
  Holder() : Object(holderClass()) {}
  Id delegate;
  int count = 0;
};

TEST(RuntimeTest, KeyValueChangesCarryOldAndNewObjectsAndValues) {
  Holder holder;
  auto first = std::make_shared<Object>();
  auto second = std::make_shared<Object>();
  holder.delegate = first;
  std::vector<KeyValueChange> changes;
  auto record = [&](const KeyValueChange& c) { changes.push_back(c); };
  using namespace KeyValueObservingOptions;
  auto withInitial = holder.observe("delegate", newValue | oldValue | initial, record);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].initial);
  EXPECT_EQ(changes[0].newObject, first);
  EXPECT_EQ(changes[0].oldObject, nullptr);

  EXPECT_TRUE(holder.setObjectForKey("delegate", second));
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FALSE(changes[1].initial);
  EXPECT_EQ(changes[1].key, "delegate");
  EXPECT_EQ(changes[1].oldObject, first);
  EXPECT_EQ(changes[1].newObject, second);
  EXPECT_EQ(holder.objectForKey("delegate"), second);

  // A setter that changes the member itself and only says so is seen the same way; an old
  // object that went away in between reads as null rather than being kept alive.
  holder.delegate = std::make_shared<Object>();
  std::weak_ptr<Object> gone = holder.delegate;
  holder.didChangeValue("delegate");
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[2].oldObject, second);
  EXPECT_EQ(changes[2].newObject, gone.lock());
  changes[2].newObject.reset();
  holder.delegate = nullptr;
  ASSERT_TRUE(gone.expired());
  holder.didChangeValue("delegate");
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_EQ(changes[3].oldObject, nullptr);
  EXPECT_EQ(changes[3].newObject, nullptr);

  // Plain values travel the same way; read-only and unknown object keys refuse a set.
  std::vector<KeyValueChange> counts;
  auto countObservation = holder.observe("count", oldValue | newValue, [&](const KeyValueChange& c) { counts.push_back(c); });
  holder.count = 3;
  holder.didChangeValue("count");
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].oldValue, velto::Value(0));
  EXPECT_EQ(counts[0].newValue, velto::Value(3));
  EXPECT_FALSE(holder.setObjectForKey("count", first));
  EXPECT_FALSE(holder.setObjectForKey("missing", first));
  EXPECT_EQ(holder.objectForKey("count"), nullptr);

  withInitial->invalidate();
  holder.setObjectForKey("delegate", first);
  EXPECT_EQ(changes.size(), 4u);
}

TEST(RuntimeTest, AssociatedValues) {
  static const char kKey = 0;
  Gadget g;
  EXPECT_FALSE(g.associated(&kKey).has_value());
  g.setAssociated(&kKey, 42L);
  EXPECT_EQ(g.associatedOr<long>(&kKey, 0), 42);
  EXPECT_EQ(g.associatedOr<int>(&kKey, -1), -1);  // another type reads as the fallback
  g.setAssociated(&kKey, std::any());
  EXPECT_FALSE(g.associated(&kKey).has_value());
}


// ---- The call cache: every answer a call or `responds` got from a class's cache must follow
// later additions and replacements anywhere up the chain.

constexpr Selector<long(long)> kStep{"step:"};

TEST(CallCacheTest, CachedCallsFollowAdditionsAndReplacementsUpTheChain) {
  Class& base = Class::define("CacheChainBase", &Object::rootClass());
  Class& middle = Class::define("CacheChainMiddle", &base);
  Class& leaf = Class::define("CacheChainLeaf", &middle);
  Object object(leaf);

  // A miss is cached too: the key is asked before any class on the way answers it.
  EXPECT_FALSE(object.responds(kStep));
  base.method(kStep, [](Object&, long n) { return n + 1; });
  EXPECT_TRUE(object.responds(kStep));
  EXPECT_EQ(object.send(kStep, 1), 2);

  // An override added between the leaf and the class it reached.
  middle.method(kStep, [](Object&, long n) { return n + 10; });
  EXPECT_EQ(object.send(kStep, 1), 11);

  // Replacing the reached method's implementation after it was called through the cache, then
  // putting it back.
  AnyImplementation before = middle.ownMethod(kStep.name)->setImplementation(
      AnyImplementation::of<long(long)>([](Object&, long n) { return n + 100; }));
  EXPECT_EQ(object.send(kStep, 1), 101);
  middle.ownMethod(kStep.name)->setImplementation(before);
  EXPECT_EQ(object.send(kStep, 1), 11);

  // The leaf's own method wins, and the base's instances were never affected.
  leaf.method(kStep, [](Object&, long n) { return n * 2; });
  EXPECT_EQ(object.send(kStep, 5), 10);
  Object plain(base);
  EXPECT_EQ(plain.send(kStep, 5), 6);
}

TEST(CallCacheTest, ClassMethodsAreCachedApartAndFollowChangesToo) {
  Class& base = Class::define("CacheClassBase", &Object::rootClass());
  Class& sub = Class::define("CacheClassSub", &base);
  base.classMethod(kStep, [](Object&, long n) { return n + 1; });
  base.method(kStep, [](Object&, long n) { return n - 1; });
  Object instance(sub);
  EXPECT_EQ(sub.sendClass(kStep, 1), 2);
  EXPECT_EQ(instance.send(kStep, 1), 0);

  sub.classMethod(kStep, [](Object&, long n) { return n + 2; });
  EXPECT_EQ(sub.sendClass(kStep, 1), 3);
  EXPECT_EQ(base.sendClass(kStep, 1), 2);
  EXPECT_EQ(instance.send(kStep, 1), 0);

  base.metaclass().ownMethod(kStep.name)->setImplementation(
      AnyImplementation::of<long(long)>([](Object&, long n) { return n + 7; }));
  EXPECT_EQ(base.sendClass(kStep, 1), 8);
  EXPECT_EQ(sub.sendClass(kStep, 1), 3);
  EXPECT_TRUE(sub.respondsToClass(kStep));
  EXPECT_FALSE(sub.respondsToClass(Selector<long()>("step:")));
}

TEST(CallCacheTest, SelectorsOfOneNameMeetWhateverWayTheyAreMade) {
  Class& cls = Class::define("CacheSelectorNames", &Object::rootClass());
  cls.method(kStep, [](Object&, long n) { return n + 1; });
  Object object(cls);
  std::string name = "step:";
  // A name made at run time, a temporary and the constant all reach the one method.
  EXPECT_EQ(object.send<long(long)>(name, 1), 2);
  EXPECT_EQ(object.send(Selector<long(long)>("step:"), 2), 3);
  EXPECT_EQ(object.send(kStep, 3), 4);
  name = "other";  // the interned copy doesn't follow the caller's text
  EXPECT_EQ(object.send<long(long)>("step:", 4), 5);
  // The same name with another signature is another key, answered no whichever came first.
  EXPECT_FALSE(object.responds(Selector<long()>("step:")));
  EXPECT_FALSE(object.responds(Selector<long()>(name)));
  EXPECT_TRUE(object.responds(Selector<long(long)>(std::string("step:"))));
}

TEST(CallCacheTest, AClassAnsweringManySelectorsKeepsEveryAnswer) {
  // Enough keys that the class's table grows several times while earlier answers are in it.
  Class& cls = Class::define("CacheManySelectors", &Object::rootClass());
  Object object(cls);
  std::vector<std::string> names;
  for (long i = 0; i < 300; ++i) {
    names.push_back("value" + std::to_string(i));
    cls.addMethod(names.back(), AnyImplementation::of<long()>([i](Object&) { return i; }));
    EXPECT_EQ(object.send<long()>(names.back()), i);
  }
  for (long i = 0; i < 300; ++i) EXPECT_EQ(object.send<long()>(names[i]), i);
}

TEST(CallCacheTest, ACallKeepsItsImplementationWhenItReplacesItself) {
  Class& cls = Class::define("CacheSelfReplacing", &Object::rootClass());
  constexpr Selector<std::string()> kWho{"who"};
  std::string text = "first, a text long enough to live outside the string itself";
  cls.method(kWho, [text, &cls](Object&) {
    cls.ownMethod("who")->setImplementation(
        AnyImplementation::of<std::string()>([](Object&) { return std::string("second"); }));
    return text;  // still this implementation's own capture
  });
  Object object(cls);
  EXPECT_EQ(object.send(kWho), text);
  EXPECT_EQ(object.send(kWho), "second");
}

TEST(CallCacheTest, CallsOnOtherThreadsSeeOnlyWholeAnswers) {
  Class& base = Class::define("CacheThreadsBase", &Object::rootClass());
  Class& leaf = Class::define("CacheThreadsLeaf", &base);
  base.method(kStep, [](Object&, long n) { return n + 1; });
  std::atomic<bool> stop{false};
  std::atomic<long> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&] {
      Object object(leaf);
      while (!stop.load()) {
        long answer = object.send(kStep, 0);
        if (answer != 1 && answer != 2) ++wrong;
      }
    });
  }
  // Meanwhile: many classes gain methods (so every cache goes stale again and again), the leaf
  // gets an override, and the base's implementation is replaced back and forth.
  for (int i = 0; i < 200; ++i) {
    Class& other = Class::define("CacheThreadsOther" + std::to_string(i), &Object::rootClass());
    other.method(kStep, [](Object&, long n) { return n; });
    if (i == 100) leaf.method(kStep, [](Object&, long n) { return n + 2; });
    base.ownMethod(kStep.name)->setImplementation(AnyImplementation::of<long(long)>([](Object&, long n) { return n + 1; }));
  }
  stop = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(Object(leaf).send(kStep, 0), 2);
}

}  // namespace
}  // namespace runtime
