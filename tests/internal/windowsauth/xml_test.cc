// The walk over an authentication reply's tree draws from the call's budget.
#include "internal/windowsauth/xml.h"

#include <string>

#include <gtest/gtest.h>

#include "internal/support/budget.h"
#include "internal/support/context.h"
#include "internal/support/error.h"

namespace quote::windowsauth {
namespace {

// A document shorter than the budget's stride is parsed without a look at the
// clock (its bytes are the parse's steps); the walk after it takes a step per
// element and attribute it visits, and an ended call stops at the step that
// reaches the stride.
TEST(AuthXMLWalkTest, AnEndedCallStopsTheWalk) {
  Context ended = Context::Background().WithCancel();
  ended.Cancel();
  struct Case {
    std::string doc;
    size_t reach;  // the step of the walk that reaches the stride
    bool stops;    // whether the walk takes that many steps
  };
  const Case cases[] = {
      {"<r/>", 1, false},
      {"<r><ret code=\"0\"/></r>", 1, true},   // the element
      {"<r><item a=\"1\"/></r>", 2, true},      // its attribute
      {"<r><item a=\"1\"/></r>", 3, false},
  };
  for (const Case& c : cases) {
    budget::Scope b(ended);
    ASSERT_TRUE(budget::Steps(budget::kStride - c.doc.size() - c.reach).has_value());
    Result<AuthXMLReply> r = parseRetItemXML(c.doc, false, nullptr);
    if (c.stops) {
      ASSERT_FALSE(r) << c.doc << " " << c.reach;
      EXPECT_TRUE(Is(r.error(), ErrCanceled)) << c.doc << ": " << r.error().message();
    } else {
      EXPECT_TRUE(r) << c.doc << " " << c.reach << ": " << r.error().message();
    }
  }
}

}  // namespace
}  // namespace quote::windowsauth
