/*
 * Tests class methods and method replacement on run-time classes. Class methods live on each
 * class's metaclass, are inherited along the metaclass chain and are sent with sendClass.
 * replaceMethod, on a metaclass or a class, installs its wrapper in that class alone, and
 * MethodRestore undoes it. Further tests check that an EncodingMatch decides whether a replacement
 * happens, and that typeEncoding turns C++ signatures into the expected text. Each test defines
 * its classes under its own name, because Class::define aborts on a name that is already
 * registered and classes live for the whole process.
 */
#include "platform/runtime/replace_method.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/runtime/object.h"

namespace runtime {
namespace {

using IdQuery = Selector<bool(const std::shared_ptr<Object>&)>;
// The signature is part of the selector's type, so the same name asked with another signature
// finds nothing, as the first test checks.
constexpr IdQuery kIsPageView{"isPageView:"};
constexpr Selector<std::string()> kName{"name"};

// A pair of classes with class methods, like an engine's view class and its subclass.
struct Classes {
  Class& base;
  Class& sub;
};

// The prefix keeps class names unique across tests. Only the base gets methods; the subclass
// answers through its metaclass's superclass, which is the base's metaclass.
Classes makeClasses(const std::string& prefix) {
  Class& base = Class::define(prefix + "Base", &Object::rootClass());
  Class& sub = Class::define(prefix + "Sub", &base);
  base.classMethod(kIsPageView, [](Object&, const std::shared_ptr<Object>& view) { return view != nullptr; });
  // The receiver is the asked class's class object, so ofClassObject recovers that class. Sent to
  // the subclass, this answers the subclass's name even though the base defines the method.
  base.classMethod(kName, [](Object& classObject) { return Class::ofClassObject(classObject)->name(); });
  // An instance method of the same name lives apart from the class method.
  base.method(kName, [](Object&) { return std::string("instance"); });
  return {base, sub};
}

TEST(ClassMethodTest, ClassMethodsAreInheritedAndKeptApartFromInstanceMethods) {
  auto [base, sub] = makeClasses("ClassMethodsInherited");
  auto view = std::make_shared<Object>();
  EXPECT_TRUE(sub.respondsToClassSelector("isPageView:"));
  EXPECT_TRUE(sub.respondsToClass(kIsPageView));
  // The name matches, but resolve also compares the signature, so a bool() selector is not
  // answered.
  EXPECT_FALSE(sub.respondsToClass(Selector<bool()>("isPageView:")));
  EXPECT_FALSE(base.respondsToClassSelector("takeSwipes:"));
  EXPECT_TRUE(sub.sendClass(kIsPageView, view));
  // nullptr becomes an empty Id, and the base body answers view != nullptr, which is false here.
  EXPECT_FALSE(sub.sendClass(kIsPageView, nullptr));
  // The receiver of a class method tells which class was asked.
  EXPECT_EQ(sub.sendClass(kName), sub.name());
  Object instance(sub);
  EXPECT_EQ(instance.send(kName), "instance");
  // An ordinary instance's class is not a metaclass and has no instance class, so ofClassObject
  // answers null.
  EXPECT_EQ(Class::ofClassObject(instance), nullptr);
  EXPECT_TRUE(sub.metaclass().isMetaclass());
  EXPECT_EQ(sub.metaclass().superclass(), &base.metaclass());
  EXPECT_EQ(sub.metaclass().instanceClass(), &sub);
  // Only define and named register a class; the metaclass is made by the constructor and is never
  // registered.
  EXPECT_EQ(Class::named(sub.name()), &sub);  // the metaclass is not what the name finds
}

TEST(ClassMethodTest, AClassMethodIsReplacedInTheSubclassAndRestored) {
  auto [base, sub] = makeClasses("ClassMethodsReplaced");
  auto view = std::make_shared<Object>();
  int asked = 0;
  // The subclass's metaclass has no class method of its own, so the wrapper is added there as an
  // override. Its previous implementation is the base's, which the wrapper negates.
  auto restore = replaceMethod(sub.metaclass(), kIsPageView, [&asked](Implementation<bool(const Id&)> previous) {
    return [previous, &asked](Object& self, const Id& v) {
      ++asked;
      return !previous(self, v);
    };
  });
  ASSERT_TRUE(restore.has_value());
  EXPECT_FALSE(sub.sendClass(kIsPageView, view));
  // The override sits in the subclass's metaclass, so the base still resolves its own method.
  EXPECT_TRUE(base.sendClass(kIsPageView, view));  // the superclass keeps its own
  EXPECT_EQ(asked, 1);

  // Restore writes the base's implementation into the subclass's own method. The wrapper no longer
  // runs, so asked stays at 1.
  restore->restore();
  EXPECT_TRUE(sub.sendClass(kIsPageView, view));
  EXPECT_EQ(asked, 1);

  // Replacing the base class's own method and restoring it reaches the subclass both ways.
  auto again = replaceMethod(base.metaclass(), kIsPageView, [](Implementation<bool(const Id&)>) {
    // The previous implementation is ignored; the lambda converts to Implementation<bool(const
    // Id&)>.
    return [](Object&, const Id&) { return false; };
  });
  ASSERT_TRUE(again.has_value());
  EXPECT_FALSE(base.sendClass(kIsPageView, view));
  // The base's metaclass owns the method, so both the replacement and the restore set its
  // implementation in place.
  again->restore();
  EXPECT_TRUE(base.sendClass(kIsPageView, view));
}

TEST(ReplaceMethodTest, TheEncodingDecidesWhetherAMethodIsReplaced) {
  // The subclass has no method of its own, so each replacement has to override the inherited one.
  Class& cls = Class::define("EncodingCheckedWindow", &Object::rootClass());
  Class& sub = Class::define("EncodingCheckedSubWindow", &cls);
  // A private ordering method answering an object and taking nothing: "@16@0:8".
  constexpr Selector<Id()> kOrdering{"_windowForOrdering"};
  cls.method(kOrdering, [](Object& self) { return self.shared_from_this(); });
  // One the platform reports with a shorter encoding than its C++ signature maps to.
  constexpr Selector<void(const Id&)> kSelectAll{"selectAll:"};
  // The encoding is given explicitly instead of being derived from the C++ signature; the later
  // checks show that a replacement keeps it.
  cls.addMethod(kSelectAll.name, AnyImplementation::of<void(const Id&)>([](Object&, const Id&) {}, "v@:@"));

  // The replacement always answers null, so a call shows whether it was installed.
  auto block = [](Implementation<Id()>) { return [](Object&) -> Id { return nullptr; }; };
  struct Case {
    EncodingMatch match;
    bool replaced;
  };
  const Case cases[] = {
      {EncodingMatch::exactly("@16@0:8"), true},
      {EncodingMatch::exactly("@16@0:"), false},
      {EncodingMatch::exactly("v16@0:8"), false},
      {EncodingMatch::between("@", "@0:8"), true},
      {EncodingMatch::between("{CGRect=", "@0:8"), false},
      {EncodingMatch::between("@16@0:8", "@0:8"), false},  // prefix and suffix may not overlap
  };
  for (const auto& c : cases) {
    // Trace: in the first case the subclass owns no method, so one is added. The restore then sets
    // the inherited implementation into that own method, so every later case replaces in place.
    auto restore = replaceMethod(sub, kOrdering, block, &c.match);
    EXPECT_EQ(restore.has_value(), c.replaced) << c.match.prefix << " ... " << c.match.suffix;
    auto window = std::make_shared<Object>(sub);
    // A fresh window per case; the original answers the window itself, and the replacement answers
    // null.
    EXPECT_EQ(window->send(kOrdering) == nullptr, c.replaced);
    if (restore) restore->restore();
    // After a restore, or when nothing was replaced, the original implementation answers again.
    EXPECT_EQ(window->send(kOrdering), window);
  }
  // The inherited method was found, and the replacement keeps the method's encoding.
  ASSERT_NE(sub.ownMethod(kOrdering.name), nullptr);
  // replaceMethod builds the replacement with method->typeEncoding(), so the subclass's own method
  // carries the found method's encoding.
  EXPECT_EQ(sub.ownMethod(kOrdering.name)->typeEncoding(), "@16@0:8");
  EXPECT_EQ(sub.instanceMethod(kSelectAll.name)->typeEncoding(), "v@:@");
  // The exact match accepts the explicit encoding. The identity block reinstalls the previous
  // implementation as the subclass's own method, which still carries that encoding.
  EXPECT_TRUE(velto_runtime::ReplaceMethod(&sub, kSelectAll, EncodingMatch::exactly("v@:@"),
                                           [](Implementation<void(const Id&)> previous) { return previous; }));
  EXPECT_EQ(sub.ownMethod(kSelectAll.name)->typeEncoding(), "v@:@");

  // No class, no method, or another signature: nothing happens.
  EXPECT_FALSE(velto_runtime::ReplaceMethod(nullptr, kOrdering, block));
  // instanceMethod finds nothing, so the block is never called.
  EXPECT_FALSE(velto_runtime::ReplaceMethod(&sub, Selector<Id()>("_missing"), block));
  // The method exists, but its signature differs from long(), so replaceMethod returns before
  // calling the block.
  EXPECT_FALSE(velto_runtime::ReplaceMethod(&sub, Selector<long()>("_windowForOrdering"),
                                            [](Implementation<long()> p) { return p; }));
}

TEST(TypeEncodingTest, SignaturesMapToThePlatformsText) {
  // An enum and a 12-byte struct cover enum and unknown-struct arguments; each expected text is
  // compared whole.
  enum class Mode : int { a };
  struct Opaque {
    char bytes[12];
  };
  struct Case {
    std::string encoding;
    std::string expected;
    unsigned arguments;
  };
  const Case cases[] = {
      {typeEncoding<Id()>(), "@16@0:8", 2},
      {typeEncoding<void()>(), "v16@0:8", 2},
      {typeEncoding<bool()>(), "B16@0:8", 2},
      {typeEncoding<void(bool)>(), "v20@0:8B16", 3},
      {typeEncoding<void(const Id&, std::function<void()>)>(), "v32@0:8@16@?24", 4},
      {typeEncoding<long(const std::string&, double, Mode)>(), "q36@0:8@16d24i32", 5},
      {typeEncoding<unsigned long long(const char*, void*, int*)>(), "Q40@0:8*16^v24^i32", 5},
      {typeEncoding<void(std::vector<Id>, velto::Value)>(), "v32@0:8@16@24", 4},
      {typeEncoding<void(Opaque)>(), "v28@0:8?16", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encoding, c.expected);
  // numberOfArguments counts the receiver and the selector plus the parameters: 2 + 3 = 5.
  EXPECT_EQ(AnyImplementation::of<long(const std::string&, double, Mode)>(
                [](Object&, const std::string&, double, Mode) { return 0L; })
                .numberOfArguments(),
            5u);
}

}  // namespace
}  // namespace runtime
