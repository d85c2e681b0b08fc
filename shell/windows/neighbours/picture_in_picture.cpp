/*
 * Both queries answer false on every call and change nothing.
 */
#include "shell/windows/neighbours/picture_in_picture.h"

namespace PictureInPicture {
bool isVideoWindow(const appkit::WindowRef&) { return false; }
bool consumeActivation() { return false; }
}  // namespace PictureInPicture
