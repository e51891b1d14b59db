// Portuguese captions for the window toolkit's own boxes and buttons, applied once at start.
#pragma once

#include <string>
#include <string_view>

namespace dorvane {

class TTraducao {
public:
  // Makes every later lookup give the Portuguese text.
  static void ChangeValues();
  // The caption to show for a toolkit text ("&Yes", "Cancel", "Error" ...); the text itself
  // when it has no replacement or before ChangeValues.
  static std::string text(std::string_view toolkitText);
};

}  // namespace dorvane
