/*
 * Checks how accelerator text becomes four modifier flags and one key name. Modifier names ignore
 * case, have aliases and may repeat, and a key may stand alone. Some keys come out renamed, such
 * as PageDown as "Next" and Enter as "Return".
 */
#include "app/platform/accelerator.h"

#include <gtest/gtest.h>

namespace qzt::platform {
namespace {

struct Case {
  const char* text;
  std::optional<Accelerator> want;
};

// The flags follow the order control, shift, alt, super.
Accelerator acc(bool control, bool shift, bool alt, bool super, const char* key) {
  return Accelerator{control, shift, alt, super, key};
}

TEST(Accelerator, ParsesModifiersAndKeys) {
  const Case cases[] = {
      {"CommandOrControl+Shift+Space", acc(true, true, false, false, "space")},
      {"cmdorctrl+shift+space", acc(true, true, false, false, "space")},
      {"Ctrl+Alt+K", acc(true, false, true, false, "k")},
      {"Super+7", acc(false, false, false, true, "7")},
      {"Option+Meta+F12", acc(false, false, true, true, "F12")},
      {"Shift+PageDown", acc(false, true, false, false, "Next")},
      {"Control+Enter", acc(true, false, false, false, "Return")},
      {"F1", acc(false, false, false, false, "F1")},
      {"Control+Control+A", acc(true, false, false, false, "a")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_accelerator(c.text), c.want) << c.text;
  }
}

TEST(Accelerator, RefusesWhatItDoesNotKnow) {
  // Refused are empty parts, unknown names, modifiers without a key and a key that is not last.
  // F0, F25 and the zero-padded F01 are not function keys.
  for (const char* text :
       {"", "+", "Shift+", "+Space", "Shift++Space", "Hyper+X", "Ctrl+Shift", "Ctrl+Spacebar",
        "Ctrl+F0", "Ctrl+F25", "Ctrl+F01", "Ctrl+ab", "Ctrl+Space+Shift", "Ctrl+é"}) {
    EXPECT_EQ(parse_accelerator(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace qzt::platform
