// The key-down of WebKit web views offers Eisu and Kana to the input system first: a page is no
// text input client, so without this the input source would never switch in a WebKit tab. A
// consumed key is counted for the focus module and goes neither to the page nor further.
#pragma once

namespace webkit_input_source_keys {

// Puts the offer in front of every WebKit web view's key-down, once per process.
void Install();

}  // namespace webkit_input_source_keys
